#include "tools/uiapi/shellfileinfo.h"

#include <QMimeDatabase>
#include <QMimeType>

#include "device/database.h"
#include "tools/uiapi/iconregistry.h"

int CUseShGetFileInfo::GetIconIndex(const QString& name, int isFolder) {
    const CDataBase* db = CDataBase::GetInstance();
    if (name == QLatin1String("Recycle Bin")) return db->m_recycleBinIcon;
    CIconRegistry& icons = CIconRegistry::Instance();
    if (db->m_resultView == RESULT_VIEW_TYPE && name.startsWith(QLatin1Char('.'))) {
        return icons.IndexForName(name, false);
    }
    return icons.IndexForName(name, isFolder != 0);
}

QString CUseShGetFileInfo::GetTypeName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (extension.isEmpty()) return QStringLiteral("File");
    static const QMimeDatabase mimes;
    const QMimeType mime =
        mimes.mimeTypeForFile(QStringLiteral("x.") + extension.toLower(), QMimeDatabase::MatchExtension);
    if (!mime.isValid() || mime.isDefault() || mime.comment().isEmpty()) {
        return extension.toUpper() + QStringLiteral(" File");
    }
    return mime.comment();
}

CIconRegistry* CUseShGetFileInfo::GetSystemImageList(int /*small*/) { return &CIconRegistry::Instance(); }
