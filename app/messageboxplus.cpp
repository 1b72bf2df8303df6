#include "app/messageboxplus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>

#include <algorithm>

#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/resourceimages.h"

namespace {

IMessageBoxResponder* g_responder = nullptr;

const QString kCaption = QStringLiteral("Drevik Data Recovery Software");

// The pictures in the order of their controls, 1054 to 1057.
constexpr int kPictureIds[4] = {297, 298, 299, 300};

// The main window the box belongs to when its caller names no parent.
QWidget* FindMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    }
    return QApplication::activeWindow();
}

}  // namespace

MessageBoxLayout ComputeMessageBoxLayout(int r, int b) {
    MessageBoxLayout layout;
    layout.ok = QRect(r / 2 - 40, b - 40, 80, 30);
    layout.yes = QRect(r / 4 - 30, b - 40, 80, 30);
    layout.no = QRect(r / 2 + r / 4 - 40, b - 40, 80, 30);
    layout.text = QRect(r / 2 - r / 4 + 20, 30, 230, 70);
    layout.picture = QRect(25, 35, 64, 64);
    return layout;
}

MessageBoxKind DescribeMessageBoxKind(MessageBoxPlusType kind) {
    switch (kind) {
    case MSGBOX_QUESTION: return {297, true};
    case MSGBOX_WARNING: return {298, false};
    case MSGBOX_ERROR: return {299, false};
    case MSGBOX_INFO: return {300, false};
    }
    // A kind outside the four shows no picture and offers OK.
    return {0, false};
}

CMessageBoxPlus::CMessageBoxPlus(MessageBoxPlusType kind, const QString& text, QWidget* parent)
    : QDialog(parent ? parent : FindMainWindow(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint),
      m_kind(kind),
      m_text(text) {
    OnCreate();
    OnInitDialog();
}

CMessageBoxPlus::~CMessageBoxPlus() = default;

void CMessageBoxPlus::OnCreate() {
    m_btnOk = new CButtonEx(304, 303, 304, 0, this);
    m_btnYes = new CButtonEx(305, 301, 305, 0, this);
    m_btnNo = new CButtonEx(306, 302, 306, 0, this);
    m_btnOk->setObjectName(QString::number(IDC_MSGBOX_OK));
    m_btnYes->setObjectName(QString::number(IDC_MSGBOX_YES));
    m_btnNo->setObjectName(QString::number(IDC_MSGBOX_NO));
    connect(m_btnOk, &QAbstractButton::clicked, this, &CMessageBoxPlus::OnOK);
    connect(m_btnYes, &QAbstractButton::clicked, this, [this] { done(MSGBOX_RESULT_YES); });
    connect(m_btnNo, &QAbstractButton::clicked, this, [this] { done(MSGBOX_RESULT_NO); });

    m_textLabel = new QLabel(m_text, this);
    m_textLabel->setObjectName(QStringLiteral("1053"));
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textLabel->setTextFormat(Qt::PlainText);
    for (int i = 0; i < 4; ++i) {
        m_pictures[i] = new QLabel(this);
        m_pictures[i]->setObjectName(QString::number(1054 + i));
    }
}

void CMessageBoxPlus::OnInitDialog() {
    setWindowIcon(CResourceImages::Icon(128));
    setWindowTitle(kCaption);
    setFixedSize(kClientWidth, kClientHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    for (int i = 0; i < 4; ++i) m_pictures[i]->setPixmap(CResourceImages::Bitmap(kPictureIds[i]));

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(17);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::SansSerif);
    m_textLabel->setFont(font);

    // A path may break after its slashes, as a sentence after its blanks.
    QString shown = m_text;
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    m_textLabel->setText(shown);
    // A text longer than the text area grows the box downward, so that none
    // of it is cut off; a short one keeps the box at its size.
    MessageBoxLayout layout = ComputeMessageBoxLayout(kClientWidth, kClientHeight);
    const int extra = std::max(0, m_textLabel->heightForWidth(layout.text.width()) - layout.text.height());
    if (extra > 0) {
        setFixedSize(kClientWidth, kClientHeight + extra);
        layout = ComputeMessageBoxLayout(kClientWidth, kClientHeight + extra);
        layout.text.setHeight(layout.text.height() + extra);
    }
    m_btnOk->setGeometry(layout.ok);
    m_btnYes->setGeometry(layout.yes);
    m_btnNo->setGeometry(layout.no);
    m_textLabel->setGeometry(layout.text);

    const MessageBoxKind kind = DescribeMessageBoxKind(m_kind);
    for (int i = 0; i < 4; ++i) {
        m_pictures[i]->setGeometry(layout.picture);
        m_pictures[i]->setVisible(kPictureIds[i] == kind.picture);
    }
    m_btnOk->setVisible(!kind.question);
    m_btnYes->setVisible(kind.question);
    m_btnNo->setVisible(kind.question);
}

int CMessageBoxPlus::exec() {
    if (g_responder) return g_responder->Answer(m_kind, m_text);
    return QDialog::exec();
}

std::optional<int> CMessageBoxPlus::AskWhile(MessageBoxPlusType kind, const QString& text,
                                             const std::function<bool()>& stillApplies, QWidget* parent) {
    if (stillApplies && !stillApplies()) return std::nullopt;
    CMessageBoxPlus box(kind, text, parent);
    const int answer = box.exec();
    if (stillApplies && !stillApplies()) return std::nullopt;
    return answer;
}

IMessageBoxResponder* CMessageBoxPlus::SetResponder(IMessageBoxResponder* responder) {
    IMessageBoxResponder* previous = g_responder;
    g_responder = responder;
    return previous;
}

void CMessageBoxPlus::OnOK() { done(MSGBOX_RESULT_OK); }

void CMessageBoxPlus::OnCancel() { done(MSGBOX_RESULT_NO); }

void CMessageBoxPlus::accept() { OnOK(); }

void CMessageBoxPlus::reject() { OnCancel(); }

void CMessageBoxPlus::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnOK();
        return;
    case Qt::Key_Escape:
        OnCancel();
        return;
    default: break;
    }
    QDialog::keyPressEvent(event);
}
