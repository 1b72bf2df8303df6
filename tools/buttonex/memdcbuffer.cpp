#include "tools/buttonex/memdcbuffer.h"

#include <QPaintDevice>

namespace {

QPixmap MakeBuffer(const QPainter& target, int width, int height) {
    const qreal ratio = target.device() ? target.device()->devicePixelRatioF() : 1.0;
    QPixmap bitmap(QSize(qMax(width, 0), qMax(height, 0)) * ratio);
    bitmap.setDevicePixelRatio(ratio);
    bitmap.fill(Qt::transparent);
    return bitmap;
}

}  // namespace

CMemDCBuffer::CMemDCBuffer(QPainter& target, int width, int height)
    : m_target(target), m_bitmap(MakeBuffer(target, width, height)) {
    if (!m_bitmap.isNull()) m_painter.begin(&m_bitmap);
}

CMemDCBuffer::~CMemDCBuffer() {
    if (m_painter.isActive()) m_painter.end();
    if (!m_bitmap.isNull()) {
        const QPainter::CompositionMode mode = m_target.compositionMode();
        m_target.setCompositionMode(QPainter::CompositionMode_Source);
        m_target.drawPixmap(0, 0, m_bitmap);
        m_target.setCompositionMode(mode);
    }
}
