#include "tools/previewsystem/previewcommandhost.h"

#include <QFile>

void CPreviewCommandHost::PreviewFile(int direction) { m_command->PreviewFile(direction, m_list); }

QString CPreviewCommandHost::GetPreviewPath() const {
    // Paths are bytes on Linux; names from a disk need not be valid UTF-8.
    return QFile::decodeName(QByteArray::fromStdString(m_command->m_previewPath));
}
