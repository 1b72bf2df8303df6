#include "gui/support/thumbnailfakes.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

QByteArray PictureBytes(const QSize& size, const QColor& colour, const char* format) {
    return TwoColourPicture(size, colour, colour, format);
}

QByteArray TwoColourPicture(const QSize& size, const QColor& left, const QColor& right, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(left);
    {
        QPainter painter(&image);
        painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), right);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

QByteArray CmykJpeg(const QSize& picture) {
    const int width = picture.width();
    const int height = picture.height();
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 4);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = uint8_t(x * 255 / (width - 1));
            row[4 * x + 1] = uint8_t(y * 255 / (height - 1));
            row[4 * x + 2] = uint8_t(((x * 5) ^ (y * 3)) & 0xFF);
            row[4 * x + 3] = uint8_t(128 + (x + y) % 96);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

ThumbnailExtractor ScriptedExtractor::Extractor() {
    return [this](iDevice*, CNode* node, const std::string& path) { return Run(node, path); };
}

void ScriptedExtractor::SetDefaultBytes(QByteArray bytes) {
    std::lock_guard guard(m_lock);
    m_default = std::move(bytes);
}

void ScriptedExtractor::SetBytes(CNode* node, QByteArray bytes) {
    std::lock_guard guard(m_lock);
    m_bytes[node] = std::move(bytes);
}

void ScriptedExtractor::SetNotWhole(CNode* node, std::string reason) {
    std::lock_guard guard(m_lock);
    m_notWhole[node] = std::move(reason);
}

void ScriptedExtractor::SetFailing(bool failing) {
    std::lock_guard guard(m_lock);
    m_failing = failing;
}

void ScriptedExtractor::Hold() {
    std::lock_guard guard(m_lock);
    m_held = true;
}

void ScriptedExtractor::Release() {
    std::lock_guard guard(m_lock);
    m_held = false;
    m_changed.notify_all();
}

void ScriptedExtractor::ReleaseOne() {
    std::lock_guard guard(m_lock);
    ++m_permits;
    m_changed.notify_all();
}

CNode* ScriptedExtractor::WaitEntered(int nth) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_heldCalls >= nth && m_entered != nullptr; });
    return m_entered;
}

void ScriptedExtractor::WaitReturned(int count) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_returned >= count; });
}

int ScriptedExtractor::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

int ScriptedExtractor::Returned() {
    std::lock_guard guard(m_lock);
    return m_returned;
}

std::vector<CNode*> ScriptedExtractor::Order() {
    std::lock_guard guard(m_lock);
    return m_order;
}

std::vector<std::string> ScriptedExtractor::Paths() {
    std::lock_guard guard(m_lock);
    return m_paths;
}

void ScriptedExtractor::SetAfterWrite(std::function<void(CNode*)> action) {
    std::lock_guard guard(m_lock);
    m_afterWrite = std::move(action);
}

ExtractOutcome ScriptedExtractor::Run(CNode* node, const std::string& path) {
    QByteArray bytes;
    bool failing = false;
    std::string notWhole;
    std::function<void(CNode*)> afterWrite;
    {
        std::unique_lock lock(m_lock);
        ++m_calls;
        m_order.push_back(node);
        m_paths.push_back(path);
        if (m_held) {
            ++m_heldCalls;
            m_entered = node;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held || m_permits > 0; });
            if (m_held) --m_permits;
            m_entered = nullptr;
        }
        auto it = m_bytes.find(node);
        bytes = it != m_bytes.end() ? it->second : m_default;
        failing = m_failing;
        afterWrite = m_afterWrite;
        if (auto reason = m_notWhole.find(node); reason != m_notWhole.end()) notWhole = reason->second;
    }
    bool written = false;
    if (!failing) {
        QFile file(QString::fromStdString(path));
        written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
    }
    if (afterWrite) afterWrite(node);
    std::lock_guard guard(m_lock);
    ++m_returned;
    m_changed.notify_all();
    ExtractOutcome outcome;
    outcome.bytesRead = written;
    outcome.whole = written && notWhole.empty();
    outcome.reason = written ? notWhole : std::string();
    return outcome;
}
