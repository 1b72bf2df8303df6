// Decoding a picture from a file that came off a damaged or hostile disk.
//
// The file's first bytes must be the signature of one of the formats the
// caller allows, and only that format's decoder ever sees the file: no
// guessing by content hands it to another. The size the header declares is
// checked against the caller's allocation limit (4 bytes a pixel) before
// anything is decoded, and Qt's own limit stands behind it, so a small file
// that claims to be 60000 x 60000 costs nothing. Pipes, devices and folders
// are never opened.
//
// Only QImage is used: safe on any thread (the thumbnail worker decodes off
// the GUI thread).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>

#include "deep_scan/decodedpicture.h"

// Qt's format names of every picture the program decodes.
[[nodiscard]] const QList<QByteArray>& PreviewImageFormats();

// The largest allocation limit a caller may ask for; Qt's own limit is set
// to it once.
constexpr int kMaxImageAllocationMb = 256;

// The format among `allowed` whose signature starts head; empty for none.
[[nodiscard]] QByteArray DetectImageFormat(const QByteArray& head, const QList<QByteArray>& allowed);

// Whether a picture of this declared size decodes within limitMb.
[[nodiscard]] bool ImageFitsAllocationLimit(const QSize& size, int limitMb);

// Maps the size a file declares to the size to decode it at.
using ImageScaling = std::function<QSize(const QSize& declared)>;

// The picture in the file at path (a resource path too), or a null image
// when it is none of the allowed formats, is damaged, or is too large. With
// a scaling, the picture comes at the size it gives for the declared size
// (the decoder scales while it reads where it can, as JPEG's does); the
// limit still holds for the declared size, which some decoders allocate.
//
// drawn: a picture of the file another decode already made (the recovery's
// check decodes a deleted JPEG to prove it, at one of libjpeg's scales):
// where the file is a JPEG within the limit and the picture is of its
// declared size at 1/1, 1/2, 1/4 or 1/8, it stands in for the decoder (its
// bytes may be taken), and is scaled as the decoder's picture would be.
// Otherwise it is left as it is.
[[nodiscard]] QImage ReadImageFile(const QString& path, const QList<QByteArray>& allowed, int allocationLimitMb,
                                   const ImageScaling& scaling = {}, DecodedPicture* drawn = nullptr);

// A drawn picture as an image of 32-bit ARGB, alpha full (what the windows
// keep and paint); null when its bytes do not match its size. An RGBA
// picture's bytes are taken by the image, turned round in place; an RGB one
// is copied.
[[nodiscard]] QImage ImageFromDecodedPicture(DecodedPicture& picture);

// Pictures this process decoded from files (tests count them).
[[nodiscard]] uint64_t ImageFileDecodes();
