#pragma once

#include "engine/Picture.h"
#include "engine/filters/FilterService.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

/// The folder of the small test pictures.
std::filesystem::path fixturePath(const std::string& relative);

/// The real photo every effect test can use (1024×768, opaque).
engine::Picture photo1024x768();

/// An opaque picture whose pixel (x, y) has the colour `colour(x, y)` (B, G, R bytes).
engine::Picture makePicture(int width, int height,
    const std::function<cv::Vec3b(int x, int y)>& colour, double scale = 1.0,
    engine::Orientation orientation = engine::Orientation::up);
/// An opaque picture of one colour.
engine::Picture solidPicture(int width, int height, cv::Vec3b bgr);
/// An opaque picture of deterministic noise (fixed seed).
engine::Picture noisePicture(int width, int height, unsigned seed = 61);

/// The largest difference of any channel between two bitmaps of the same size and type.
double maxDifference(const cv::Mat& a, const cv::Mat& b);
/// The mean absolute difference over all channels.
double meanDifference(const cv::Mat& a, const cv::Mat& b);

/// A filter's inputs by key.
using FilterInputList = std::vector<std::pair<std::string_view, engine::filters::FilterValue>>;

/// The linear pixels `effect` makes of `image` with `inputs`; an empty matrix, and a test failure,
/// when there is no such filter or it renders nothing.
cv::Mat renderFilter(
    std::string_view effect, const engine::filters::FilterImage& image, FilterInputList inputs);

/// A fresh temporary folder, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace test
