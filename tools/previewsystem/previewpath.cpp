#include "tools/previewsystem/previewpath.h"

#include "tools/uiapi/resourceimages.h"

QString ResolvePreviewPath(const QString& path) {
    if (path.startsWith(QStringLiteral("res/")) || path.startsWith(QStringLiteral("res\\"))) {
        const QString resource = CResourceImages::ResPath(path);
        if (!resource.isEmpty()) return resource;
    }
    return path;
}
