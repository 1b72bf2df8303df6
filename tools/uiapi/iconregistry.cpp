#include "tools/uiapi/iconregistry.h"

#include <QMimeDatabase>
#include <QMimeType>

#include "tools/api/api.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiassert.h"

namespace {

// Text after the last dot, lower case; empty without one.
QString ExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Our own icon for an extension: by the program's category first, then by
// the MIME type's family for pictures and media it does not list.
QString FallbackFor(const QString& extension, const QMimeType& mime) {
    if (!extension.isEmpty()) {
        switch (GetExtensionCategory("." + extension.toUpper().toStdString())) {
        case FILE_CATEGORY_PICTURE: return QStringLiteral("picture");
        case FILE_CATEGORY_ARCHIVE: return QStringLiteral("archive");
        case FILE_CATEGORY_MULTIMEDIA: return QStringLiteral("multimedia");
        case FILE_CATEGORY_OFFICE: return QStringLiteral("document");
        case FILE_CATEGORY_EMAIL: return QStringLiteral("email");
        case FILE_CATEGORY_OTHER: break;
        }
    }
    const QString type = mime.name();
    if (type.startsWith(QLatin1String("image/"))) return QStringLiteral("picture");
    if (type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/"))) {
        return QStringLiteral("multimedia");
    }
    return QStringLiteral("file");
}

}  // namespace

CIconRegistry& CIconRegistry::Instance() {
    static CIconRegistry registry;
    return registry;
}

CIconRegistry::CIconRegistry() {
    AddIcon(QStringLiteral("fallback:file"), CResourceImages::FallbackIcon(QStringLiteral("file")));
    const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"));
    if (folder.isNull()) {
        AddIcon(QStringLiteral("fallback:folder"), CResourceImages::FallbackIcon(QStringLiteral("folder")));
    } else {
        AddIcon(QStringLiteral("theme:folder"), folder);
    }
}

int CIconRegistry::AddIcon(const QString& key, const QIcon& icon) {
    const auto it = m_byKey.constFind(key);
    if (it != m_byKey.constEnd()) return *it;
    const int index = static_cast<int>(m_icons.size());
    m_icons.push_back(icon);
    m_byKey.insert(key, index);
    return index;
}

int CIconRegistry::AddResourceIcon(int id) {
    const QIcon icon = CResourceImages::Icon(id);
    if (icon.isNull()) return kFileIcon;
    return AddIcon(QStringLiteral("resource:%1").arg(id), icon);
}

int CIconRegistry::IndexForName(const QString& name, bool isFolder) {
    if (isFolder) return kFolderIcon;
    const QString extension = ExtensionOf(name);
    const auto known = m_byExtension.constFind(extension);
    if (known != m_byExtension.constEnd()) return *known;

    // Only a made-up name with the extension reaches the MIME database: the
    // lookup is by glob, and a name from a damaged disk stays out of it.
    static const QMimeDatabase mimes;
    const QMimeType mime = extension.isEmpty()
                               ? mimes.mimeTypeForName(QStringLiteral("application/octet-stream"))
                               : mimes.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    int index = kFileIcon;
    QIcon theme;
    if (mime.isValid() && !mime.isDefault()) {
        theme = QIcon::fromTheme(mime.iconName());
        if (theme.isNull()) theme = QIcon::fromTheme(mime.genericIconName());
    }
    if (!theme.isNull()) {
        index = AddIcon(QStringLiteral("theme:") + theme.name(), theme);
    } else {
        const QString fallback = FallbackFor(extension, mime);
        if (fallback != QLatin1String("file")) {
            index = AddIcon(QStringLiteral("fallback:") + fallback, CResourceImages::FallbackIcon(fallback));
        }
    }
    m_byExtension.insert(extension, index);
    return index;
}

QIcon CIconRegistry::Icon(int index) const {
    if (!UI_ASSERT(index >= 0 && index < m_icons.size())) return m_icons[kFileIcon];
    return m_icons[index];
}
