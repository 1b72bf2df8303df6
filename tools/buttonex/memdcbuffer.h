// An off-screen drawing buffer for flicker-free backgrounds: the caller draws
// into Painter(), and when the buffer goes the whole picture is copied to the
// target at (0, 0) in one step.
#pragma once

#include <QPainter>
#include <QPixmap>

class CMemDCBuffer {
public:
    CMemDCBuffer(QPainter& target, int width, int height);
    ~CMemDCBuffer();

    CMemDCBuffer(const CMemDCBuffer&) = delete;
    CMemDCBuffer& operator=(const CMemDCBuffer&) = delete;

    [[nodiscard]] QPainter& Painter() { return m_painter; }

private:
    QPainter& m_target;
    QPixmap m_bitmap;
    QPainter m_painter;
};
