/*
 * Supplies test pictures, two measures of difference, a filter runner and a temporary folder. The
 * generated pictures are 8-bit BGRA with alpha 255, so their colour bytes are the same
 * premultiplied or not.
 */
#include "support/Fixtures.h"

#include "engine/ImageFile.h"

#include <gtest/gtest.h>

#include <random>

namespace test {

std::filesystem::path fixturePath(const std::string& relative)
{
    return std::filesystem::path(TEST_DATA_DIR) / relative;
}

engine::Picture photo1024x768()
{
    // Decoded on the first call and then reused. If loading throws, the static stays uninitialised
    // and the next call tries again.
    static const engine::Picture photo = [] {
        auto loaded = engine::loadPicture(fixturePath("photo_1024x768.jpg"));
        if (!loaded)
            throw std::runtime_error("missing fixture photo_1024x768.jpg: " + loaded.error());
        return loaded.value();
    }();
    return photo;
}

engine::Picture makePicture(int width, int height,
    const std::function<cv::Vec3b(int x, int y)>& colour, double scale,
    engine::Orientation orientation)
{
    cv::Mat m(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b c = colour(x, y);
            m.at<cv::Vec4b>(y, x) = cv::Vec4b(c[0], c[1], c[2], 255);
        }
    return engine::Picture(m, scale, orientation);
}

engine::Picture solidPicture(int width, int height, cv::Vec3b bgr)
{
    return engine::Picture(
        cv::Mat(height, width, CV_8UC4, cv::Scalar(bgr[0], bgr[1], bgr[2], 255)));
}

engine::Picture noisePicture(int width, int height, unsigned seed)
{
    cv::Mat m(height, width, CV_8UC4);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so 256 gives bytes from 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    // The noise also filled the alpha channel, which has to be opaque again.
    m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    return engine::Picture(m);
}

double maxDifference(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    // total() counts pixels, not channels: a summed difference of 16 over two BGRA pixels gives 16
    // / (2 × 4) = 2. The matrices must not be empty.
    return cv::norm(a, b, cv::NORM_L1) / (static_cast<double>(a.total()) * a.channels());
}

cv::Mat renderFilter(
    std::string_view effect, const engine::filters::FilterImage& image, FilterInputList inputs)
{
    inputs.emplace_back(engine::filters::kCIInputImageKey, image);
    const auto filter = engine::filters::FilterRegistry::builtIn().filterWithName(effect, inputs);
    EXPECT_TRUE(filter) << effect;
    // EXPECT_TRUE does not stop the function, so a missing filter is carried on as an empty
    // result.
    const auto out = filter ? filter->outputImage() : std::nullopt;
    EXPECT_TRUE(out) << effect;
    return out ? out->pixels() : cv::Mat();
}

TempDir::TempDir()
{
    std::random_device entropy;
    path_ = std::filesystem::temp_directory_path() / ("mistlens-test-" + std::to_string(entropy()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace test
