// The program's own modal message box: every question, notice and error of
// the wizard goes through it. A fixed caption, one 64 x 64 picture per kind,
// the text, and picture buttons: OK for notices, warnings and errors, Yes
// and No for questions. A text longer than its area makes the box taller
// rather than being cut off.
//
// exec() returns a MessageBoxPlusResult: OK 1, Yes 2, No 3. Enter answers OK,
// also in a question whose OK button is hidden; Esc and the close box answer
// No, so leaving a question never counts as consent.
//
// Tests install a responder: every box then takes its answer from it and is
// never shown.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class CButtonEx;
class QLabel;

enum MessageBoxPlusType : int {
    MSGBOX_INFO = 0,
    MSGBOX_WARNING = 1,
    MSGBOX_ERROR = 2,
    MSGBOX_QUESTION = 3,
};

enum MessageBoxPlusResult : int {
    MSGBOX_RESULT_OK = 1,
    MSGBOX_RESULT_YES = 2,
    MSGBOX_RESULT_NO = 3,
};

// Child ids, kept as the controls' object names.
constexpr int IDC_MSGBOX_OK = 1034;
constexpr int IDC_MSGBOX_YES = 1035;
constexpr int IDC_MSGBOX_NO = 1036;

// Answers boxes in place of the user; the box is then never shown.
class IMessageBoxResponder {
public:
    virtual ~IMessageBoxResponder() = default;
    virtual int Answer(MessageBoxPlusType kind, const QString& text) = 0;
};

// Where the box puts its parts inside a client area of width r and height b.
struct MessageBoxLayout {
    QRect ok, yes, no, text, picture;
};
[[nodiscard]] MessageBoxLayout ComputeMessageBoxLayout(int r, int b);

// The picture of a kind (its bitmap number) and whether it offers Yes and No
// rather than OK.
struct MessageBoxKind {
    int picture;
    bool question;
};
[[nodiscard]] MessageBoxKind DescribeMessageBoxKind(MessageBoxPlusType kind);

class CMessageBoxPlus : public QDialog {
    Q_OBJECT

public:
    // Client size of the box: its 245 x 103 dialog units in the 6 x 13 pixel
    // base units of the dialog font at 96 dpi.
    static constexpr int kClientWidth = 368;
    static constexpr int kClientHeight = 167;

    // Without a parent the box belongs to the main window, when one exists,
    // and is centred over it.
    CMessageBoxPlus(MessageBoxPlusType kind, const QString& text, QWidget* parent = nullptr);
    ~CMessageBoxPlus() override;

    // Shows the box modally and returns its MessageBoxPlusResult; with a
    // responder installed, returns its answer without showing anything.
    int exec() override;

    // A question asked while long work runs can come back after that work
    // ended, since events, the end of the work among them, go on while the
    // box is open. The answer, or nothing when stillApplies says no before
    // the box opens or after it closes.
    [[nodiscard]] static std::optional<int> AskWhile(MessageBoxPlusType kind, const QString& text,
                                                     const std::function<bool()>& stillApplies,
                                                     QWidget* parent = nullptr);

    // Installs a responder (null removes it) and returns the one it replaces.
    static IMessageBoxResponder* SetResponder(IMessageBoxResponder* responder);

    [[nodiscard]] MessageBoxPlusType GetKind() const { return m_kind; }
    [[nodiscard]] const QString& GetText() const { return m_text; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnCreate();
    void OnInitDialog();
    void OnOK();
    void OnCancel();

    MessageBoxPlusType m_kind;
    QString m_text;
    QLabel* m_textLabel = nullptr;
    QLabel* m_pictures[4] = {};
    CButtonEx* m_btnOk = nullptr;
    CButtonEx* m_btnYes = nullptr;
    CButtonEx* m_btnNo = nullptr;
};
