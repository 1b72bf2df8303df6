#include "app/loadfiledlg.h"

#include <QWidget>

#include "app/mainframe.h"
#include "app/workscope.h"
#include "recovery/recoverjob.h"

CLoadFileDlg::CLoadFileDlg(iDevice* device, CNode* node, const QString& targetPath, QWidget* parent,
                           const ExtractRequest& request)
    : m_device(device), m_node(node), m_targetPath(targetPath), m_parent(parent), m_request(request) {}

int CLoadFileDlg::DoModal() {
    m_outcome = ExtractOutcome{};
    if (!m_device || !m_node || m_targetPath.isEmpty()) return IDCANCEL;
    QPointer<QWidget> owner = m_parent ? m_parent->window() : static_cast<QWidget*>(CMainFrame::GetExisting());
    const bool wasEnabled = owner && owner->isEnabled();
    if (owner) owner->setEnabled(false);

    int written = 0;
    {
        // The extraction has no stop of its own; a quit waits for it (it is short).
        CWorkScope work;
        CRecoverJob job;
        const QByteArray path = m_targetPath.toUtf8();
        written = job.RecoverSingleFile(nullptr, m_device, m_node, path.constData(), 1, m_request);
        if (owner && wasEnabled) owner->setEnabled(true);
        if (work.QuitRequested()) return IDCANCEL;
        m_outcome = job.TakeExtractOutcome();
    }
    return written == 1 ? IDOK : IDCANCEL;
}
