#include "gui/support/messageboxresponder.h"

#include "gui/support/pagehostharness.h"

ScriptedMessageBoxResponder::ScriptedMessageBoxResponder(std::initializer_list<int> answers)
    : m_previous(CMessageBoxPlus::SetResponder(this)), m_answers(answers) {}

ScriptedMessageBoxResponder::~ScriptedMessageBoxResponder() { CMessageBoxPlus::SetResponder(m_previous); }

int ScriptedMessageBoxResponder::Answer(MessageBoxPlusType kind, const QString& text) {
    m_asked.push_back({kind, text});
    if (m_whileOpen) m_whileOpen();
    if (m_answers.empty()) {
        ++m_unscripted;
        return MSGBOX_RESULT_NO;
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ClickAnswering(std::initializer_list<int> answers, QAbstractButton* button) {
    ScriptedMessageBoxResponder responder(answers);
    PageHostHarness::Click(button);
}
