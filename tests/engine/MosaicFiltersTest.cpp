// Pixellate, hexagonal pixellate, crystallize and pointillize: properties of the cells rather
// than golden images. Cells are checked on deterministic noise, where two different cells almost
// surely have different mean colours, so "same colour" means "same cell".
#include "engine/EditorManager.h"
#include "engine/filters/FilterService.h"
#include "engine/filters/LinearLight.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <map>

using namespace engine::filters;

namespace {

using Inputs = test::FilterInputList;

// The picture as the session hands it to an effect: linear light, edges replicated.
FilterImage clamped(const engine::Picture& picture)
{
    return FilterImage::fromBitmap(picture.pixels()).withEdgeMode(EdgeMode::Replicate);
}

const auto render = &test::renderFilter;

// The filter-space point (y up) of raster pixel (x, y)'s centre in a picture of this height.
Vec2 filterPoint(int x, int y, int height)
{
    return { x + 0.5, height - y - 0.5 };
}

// A cell key for each pixel centre: pixels of one cell share a key. A point on the border of two
// cells gets a key of its own (kBorder, …): it may take either colour.
using CellOf = std::function<std::pair<long, long>(Vec2)>;
constexpr long kBorder = 1L << 40;

// Pixels of one cell have one colour, and (on noise) side-by-side pixels of different cells
// differ.
void expectCellsAre(const cv::Mat& out, const CellOf& cellOf, bool distinctNeighbours = true)
{
    const auto same = [&](cv::Point a, cv::Point b) {
        const cv::Vec4b p = out.at<cv::Vec4b>(a), q = out.at<cv::Vec4b>(b);
        return p == q;
    };
    std::map<std::pair<long, long>, cv::Point> first;
    int split = 0, merged = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const auto cell = cellOf(filterPoint(x, y, out.rows));
            const auto [it, added] = first.emplace(cell, cv::Point(x, y));
            if (!added && !same(it->second, { x, y }))
                ++split;
            const auto left = x > 0 ? cellOf(filterPoint(x - 1, y, out.rows)) : cell;
            if (left != cell && left.first != kBorder && cell.first != kBorder
                && same({ x - 1, y }, { x, y }))
                ++merged;
        }
    EXPECT_EQ(split, 0) << "pixels of one cell differ";
    if (distinctNeighbours) {
        EXPECT_LE(merged, out.rows / 10) << "neighbouring cells share a colour";
    }
}

// Pixellate squares of side `scale`, one centred on `centre`.
CellOf squares(double scale, Vec2 centre)
{
    return [=](Vec2 p) {
        return std::pair<long, long> { std::lround(std::floor((p.x - centre.x) / scale + 0.5)),
            std::lround(std::floor((p.y - centre.y) / scale + 0.5)) };
    };
}

// Hexagons: the nearest node of the lattice c + s·(i + j/2, (√3/2)·j), found by brute force.
// Points nearly as near another node get their own key, so they never count as a split.
CellOf hexagons(double scale, Vec2 centre)
{
    return [=](Vec2 p) {
        const double rowStep = scale * std::sqrt(3.0) / 2;
        const long j0 = std::lround((p.y - centre.y) / rowStep);
        double best = 1e300, second = 1e300;
        std::pair<long, long> key;
        for (long j = j0 - 2; j <= j0 + 2; ++j) {
            const long i0 = std::lround((p.x - centre.x) / scale - j / 2.0);
            for (long i = i0 - 2; i <= i0 + 2; ++i) {
                const double dx = centre.x + scale * (i + j / 2.0) - p.x,
                             dy = centre.y + rowStep * j - p.y;
                const double d = std::hypot(dx, dy);
                if (d < best) {
                    second = best;
                    best = d;
                    key = { i, j };
                } else if (d < second) {
                    second = d;
                }
            }
        }
        if (second - best < 1e-3)
            return std::pair<long, long> { kBorder, std::lround(p.x * 1000 + p.y) };
        return key;
    };
}

cv::Mat bytes(const cv::Mat& linear)
{
    return encodeFromLinear(linear);
}

struct CellCase {
    double scale;
    Vec2 centre;
};

void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << "scale " << c.scale << ", centre (" << c.centre.x << ", " << c.centre.y << ")";
}

class PixellateCells : public ::testing::TestWithParam<CellCase> { };

TEST_P(PixellateCells, AreConstantSquaresCentredOnTheCentre)
{
    const auto [scale, centre] = GetParam();
    const cv::Mat out = bytes(render("CIPixellate", clamped(test::noisePicture(97, 61)),
        { { kCIInputScaleKey, scale }, { kCIInputCenterKey, centre } }));
    expectCellsAre(out, squares(scale, centre));
}

class HexagonCells : public ::testing::TestWithParam<CellCase> { };

TEST_P(HexagonCells, AreTheHexagonsOfTheLatticeOfTheScale)
{
    const auto [scale, centre] = GetParam();
    const cv::Mat out = bytes(render("CIHexagonalPixellate", clamped(test::noisePicture(97, 61)),
        { { kCIInputScaleKey, scale }, { kCIInputCenterKey, centre } }));
    expectCellsAre(out, hexagons(scale, centre));
}

// Whole and fractional sizes, centres inside, on a pixel edge, far outside and below.
const auto kCellCases = ::testing::Values(CellCase { 8, { 150, 150 } },
    CellCase { 5.5, { 33.3, 17.9 } }, CellCase { 2, { 48.5, 30.5 } }, CellCase { 25, { 48, 30 } },
    CellCase { 12, { 1000.25, -400 } }, CellCase { 50, { -3e6, 7e5 } });
INSTANTIATE_TEST_SUITE_P(Mosaic, PixellateCells, kCellCases);
INSTANTIATE_TEST_SUITE_P(Mosaic, HexagonCells, kCellCases);

TEST(Mosaic, TheOutputHasTheInputsSize)
{
    for (const char* effect :
        { "CIPixellate", "CIHexagonalPixellate", "CICrystallize", "CIPointillize" })
        for (const cv::Size size : { cv::Size(1, 1), cv::Size(2, 3), cv::Size(97, 61) })
            for (double x : { 0.0, 2.0, 25.0 }) {
                const std::string_view key
                    = std::string_view(effect).find("ixellate") != std::string_view::npos
                    ? kCIInputScaleKey
                    : kCIInputRadiusKey;
                const cv::Mat out
                    = render(effect, clamped(test::noisePicture(size.width, size.height)),
                        { { key, x }, { kCIInputCenterKey, Vec2 { 512, 384 } } });
                EXPECT_EQ(out.size(), size) << effect << " " << x;
            }
}

TEST(Mosaic, PixellateColoursASquareWithItsMeanEdgesIncluded)
{
    // A horizontal ramp: a square's mean is the ramp at its middle, also for squares that reach
    // past the left and right edges (the outside repeats the edge columns).
    const engine::Picture ramp = test::makePicture(
        40, 20, [](int x, int) { return cv::Vec3b::all(static_cast<unsigned char>(40 + 4 * x)); });
    const FilterImage image = clamped(ramp);
    // Squares [7, 17), [−3, 7) (past the left edge) and [37, 47) (past the right edge).
    const cv::Mat out = render("CIPixellate", image,
        { { kCIInputScaleKey, 10.0 }, { kCIInputCenterKey, Vec2 { 12, 10 } } });
    const cv::Mat& in = image.pixels();
    const auto meanOfColumns = [&](int x0, int x1) { // columns x0 … x1 − 1, edge columns repeated
        double s = 0;
        for (int x = x0; x < x1; ++x)
            s += in.at<cv::Vec4f>(0, std::clamp(x, 0, in.cols - 1))[1];
        return s / (x1 - x0);
    };
    // The squares are painted as bytes; a column too many or too few moves a mean by 4 levels.
    const auto byteAt = [&](int y, int x) { return linearToSrgbByte(out.at<cv::Vec4f>(y, x)[1]); };
    const auto byteOf = [](double linear) { return linearToSrgbByte(static_cast<float>(linear)); };
    EXPECT_NEAR(byteAt(5, 12), byteOf(meanOfColumns(7, 17)), 1);
    EXPECT_NEAR(byteAt(5, 2), byteOf(meanOfColumns(-3, 7)), 1);
    EXPECT_NEAR(byteAt(5, 38), byteOf(meanOfColumns(37, 47)), 1);
    // The rows are all alike, so rows outside the picture change nothing either.
    EXPECT_EQ(byteAt(0, 12), byteAt(19, 12));
}

// Pixels grouped by their exact colour: the cells of crystallize and the dots of pointillize.
std::map<std::array<float, 4>, std::vector<cv::Point>> regionsByColour(const cv::Mat& out)
{
    std::map<std::array<float, 4>, std::vector<cv::Point>> regions;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec4f p = out.at<cv::Vec4f>(y, x);
            regions[{ p[0], p[1], p[2], p[3] }].emplace_back(x, y);
        }
    return regions;
}

// The regions of one colour whose pixels touch (8-neighbours), with their colour. Cells are
// painted as bytes, so two neighbouring cells may share a colour and make one region.
std::vector<std::pair<cv::Vec4f, std::vector<cv::Point>>> touchingRegions(const cv::Mat& out)
{
    std::vector<std::pair<cv::Vec4f, std::vector<cv::Point>>> regions;
    cv::Mat seen(out.size(), CV_8U, cv::Scalar(0));
    const cv::Rect inside({}, out.size());
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            if (seen.at<unsigned char>(y, x))
                continue;
            const cv::Vec4f colour = out.at<cv::Vec4f>(y, x);
            std::vector<cv::Point> pixels, open { { x, y } };
            seen.at<unsigned char>(y, x) = 1;
            while (!open.empty()) {
                const cv::Point p = open.back();
                open.pop_back();
                pixels.push_back(p);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point q = p + cv::Point(dx, dy);
                        if (inside.contains(q) && !seen.at<unsigned char>(q)
                            && out.at<cv::Vec4f>(q) == colour) {
                            seen.at<unsigned char>(q) = 1;
                            open.push_back(q);
                        }
                    }
            }
            regions.emplace_back(colour, std::move(pixels));
        }
    return regions;
}

TEST(Mosaic, CrystalsAreCellsOfTheRadiusColouredWithTheirMean)
{
    const engine::Picture noise = test::noisePicture(97, 61);
    const FilterImage image = clamped(noise);
    for (double radius : { 4.0, 9.5 }) {
        SCOPED_TRACE(radius);
        const cv::Mat out = render("CICrystallize", image,
            { { kCIInputRadiusKey, radius }, { kCIInputCenterKey, Vec2 { 20, 30 } } });
        const auto regions = touchingRegions(out);
        // One seed per square of side = radius; cells along the edges show in part.
        const double cells = (97 + radius) * (61 + radius) / (radius * radius);
        EXPECT_GT(regions.size(), 0.7 * cells);
        EXPECT_LT(regions.size(), 1.4 * cells);
        for (const auto& [colour, pixels] : regions) {
            const cv::Rect box = cv::boundingRect(pixels);
            if (box.x == 0 || box.y == 0 || box.br().x == out.cols || box.br().y == out.rows)
                continue; // its mean includes pixels outside the picture
            EXPECT_LT(std::max(box.width, box.height), 4 * radius);
            // The mean of the region's own pixels, as bytes: its own byte, or the next where
            // the two sums round the other way. A crystal in pieces fails here, each piece
            // having a mean of its own.
            cv::Vec4d sum = cv::Vec4d::all(0);
            for (const cv::Point& p : pixels)
                sum += cv::Vec4d(image.pixels().at<cv::Vec4f>(p));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(linearToSrgbByte(colour[c]),
                    linearToSrgbByte(
                        static_cast<float>(sum[c] / static_cast<double>(pixels.size()))),
                    1);
        }
    }
}

TEST(Mosaic, CrystalsPastTheSidesTakeInTheEdgeColumnsTheyCover)
{
    // A steep horizontal ramp, darkest on the left. Outside the picture the edge columns repeat,
    // so a crystal reaching past the left edge is never lighter than the mean of its pixels
    // inside, and darker when it covers more than the edge column inside; past the right edge
    // the other way round. Crystals this small are found a pixel at a time.
    const engine::Picture ramp = test::makePicture(
        24, 40, [](int x, int) { return cv::Vec3b::all(static_cast<unsigned char>(10 + 10 * x)); });
    const FilterImage image = clamped(ramp);
    for (double radius : { 4.0, 6.0 }) {
        SCOPED_TRACE(radius);
        const cv::Mat out = render("CICrystallize", image,
            { { kCIInputRadiusKey, radius }, { kCIInputCenterKey, Vec2 { 7, 9 } } });
        int darker = 0, lighter = 0;
        for (const auto& [colour, pixels] : touchingRegions(out)) {
            const cv::Rect box = cv::boundingRect(pixels);
            const bool atLeft = box.x == 0, atRight = box.br().x == out.cols;
            if (atLeft == atRight || box.y == 0 || box.br().y == out.rows)
                continue; // at a corner the rows outside take part as well
            double sum = 0;
            for (const cv::Point& p : pixels)
                sum += image.pixels().at<cv::Vec4f>(p)[1];
            const int inside = linearToSrgbByte(static_cast<float>(sum / pixels.size()));
            const int shown = linearToSrgbByte(colour[1]);
            EXPECT_LE(atLeft ? shown : inside, (atLeft ? inside : shown) + 1) << box;
            (atLeft ? darker : lighter) += std::abs(shown - inside) > 1;
        }
        EXPECT_GT(darker, 0);
        EXPECT_GT(lighter, 0);
    }
}

TEST(Mosaic, PointillizeDotsAreDiscsOfTheRadiusEachOfOneColour)
{
    const FilterImage image = clamped(test::noisePicture(97, 61));
    for (double radius : { 3.0, 7.5, 12.0 }) {
        SCOPED_TRACE(radius);
        const cv::Mat out = render("CIPointillize", image,
            { { kCIInputRadiusKey, radius }, { kCIInputCenterKey, Vec2 { 40, 20 } } });
        int widest = 0;
        for (const auto& [colour, pixels] : regionsByColour(out)) {
            // Every pixel of a colour lies in one disc of the radius: within 2r of each other.
            const cv::Rect box = cv::boundingRect(pixels);
            EXPECT_LE(box.width, 2 * radius + 1);
            EXPECT_LE(box.height, 2 * radius + 1);
            float farthest = 0;
            cv::Point2f centre;
            std::vector<cv::Point2f> points(pixels.begin(), pixels.end());
            cv::minEnclosingCircle(points, centre, farthest);
            EXPECT_LE(farthest, radius + 0.5f);
            widest = std::max(widest, box.width);
        }
        EXPECT_GE(widest, 2 * radius - 1) << "no whole dot: the dots are smaller than the radius";
    }
}

// ---------------------------------------------------------------------------------------------
// Through the session, as the app asks for them

struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager manager { { preferences, notifications, dispatcher } };

    explicit Session(const engine::Picture& picture, float intensity)
    {
        manager.setImageWithImage(picture);
        preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    }
    cv::Mat render(std::string_view effect)
    {
        manager.setFilterWithFtlName(std::string(effect));
        return manager.blurImageWithImage(*manager.inputImage()).pixels();
    }
};

const auto kMosaics
    = ::testing::Values("CIPixellate", "CIHexagonalPixellate", "CICrystallize", "CIPointillize");

class MosaicSession : public ::testing::TestWithParam<const char*> { };

TEST_P(MosaicSession, IntensityZeroIsThePictureItself)
{
    // Below one pixel there is nothing to subdivide: scale or radius 0 and 0.5 change nothing.
    const engine::Picture noise = test::noisePicture(97, 61);
    for (float x : { 0.f, 0.5f }) {
        Session s(noise, x);
        EXPECT_EQ(test::maxDifference(s.render(GetParam()), noise.pixels()), 0.0)
            << "intensity " << x;
    }
}

TEST_P(MosaicSession, TheSameValuesGiveTheSamePixelsAlsoAfterAnotherValue)
{
    Session s(test::noisePicture(97, 61), 7);
    const cv::Mat first = s.render(GetParam()).clone();
    s.preferences.setFloat(31, platform::keys::kBlurIntensity);
    const cv::Mat other = s.render(GetParam()).clone();
    s.preferences.setFloat(7, platform::keys::kBlurIntensity);
    EXPECT_EQ(test::maxDifference(s.render(GetParam()), first), 0.0);
    EXPECT_GT(test::maxDifference(other, first), 0.0);
}

TEST_P(MosaicSession, AConstantPictureStaysConstant)
{
    const engine::Picture grey = test::solidPicture(61, 37, { 40, 120, 200 });
    Session s(grey, 13);
    EXPECT_LE(test::maxDifference(s.render(GetParam()), grey.pixels()), 1.0);
}

// An effect-strip sample: a thumbnail rendered with the session picture's centre, which lies far
// outside it. The sample must still show cells of the intensity, laid out from that centre
// (converted with the sample's own height).
TEST_P(MosaicSession, AStripSampleShowsCellsFromTheSessionCentre)
{
    const std::string_view effect = GetParam();
    constexpr float kIntensity = 9;
    Session s(test::photo1024x768(), kIntensity);
    cv::Mat thumb;
    cv::resize(test::photo1024x768().pixels(), thumb, { 120, 90 }, 0, 0, cv::INTER_AREA);
    const engine::Picture sample(thumb);
    const cv::Mat out = s.manager.blurSampleWithImage(sample, effect).pixels();
    ASSERT_EQ(out.size(), thumb.size());
    const Vec2 centre = *s.manager.inputCenter(); // (512, 384)
    if (effect == "CIPixellate") {
        expectCellsAre(out, squares(kIntensity, centre), false);
    } else if (effect == "CIHexagonalPixellate") {
        expectCellsAre(out, hexagons(kIntensity, centre), false);
    }
    {
        // About one colour per square of side = intensity (hexagons: per 0.87 of one).
        std::map<std::array<unsigned char, 3>, int> colours;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                const cv::Vec4b p = out.at<cv::Vec4b>(y, x);
                ++colours[{ p[0], p[1], p[2] }];
            }
        const double cells = (120 + kIntensity) * (90 + kIntensity) / (kIntensity * kIntensity);
        EXPECT_LT(colours.size(), 1.4 * cells);
        EXPECT_GT(colours.size(), 0.3 * cells); // neighbours of one colour may coincide in bytes
    }
}

INSTANTIATE_TEST_SUITE_P(Mosaic, MosaicSession, kMosaics);

} // namespace
