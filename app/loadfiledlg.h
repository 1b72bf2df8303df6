// Extracts one found file to a path the program chose (a temporary file for
// the preview), keeping the main window disabled while the extraction runs
// on its worker. Nothing is shown: the run only holds the window off, and
// ends with IDOK when the file was written whole, IDCANCEL otherwise;
// GetOutcome tells what was written.
#pragma once

#include <QPointer>
#include <QString>

#include "recovery/recoverjob.h"

class CNode;
class QWidget;
class iDevice;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class CLoadFileDlg {
public:
    // parent names the window to hold off; without one, the main window.
    // request: what the extraction is asked for besides the file (a picture
    // from its check, ExtractOutcome::picture).
    CLoadFileDlg(iDevice* device, CNode* node, const QString& targetPath, QWidget* parent = nullptr,
                 const ExtractRequest& request = {});

    // Runs the extraction and waits for it; IDOK or IDCANCEL.
    int DoModal();
    // What the last run left at the path; nothing read when it did not run
    // or a quit ended it.
    [[nodiscard]] const ExtractOutcome& GetOutcome() const { return m_outcome; }
    // The same, moved out (its picture may be large).
    [[nodiscard]] ExtractOutcome TakeOutcome() { return std::move(m_outcome); }

private:
    iDevice* m_device;
    CNode* m_node;
    QString m_targetPath;
    QPointer<QWidget> m_parent;
    ExtractRequest m_request;
    ExtractOutcome m_outcome;
};
