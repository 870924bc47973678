#pragma once

#include "engine/Picture.h"

#include <QImage>

/// The one place where engine pictures (cv::Mat, BGRA premultiplied) and QImage meet.
/// Every conversion copies the pixels, so neither side ever sees the other change.
namespace ui {

/// The picture's bitmap as Format_ARGB32_Premultiplied (the same bytes on little-endian
/// machines), with the picture's scale as its device pixel ratio. The bitmap is taken as stored:
/// the orientation tag is not applied. A null image for an empty picture.
QImage toQImage(const engine::Picture& picture);

/// An 8-bit matrix: 1 channel → Format_Grayscale8 (masks), 3 channels (BGR) → Format_RGB888,
/// 4 channels (BGRA premultiplied) → Format_ARGB32_Premultiplied. A null image for anything
/// else. Any row stride is accepted.
QImage toQImage(const cv::Mat& mat);

/// An image of any format as a picture: BGRA premultiplied, orientation up, scale = the
/// image's device pixel ratio. An empty picture for a null image.
engine::Picture toPicture(const QImage& image);

} // namespace ui
