// The picture push button of every window: one of up to four bitmaps from
// the program's pictures (normal, hover, pressed, disabled), no caption, no
// focus frame, the size of its normal bitmap.
//
// It is not a QPushButton on purpose: it never becomes a dialog's default
// button, so Enter in a dialog goes to the dialog, not to whichever button
// last had the focus.
//
// Hover follows the pointer's enter and leave, is dropped when the button
// loses the focus, and is checked against underMouse() when painting, so a
// leave that never arrived cannot leave the hover picture behind.
//
// A button the user cannot see or use never answers a key: hidden, it gives
// up the focus (Qt leaves it there when no other widget takes Tab), and a
// key that still reaches it goes on to its parent.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class CButtonEx : public QAbstractButton {
    Q_OBJECT

public:
    // Bitmap numbers; 0 leaves a state without a picture. The normal one
    // must be given.
    CButtonEx(int normal, int hover, int pressed, int disabled, QWidget* parent = nullptr);

    // Moves the button to (x, y) at the size of its normal bitmap.
    void SizeToBitmap(int x, int y);

    [[nodiscard]] QSize sizeHint() const override;
    // Whether the pointer rests over the button as far as it knows.
    [[nodiscard]] bool IsHovering() const { return m_hover != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // The bitmap for the state: pressed, then disabled, then hover, then
    // normal, each only when it has a picture.
    void DrawItem(QPainter& painter);

private:
    // Shown and enabled: the only state in which keys press it.
    [[nodiscard]] bool IsUsable() const { return isVisible() && isEnabled(); }

    QPixmap m_normal;
    QPixmap m_hoverBitmap;
    QPixmap m_pressed;
    QPixmap m_disabled;
    int m_hover = 0;
};
