// The single-line edit of the search box. It takes the clipboard and undo
// chords itself (Ctrl with A, C, V, X or Z) before any shortcut of the page
// or the window sees them, so a window-wide Ctrl+A never steals the text's
// select-all. Enter is left to the parent.
#pragma once

#include <QLineEdit>

class CEditPlus : public QLineEdit {
    Q_OBJECT

public:
    explicit CEditPlus(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Carries out the chord of a key press; false when it is none.
    bool PreTranslateMessage(const QKeyEvent* event);
};
