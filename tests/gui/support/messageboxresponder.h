// Answers the program's message boxes in tests: every box asked while it is
// installed is recorded (kind and text) and gets the next scripted answer,
// and no window appears. An unscripted question is answered No, so a test
// that forgot one never consents by accident.
#pragma once

#include <QString>
#include <QVector>

#include <deque>
#include <functional>

#include "app/messageboxplus.h"

class QAbstractButton;

class ScriptedMessageBoxResponder : public IMessageBoxResponder {
public:
    struct Asked {
        MessageBoxPlusType kind;
        QString text;
    };

    // Installs itself; the responder it replaced comes back when it goes.
    explicit ScriptedMessageBoxResponder(std::initializer_list<int> answers = {});
    ~ScriptedMessageBoxResponder() override;
    ScriptedMessageBoxResponder(const ScriptedMessageBoxResponder&) = delete;
    ScriptedMessageBoxResponder& operator=(const ScriptedMessageBoxResponder&) = delete;

    void Script(int answer) { m_answers.push_back(answer); }
    // Runs while a box is "open", before it answers: what a scan thread that
    // ends during a question would do.
    void WhileOpen(std::function<void()> action) { m_whileOpen = std::move(action); }

    int Answer(MessageBoxPlusType kind, const QString& text) override;

    [[nodiscard]] const QVector<Asked>& AskedBoxes() const { return m_asked; }
    [[nodiscard]] int Unscripted() const { return m_unscripted; }

private:
    IMessageBoxResponder* m_previous;
    std::deque<int> m_answers;
    std::function<void()> m_whileOpen;
    QVector<Asked> m_asked;
    int m_unscripted = 0;
};

// A click on the button whose questions get these answers, in order.
void ClickAnswering(std::initializer_list<int> answers, QAbstractButton* button);
