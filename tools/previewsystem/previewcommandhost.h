// The preview dialog's view of the file-found page: the page's preview
// command (what is shown, which file is current) and its current list (what
// lies before and after). The page opens the dialog with one of these.
#pragma once

#include <utility>

#include "session/previewcommand.h"
#include "tools/previewsystem/filepreviewdlg.h"

class CPreviewCommandHost : public IFilePreviewHost {
public:
    // Neither is owned; both outlive the dialog. The list may be null.
    CPreviewCommandHost(CPreviewCommand* command, IPreviewFileList* list) : m_command(command), m_list(list) {}

    void PreviewFile(int direction) override;
    [[nodiscard]] QString GetPreviewPath() const override;
    [[nodiscard]] bool HasPreviousFile() const override { return m_command->m_hasPrevious != 0; }
    [[nodiscard]] bool HasNextFile() const override { return m_command->m_hasNext != 0; }
    [[nodiscard]] CNode* GetCurrentNode() const override { return m_command->m_currentNode; }
    [[nodiscard]] int CountFiles() const override { return m_list ? m_list->CountFiles() : 1; }
    [[nodiscard]] QString GetCaution() const override {
        return QString::fromStdString(m_command->m_previewCaution);
    }
    DecodedPicture TakePicture() override { return std::exchange(m_command->m_previewPicture, DecodedPicture{}); }

private:
    CPreviewCommand* m_command;
    IPreviewFileList* m_list;
};
