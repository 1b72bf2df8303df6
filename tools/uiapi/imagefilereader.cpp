#include "tools/uiapi/imagefilereader.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/files.h"

namespace {

struct Signature {
    const char* format;
    int offset;
    QByteArray bytes;
};

// The magic numbers of the formats' own specifications.
const QList<Signature>& Signatures() {
    static const QList<Signature> signatures = {
        {"png", 0, QByteArray("\x89PNG\r\n\x1A\n", 8)},
        {"jpeg", 0, QByteArray("\xFF\xD8\xFF", 3)},
        {"gif", 0, QByteArray("GIF87a")},
        {"gif", 0, QByteArray("GIF89a")},
        {"bmp", 0, QByteArray("BM")},
        {"ico", 0, QByteArray("\x00\x00\x01\x00", 4)},
        {"tiff", 0, QByteArray("II*\x00", 4)},
        {"tiff", 0, QByteArray("MM\x00*", 4)},
        {"webp", 8, QByteArray("WEBP")},  // after "RIFF" and the length
    };
    return signatures;
}

}  // namespace

const QList<QByteArray>& PreviewImageFormats() {
    static const QList<QByteArray> formats = {"bmp", "gif", "ico", "jpeg", "png", "tiff", "webp"};
    return formats;
}

QByteArray DetectImageFormat(const QByteArray& head, const QList<QByteArray>& allowed) {
    for (const Signature& signature : Signatures()) {
        if (!allowed.contains(signature.format)) continue;
        if (signature.format == QByteArray("webp") && !head.startsWith("RIFF")) continue;
        if (head.mid(signature.offset, signature.bytes.size()) == signature.bytes) return signature.format;
    }
    return {};
}

bool ImageFitsAllocationLimit(const QSize& size, int limitMb) {
    if (!size.isValid() || size.isEmpty() || limitMb <= 0) return false;
    const int64_t bytes = int64_t{size.width()} * size.height() * 4;
    return bytes <= int64_t{limitMb} * 1024 * 1024;
}

QImage ReadImageFile(const QString& path, const QList<QByteArray>& allowed, int allocationLimitMb,
                     const ImageScaling& scaling) {
    static std::once_flag qtLimit;
    std::call_once(qtLimit, [] { QImageReader::setAllocationLimit(kMaxImageAllocationMb); });
    try {
        QFile file(path);
        if (path.startsWith(QLatin1Char(':'))) {
            if (!file.open(QIODevice::ReadOnly)) return {};
        } else {
            // Through the one open of ordinary files: a FIFO or a device
            // under the name is refused at once, never waited on.
            const int fd =
                platform::OpenRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return {};
            if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                platform::CloseFile(fd);
                return {};
            }
        }
        const QByteArray format = DetectImageFormat(file.peek(16), allowed);
        if (format.isEmpty()) return {};
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        const QSize declared = reader.size();
        if (!ImageFitsAllocationLimit(declared, std::min(allocationLimitMb, kMaxImageAllocationMb))) return {};
        if (scaling) {
            const QSize scaled = scaling(declared);
            if (scaled.isEmpty()) return {};
            reader.setScaledSize(scaled);
        }
        QImage image;
        if (!reader.read(&image)) return {};
        return image;
    } catch (...) {
        // A decoder that runs out of memory leaves no picture, nothing more.
        return {};
    }
}
