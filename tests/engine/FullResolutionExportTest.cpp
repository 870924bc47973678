// The full-resolution export: real photos through the session and the export, compared with the
// composite the screen shows; the metadata of the saved file; the mask hook; cancelling.
#include "engine/FullResolutionExport.h"

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"
#include "support/PhonePhoto.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <any>
#include <cmath>
#include <optional>

namespace fs = std::filesystem;
using engine::ExportRequest;
using engine::Picture;

namespace {

// A soft ellipse over the middle of a picture, the subject: 255 inside, 0 outside, with a fade of
// a few pixels as the model's masks have.
cv::Mat subjectMask(cv::Size size)
{
    cv::Mat mask(size, CV_8U);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double u = ((x + 0.5) / size.width - 0.5) / 0.3;
            const double v = ((y + 0.5) / size.height - 0.5) / 0.3;
            mask.at<uchar>(y, x) = u * u + v * v <= 1 ? 255 : 0;
        }
    cv::GaussianBlur(mask, mask, cv::Size(), 1.5);
    return mask;
}

// The pixels within `reach` of any change of the mask: where the enlarged mask may differ.
cv::Mat edgeBand(const cv::Mat& mask, int reach)
{
    const cv::Mat kernel
        = cv::getStructuringElement(cv::MORPH_RECT, { 2 * reach + 1, 2 * reach + 1 });
    cv::Mat band;
    cv::morphologyEx(mask, band, cv::MORPH_GRADIENT, kernel);
    return band > 0;
}

struct Difference {
    double mean; // of the colour channels
    int nearlyWorst; // the largest channel difference of a pixel, at the 99.9th percentile
};

// How far apart two BGRA pictures are over the pixels outside `band`.
Difference differenceOutside(const cv::Mat& a, const cv::Mat& b, const cv::Mat& band)
{
    cv::Mat diff, channels[4];
    cv::absdiff(a, b, diff);
    cv::split(diff, channels);
    const cv::Mat largest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    const cv::Mat outside = band == 0;
    const cv::Scalar mean = cv::mean(diff, outside);
    std::vector<uchar> values;
    for (int y = 0; y < largest.rows; ++y)
        for (int x = 0; x < largest.cols; ++x)
            if (outside.at<uchar>(y, x))
                values.push_back(largest.at<uchar>(y, x));
    std::sort(values.begin(), values.end());
    return { (mean[0] + mean[1] + mean[2]) / 3,
        values.empty() ? 0 : values[values.size() * 999 / 1000] };
}

// A photo as the program takes it in: loaded, with its metadata, normalised into the session.
struct LoadedSession {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    Picture loaded;
    Picture working;

    explicit LoadedSession(const fs::path& file)
    {
        auto picture = engine::loadPicture(file);
        if (!picture)
            throw std::runtime_error(file.string() + ": " + picture.error());
        loaded = picture.value();
        working = engine::GpuOptimizedImage(engine::fixOrientation(loaded));
        session.setImageWithImage(working);
        session.setFullResolutionImage(loaded, engine::PhotoMetadata::read(file));
    }

    // The session's export request for the effect at the intensity, behind `mask`.
    ExportRequest request(std::string_view effect, float intensity, const cv::Mat& mask)
    {
        session.setFilterWithFtlName(std::string(effect));
        preferences.setFloat(intensity, platform::keys::kBlurIntensity);
        ExportRequest r = *session.exportRequest();
        r.automaticMask = mask;
        return r;
    }

    // What the screen shows for the same: the session's composite behind the working picture.
    Picture onScreen(const cv::Mat& mask)
    {
        cv::Mat bgra;
        cv::cvtColor(mask, bgra, cv::COLOR_GRAY2BGRA);
        Picture shown;
        const platform::ScopedObserver observer(notifications, engine::kGetBlurredImageNotification,
            [&shown](const platform::Notification& n) {
                shown = std::any_cast<engine::FinalImage>(
                    n.userInfo.at(std::string(engine::kFinalImageKey)))
                            .picture();
            });
        session.blurBackgroundWithImage(Picture(bgra));
        return shown;
    }
};

// The photos of the table, written as files the way users have them.
class Photos {
public:
    Photos()
    {
        // Enlarged from the 1024 × 768 fixture: the export has 1.5625 times the working size.
        cv::Mat enlarged;
        cv::resize(test::photo1024x768().pixels(), enlarged, { 1600, 1200 }, 0, 0, cv::INTER_CUBIC);
        writeOrThrow(pngWithoutMetadata(), enlarged);
        // One column of the same photo, stretched to 1500 pixels: the working picture is 1 × 1024.
        cv::Mat strip;
        cv::resize(
            test::photo1024x768().pixels().col(600), strip, { 1, 1500 }, 0, 0, cv::INTER_CUBIC);
        writeOrThrow(strip1x1500(), strip);
    }
    fs::path pngWithoutMetadata() const { return dir_ / "photo.png"; }
    fs::path strip1x1500() const { return dir_ / "strip.png"; }

private:
    void writeOrThrow(const fs::path& path, const cv::Mat& bgra) const
    {
        if (const auto written = engine::writePicture(path, Picture(bgra)); !written)
            throw std::runtime_error(written.error());
    }
    test::TempDir dir_;
};

const Photos& photos()
{
    static const Photos made;
    return made;
}

struct PhotoCase {
    const char* name;
    fs::path (*file)();
    cv::Size upright; // the original's size with its orientation applied
};

const PhotoCase kPhotoCases[] = {
    { "PhoneJpegOrientation6", [] { return test::phonePhoto(); }, { 1020, 1360 } },
    { "PngWithoutMetadata", [] { return photos().pngWithoutMetadata(); }, { 1600, 1200 } },
    { "OnePixelWideStrip", [] { return photos().strip1x1500(); }, { 1, 1500 } },
};

// How closely each kind of effect, exported and brought back to the working size, matches what
// the screen shows (outside the mask's edge band).
//
// Blurs: within 3 levels on average, and within 12 but for one pixel in a thousand: single pixels
// where a sharp streak or rim falls a fraction of a screen pixel apart on the two rasters.
//
// Cells (squares, hexagons, crystals, dots): within 3.5 levels on average, with no bound on single
// pixels. The screen gives each of its pixels wholly to the cell its centre falls in, and at the
// usual settings (the centre on a whole pixel, an odd whole size) the cells' edges pass exactly
// through pixel centres; the full picture draws the same cells half a screen pixel off from that
// choice, so every edge pixel brought back is a mix of two cells and a cell's colour, averaged
// over an area half a screen pixel apart, can differ by tens of levels in fine texture. Measured
// on the pebble beach at intensity 5: a mean of 3.2, which no exact placement can bring to 0.
//
// Halftones draw dots at the full picture's own pitch, which no smaller copy shows the way the
// screen's dots look: their size and sharpness are checked, not their look.
struct Likeness {
    double mean;
    std::optional<int> nearlyWorst;
};
std::optional<Likeness> likeness(std::string_view effect)
{
    if (effect == "CIDotScreen" || effect == "CICMYKHalftone")
        return std::nullopt;
    if (effect == "CIPixellate" || effect == "CIHexagonalPixellate" || effect == "CICrystallize"
        || effect == "CIPointillize")
        return Likeness { 3.5, std::nullopt };
    return Likeness { 3.0, 12 };
}

// Where the enlarged mask may differ from the screen's, in working pixels: the fade of the
// mask, the guided filter's reach and the stretch between the two rasters.
constexpr int kEdgeBand = 12;

} // namespace

class ExportOfAPhoto : public ::testing::TestWithParam<PhotoCase> { };

TEST_P(ExportOfAPhoto, HasTheUprightSizeAndLooksAsTheScreenDoesForEveryEffect)
{
    LoadedSession s(GetParam().file());
    const cv::Mat mask = subjectMask(s.working.pixelSize());
    const cv::Mat band = edgeBand(mask, kEdgeBand);
    for (std::string_view effect : engine::effectNames())
        for (const float intensity : { 5.f, 25.f }) {
            SCOPED_TRACE(std::string(effect) + " at " + std::to_string(intensity));
            const auto exported = engine::renderFullResolution(s.request(effect, intensity, mask));
            ASSERT_TRUE(exported) << exported.error();
            EXPECT_EQ(exported->pixelSize(), GetParam().upright);
            EXPECT_EQ(exported->orientation(), engine::Orientation::up);
            const auto expected = likeness(effect);
            if (!expected)
                continue;
            cv::Mat reduced;
            cv::resize(exported->pixels(), reduced, s.working.pixelSize(), 0, 0, cv::INTER_AREA);
            const Difference d = differenceOutside(reduced, s.onScreen(mask).pixels(), band);
            EXPECT_LE(d.mean, expected->mean);
            if (expected->nearlyWorst) {
                EXPECT_LE(d.nearlyWorst, *expected->nearlyWorst);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(FullResolution, ExportOfAPhoto, ::testing::ValuesIn(kPhotoCases),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(FullResolution, TheSavedFileKeepsTheDateAndTheCameraUprightAtItsNewSize)
{
    LoadedSession s(test::phonePhoto());
    const cv::Mat mask = subjectMask(s.working.pixelSize());
    const auto jpeg = engine::exportFullResolution(s.request("CIGaussianBlur", 5, mask));
    ASSERT_TRUE(jpeg) << jpeg.error();

    const auto decoded = engine::decodePicture(jpeg.value());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixelSize(), cv::Size(1020, 1360));
    EXPECT_EQ(decoded->orientation(), engine::Orientation::up);
    test::expectPhonePhotoMetadataFor(
        engine::PhotoMetadata::read(std::span<const std::uint8_t>(jpeg.value())), { 1020, 1360 });

    // Upright: the sharp subject in the middle is the photo turned as its tag says.
    const cv::Mat upright = engine::uprightPixels(s.loaded.pixels(), s.loaded.orientation());
    const cv::Rect middle(400, 600, 220, 160);
    EXPECT_LT(test::meanDifference(decoded->pixels()(middle), upright(middle)), 4.0);

    // A photo without metadata gives a file without it.
    LoadedSession png(photos().pngWithoutMetadata());
    const auto plain = engine::exportFullResolution(
        png.request("CIGaussianBlur", 5, subjectMask(png.working.pixelSize())));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(engine::PhotoMetadata::read(std::span<const std::uint8_t>(plain.value())).empty());
}

TEST(FullResolution, KeepsTheSubjectsEdgesCleanAsThePreferenceSays)
{
    // The child of the fixture photo at twice its size, its outline as the automatic mask.
    const auto child = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.jpg"));
    const auto outline
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.png"));
    ASSERT_TRUE(child && outline);
    cv::Mat enlarged;
    cv::resize(child->pixels(), enlarged, { 960, 1280 }, 0, 0, cv::INTER_CUBIC);
    const test::TempDir dir;
    ASSERT_TRUE(engine::writePicture(dir / "child.png", Picture(enlarged)));
    LoadedSession s(dir / "child.png");
    ASSERT_EQ(s.working.pixelSize(), cv::Size(768, 1024));
    cv::Mat mask;
    cv::resize(test::maskBytes(outline->pixels()), mask, s.working.pixelSize());

    // The glow around the child in the export brought back to the working size.
    const auto halo = [&] {
        const ExportRequest request = s.request("CIGaussianBlur", 5, mask);
        const auto exported = engine::renderFullResolution(request);
        if (!exported)
            return -1.0;
        cv::Mat reduced;
        cv::resize(exported->pixels(), reduced, s.working.pixelSize(), 0, 0, cv::INTER_AREA);
        return test::haloRatio(s.working.pixels(), reduced, mask);
    };
    EXPECT_TRUE(s.request("CIGaussianBlur", 5, mask).cleanEdges); // never set: on
    const double onByDefault = halo();
    s.preferences.setBool(false, platform::keys::kCleanEdges);
    EXPECT_FALSE(s.request("CIGaussianBlur", 5, mask).cleanEdges);
    const double off = halo();
    RecordProperty("halo", std::to_string(onByDefault));
    RecordProperty("haloWithoutCleanEdges", std::to_string(off));
    EXPECT_LT(onByDefault, off - 0.1);
}

TEST(FullResolution, WhatTheMaskHookPaintsLandsAtTheSamePlaceScaledUp)
{
    // Noise in front of its own blur: every pixel the hook hands to the effect changes.
    const Picture full = test::noisePicture(1500, 1100);
    const Picture working = engine::GpuOptimizedImage(full);
    ASSERT_EQ(working.pixelSize(), cv::Size(1024, 751));
    const cv::Rect2d stroke(300.5, 200.25, 240, 90); // in working pixels
    const double sx = 1500.0 / 1024, sy = 1100.0 / 751;

    ExportRequest request;
    request.fullImage = full;
    request.workingImage = working;
    request.effect = engine::filters::FilterRegistry::builtIn().filterWithName(
        "CIGaussianBlur", { { engine::filters::kCIInputRadiusKey, 4.0 } });
    request.automaticMask = cv::Mat(working.pixelSize(), CV_8U, cv::Scalar(255)); // all subject
    cv::Size handed;
    request.refineMask = [&](const cv::Mat& fullSizeMask) {
        handed = fullSizeMask.size();
        cv::Mat painted = fullSizeMask.clone();
        const cv::Rect scaled(cv::Point(std::lround(stroke.x * sx), std::lround(stroke.y * sy)),
            cv::Point(std::lround(stroke.br().x * sx), std::lround(stroke.br().y * sy)));
        painted(scaled).setTo(0);
        return painted;
    };
    const auto exported = engine::renderFullResolution(request);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(handed, full.pixelSize());

    cv::Mat diff, channels[4];
    cv::absdiff(exported->pixels(), full.pixels(), diff);
    cv::split(diff, channels);
    const cv::Mat changed = (channels[0] | channels[1] | channels[2]) > 0;
    const double footprint = cv::countNonZero(changed) / (1500.0 * 1100.0);
    const double onScreen = stroke.area() / (1024.0 * 751.0);
    EXPECT_NEAR(footprint / onScreen, 1.0, 0.01);
    const cv::Rect box = cv::boundingRect(changed);
    EXPECT_NEAR(box.x / 1500.0, stroke.x / 1024.0, 0.001);
    EXPECT_NEAR(box.y / 1100.0, stroke.y / 751.0, 0.001);
}

TEST(FullResolution, ACancelledExportFailsAndWritesNothing)
{
    LoadedSession s(test::phonePhoto());
    const ExportRequest request = s.request("CIPixellate", 10, subjectMask(s.working.pixelSize()));
    const test::TempDir dir;
    // Cancel at the first, the second, … check the export makes, until one completes.
    int cancelledAt = 0;
    for (int checks = 0;; ++checks) {
        SCOPED_TRACE(checks);
        const fs::path out = dir / ("out" + std::to_string(checks) + ".jpg");
        int asked = 0;
        const auto written
            = engine::writeFullResolution(out, request, [&] { return asked++ >= checks; });
        if (written) {
            EXPECT_TRUE(fs::exists(out));
            break;
        }
        EXPECT_NE(written.error().find("cancelled"), std::string::npos) << written.error();
        EXPECT_FALSE(fs::exists(out));
        ++cancelledAt;
        ASSERT_LT(checks, 100);
    }
    EXPECT_GE(cancelledAt, 4); // before the effect, the mask, the blend and the encoding
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FullResolution, TheSessionLetsTheFullPhotoGoWithItsPicture)
{
    LoadedSession s(test::phonePhoto());
    ASSERT_TRUE(s.session.fullResolutionImage());
    EXPECT_EQ(s.session.fullResolutionImage()->pixelSize(), cv::Size(1020, 1360));
    EXPECT_EQ(s.session.photoMetadata().text("Exif.Image.Model"), "iPhone 4S");

    // The same picture again (a screen setting it once more) keeps it.
    s.session.setImageWithImage(Picture(s.working.pixels().clone()));
    ASSERT_TRUE(s.session.fullResolutionImage());
    EXPECT_EQ(s.session.exportRequest()->fullImage.pixelSize(), cv::Size(1020, 1360));

    // Another picture lets it go: the export is then the session picture itself.
    const Picture other = test::noisePicture(300, 200);
    s.session.setImageWithImage(other);
    EXPECT_FALSE(s.session.fullResolutionImage());
    EXPECT_TRUE(s.session.photoMetadata().empty());
    const auto request = s.session.exportRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->fullImage.isSameAs(other));
    EXPECT_TRUE(request->automaticMask.empty());
    const auto exported = engine::renderFullResolution(*request);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->pixelSize(), cv::Size(300, 200));
}

TEST(FullResolution, AnIncompleteRequestFailsWithAReason)
{
    ExportRequest request;
    EXPECT_FALSE(engine::renderFullResolution(request));
    request.fullImage = request.workingImage = test::noisePicture(20, 10);
    EXPECT_EQ(engine::renderFullResolution(request).error(), "no effect to export");
    request.effect = engine::filters::FilterRegistry::builtIn().filterWithName("CIBoxBlur");
    request.automaticMask = cv::Mat(5, 5, CV_8U, cv::Scalar(0));
    EXPECT_FALSE(engine::renderFullResolution(request));
    request.automaticMask = cv::Mat();
    request.refineMask = [](const cv::Mat&) { return cv::Mat(3, 3, CV_8U); };
    EXPECT_FALSE(engine::renderFullResolution(request));
    request.refineMask = nullptr;
    EXPECT_TRUE(engine::renderFullResolution(request));
}
