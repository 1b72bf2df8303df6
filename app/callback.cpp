#include "app/callback.h"

#include <QString>

#include "app/saveresultdlg.h"

void CCallback::Begin(const std::string& text, int total) {
    if (m_pane) m_pane->BeginProgress(QString::fromStdString(text), total);
}

void CCallback::Step(int count) {
    if (m_pane) m_pane->StepProgress(count);
}

void CCallback::SetPos(int position, int force) {
    if (m_pane) m_pane->SetProgressPos(position, force);
}

void CCallback::End() {
    if (m_pane) m_pane->EndProgress();
}
