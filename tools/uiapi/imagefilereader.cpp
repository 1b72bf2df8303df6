#include "tools/uiapi/imagefilereader.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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

std::atomic<uint64_t> g_decodes{0};

// Whether a w x h picture is what libjpeg makes of a picture of the declared
// size at one of its scales (each side rounded up).
bool IsScaleOf(const QSize& declared, int w, int h) {
    for (const int d : {1, 2, 4, 8}) {
        if ((declared.width() + d - 1) / d == w && (declared.height() + d - 1) / d == h) return true;
    }
    return false;
}

}  // namespace

QImage ImageFromDecodedPicture(DecodedPicture& picture) {
    if (picture.Empty() || picture.width < 0 || picture.height < 0) return {};
    if (picture.channels != 3 && picture.channels != 4) return {};
    const qsizetype stride = qsizetype{picture.width} * picture.channels;
    if (picture.bytes.size() != static_cast<size_t>(stride) * static_cast<size_t>(picture.height)) return {};
    if (picture.channels == 4 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // R, G, B, A with A full is ARGB32 once R and B change places: the
        // image takes the bytes as they are, with no second picture's worth
        // of memory (a photo's full size is tens of megabytes).
        uint8_t* p = picture.bytes.data();
        for (size_t i = 0, n = picture.bytes.size(); i < n; i += 4) std::swap(p[i], p[i + 2]);
        const int width = picture.width;
        const int height = picture.height;
        auto* owned = new std::vector<uint8_t>(std::move(picture.bytes));
        picture = DecodedPicture{};
        return QImage(
            owned->data(), width, height, stride, QImage::Format_ARGB32,
            [](void* bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); }, owned);
    }
    // Alpha is always full: a fourth byte is padding, as RGBX.
    const QImage::Format format = picture.channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBX8888;
    const QImage rows(picture.bytes.data(), picture.width, picture.height, stride, format);
    return rows.convertToFormat(QImage::Format_ARGB32);
}

uint64_t ImageFileDecodes() { return g_decodes.load(std::memory_order_relaxed); }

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
                     const ImageScaling& scaling, DecodedPicture* drawn) {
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
        QSize scaled;
        if (scaling) {
            scaled = scaling(declared);
            if (scaled.isEmpty()) return {};
        }
        if (drawn && format == "jpeg" && IsScaleOf(declared, drawn->width, drawn->height)) {
            QImage image = ImageFromDecodedPicture(*drawn);
            if (!image.isNull()) {
                // As the decoder finishes a picture it drew larger than asked,
                // from its own format (the same bits: alpha is full).
                if (scaled.isValid() && image.size() != scaled && image.reinterpretAsFormat(QImage::Format_RGB32))
                    image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (!image.isNull()) return image;
            }
        }
        if (scaled.isValid()) reader.setScaledSize(scaled);
        g_decodes.fetch_add(1, std::memory_order_relaxed);
        QImage image;
        if (!reader.read(&image)) return {};
        return image;
    } catch (...) {
        // A decoder that runs out of memory leaves no picture, nothing more.
        return {};
    }
}
