#include "tools/uiapi/resourceimages.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmapCache>

#include <mutex>

#include "tools/uiapi/artcatalog.h"

// Outside any namespace: the resource's initialiser is a global symbol.
static void InitArtResource() { Q_INIT_RESOURCE(art); }

namespace {

const QString kPrefix = QStringLiteral(":/res/");

void EnsureResources() {
    static std::once_flag once;
    std::call_once(once, InitArtResource);
}

QString PathOf(const ArtEntry* entry, int size = 0) {
    if (!entry) return {};
    EnsureResources();
    return kPrefix + QString::fromStdString(ArtFilePath(*entry, size));
}

// "res\picture.png", "res//failure_error.bmp" and "picture.png" all give
// "picture.png".
QString PlainResName(QString name) {
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.contains(QStringLiteral("//"))) name.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (name.startsWith(QStringLiteral("./"))) name.remove(0, 2);
    if (name.startsWith(QStringLiteral("res/"))) name.remove(0, 4);
    return name;
}

QImage LoadImage(const QString& path) {
    if (path.isEmpty()) return {};
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(path);
    if (it != cache.constEnd()) return *it;
    QImage image(path);
    cache.insert(path, image);
    return image;
}

QPixmap LoadPixmap(const QString& path) {
    if (path.isEmpty()) return {};
    QPixmap pixmap;
    if (QPixmapCache::find(path, &pixmap)) return pixmap;
    pixmap = QPixmap::fromImage(LoadImage(path));
    QPixmapCache::insert(path, pixmap);
    return pixmap;
}

QIcon LoadIcon(const ArtEntry* entry) {
    if (!entry) return {};
    QIcon icon;
    for (int size : kIconSizes) icon.addPixmap(LoadPixmap(PathOf(entry, size)));
    return icon;
}

}  // namespace

QImage CResourceImages::Image(int id) { return LoadImage(BitmapPath(id)); }

QPixmap CResourceImages::Bitmap(int id) { return LoadPixmap(BitmapPath(id)); }

QIcon CResourceImages::Icon(int id) { return LoadIcon(FindArt(ArtKind::Icon, id)); }

QIcon CResourceImages::FallbackIcon(const QString& name) {
    return LoadIcon(FindArt(ArtKind::Fallback, name.toStdString()));
}

QImage CResourceImages::ResImage(const QString& name) { return LoadImage(ResPath(name)); }

QPixmap CResourceImages::ResPixmap(const QString& name) { return LoadPixmap(ResPath(name)); }

QString CResourceImages::ResPath(const QString& name) {
    return PathOf(FindArt(ArtKind::ResFile, PlainResName(name).toStdString()));
}

QString CResourceImages::BitmapPath(int id) { return PathOf(FindArt(ArtKind::Bitmap, id)); }
