// The image view of the preview: a private 32-bit ARGB copy of the picture
// in a file, painted at its own size in the centre when it fits and scaled
// down to fit with its aspect ratio kept when it does not. With no picture
// it paints "Warning! Not supported image format!".
//
// Pictures are decoded only from the formats the program trusts, within an
// allocation limit of 256 MB (imagefilereader.h); anything else, an empty
// file included, is "not supported". Decoding runs on the GUI thread: the
// preview copies at most 40 MiB and the limit bounds the rest.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include "deep_scan/decodedpicture.h"
#include "tools/previewsystem/scrollwnd.h"

// Where a w x h picture goes in a cw x ch client: the part of the picture
// drawn and the rectangle it is drawn into. Nothing is drawn (both empty)
// when either has no width or height.
struct ImagePlacement {
    QRect source;
    QRect target;
};
[[nodiscard]] ImagePlacement ComputeImagePlacement(int w, int h, int cw, int ch, int offsetX, int offsetY);

class CImageWindow : public CScrollWnd {
    Q_OBJECT

public:
    static constexpr int kAllocationLimitMb = 256;
    static const QString kMessage;

    explicit CImageWindow(QWidget* parent = nullptr);
    ~CImageWindow() override;

    // Replaces the picture with the one in the file (a "res" name for the
    // program's own pictures); HasImage tells whether there is one. drawn:
    // a picture of the file already decoded (imagefilereader.h), used in
    // place of decoding it where it fits; its bytes may be taken.
    void LoadImage(const QString& path, DecodedPicture* drawn = nullptr);
    [[nodiscard]] bool HasImage() const { return !m_picture.isNull(); }
    [[nodiscard]] const QImage& GetPicture() const { return m_picture; }
    [[nodiscard]] int GetOffsetX() const { return m_offsetX; }
    [[nodiscard]] int GetOffsetY() const { return m_offsetY; }

    void SetScrollX(int offset) override;
    void SetScrollY(int offset) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void OnPaint();
    void OnSize();

private:
    void Clear();

    QImage m_picture;
    QRect m_pictureRect;
    int m_offsetX = 0;
    int m_offsetY = 0;
};
