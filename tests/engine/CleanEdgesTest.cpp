// Clean subject edges: the background behind the sharp subject rendered from background pixels
// alone. On drawn pictures, no colour of the subject reaches the background; on real photos with
// their reference masks, no glow around the subject, and switched off the composite is the whole
// picture rendered behind the subject through the model's resized mask, as it always was.
#include "engine/CleanEdges.h"

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectRendering.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/coreml/CoreML+Extensions.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/SegmentationRequest.h"
#include "platform/PreferenceKeys.h"
#include "support/Fixtures.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <optional>

using engine::Picture;

namespace {

// A white disc (the subject) on dark noise, and its mask with a soft edge of a few pixels.
struct DrawnSubject {
    Picture photo;
    cv::Mat subject; // 8-bit gray
    cv::Mat background; // where the mask is 0
};

DrawnSubject drawnSubject()
{
    const cv::Point centre(80, 60);
    const int radius = 30;
    cv::RNG rng(7);
    DrawnSubject d;
    d.photo = test::makePicture(160, 120, [&](int x, int y) {
        if (std::hypot(x - centre.x, y - centre.y) <= radius)
            return cv::Vec3b(255, 255, 255);
        const auto n = static_cast<std::uint8_t>(rng.uniform(0, 40));
        return cv::Vec3b(n, static_cast<std::uint8_t>(n / 2), static_cast<std::uint8_t>(n + 20));
    });
    d.subject = cv::Mat(d.photo.pixelSize(), CV_8U, cv::Scalar(0));
    cv::circle(d.subject, centre, radius + 1, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(d.subject, d.subject, cv::Size(), 1.0);
    d.background = d.subject == 0;
    return d;
}

TEST(CleanEdges, NoColourOfTheSubjectReachesTheBackground)
{
    const DrawnSubject d = drawnSubject();
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    // The blurs average the background alone; the others render a picture whose subject was
    // filled in from the background around it. Large sizes reach far across the subject.
    for (const auto& [effect, size] :
        { std::pair { "CIGaussianBlur", 12.0 }, { "CIZoomBlur", 40.0 }, { "CIDiscBlur", 20.0 },
            { "CIPixellate", 24.0 }, { "CICrystallize", 20.0 } }) {
        SCOPED_TRACE(effect);
        auto filter = registry.filterWithName(effect);
        ASSERT_TRUE(filter);
        const auto* spec = engine::effectSpec(effect);
        filter->setValue(size, spec->intensityKey);
        const auto clean = engine::renderBackgroundOnBitmap(d.photo.pixels(), d.subject, *filter);
        const auto whole = engine::renderEffectOnBitmap(d.photo.pixels(), *filter);
        ASSERT_TRUE(clean && whole);
        EXPECT_EQ(clean->size(), d.photo.pixelSize());
        // The background's brightest green is 20; the subject's white spreads far above it.
        double cleanMost = 0, wholeMost = 0;
        cv::Mat green;
        cv::extractChannel(clean.value(), green, 1);
        cv::minMaxLoc(green, nullptr, &cleanMost, nullptr, nullptr, d.background);
        cv::extractChannel(whole.value(), green, 1);
        cv::minMaxLoc(green, nullptr, &wholeMost, nullptr, nullptr, d.background);
        EXPECT_LE(cleanMost, 24.0);
        EXPECT_GT(wholeMost, 60.0);
    }
}

// A translucent picture of one colour stays that colour and that alpha: the background's mean is
// taken of premultiplied pixels and divided by the weight alone, not by the weighted alpha.
TEST(CleanEdges, ATranslucentPictureKeepsItsColourAndAlpha)
{
    const cv::Vec4b pixel(40, 80, 120, 160); // premultiplied
    const cv::Mat picture(120, 160, CV_8UC4, cv::Scalar(pixel[0], pixel[1], pixel[2], pixel[3]));
    const DrawnSubject d = drawnSubject();
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    for (const auto& [effect, size] :
        { std::pair { "CIGaussianBlur", 8.0 }, { "CIPixellate", 12.0 } }) {
        SCOPED_TRACE(effect);
        auto filter = registry.filterWithName(effect);
        ASSERT_TRUE(filter);
        filter->setValue(size, engine::effectSpec(effect)->intensityKey);
        const auto clean = engine::renderBackgroundOnBitmap(picture, d.subject, *filter);
        ASSERT_TRUE(clean);
        EXPECT_LE(test::maxDifference(clean.value(), picture), 2.0);
    }
}

// A real photo and the outline of its people, as COCO labels them.
struct LabelledPhoto {
    Picture photo;
    cv::Mat reference;
};

LabelledPhoto labelledPhoto(const std::string& name)
{
    const auto loaded = engine::loadPicture(test::fixturePath("segmentation/" + name + ".jpg"));
    const auto reference = engine::loadPicture(test::fixturePath("segmentation/" + name + ".png"));
    if (!loaded || !reference)
        throw std::runtime_error("missing fixture segmentation/" + name);
    return { engine::GpuOptimizedImage(engine::fixOrientation(loaded.value())),
        test::maskBytes(reference->pixels()) };
}

// The automatic blur of the photo with the effect, the preference "CleanEdges" written as given
// (never written for nothing): the request's final composite.
Picture automaticBlur(test::SessionHarness& h, const Picture& photo, std::string_view effect,
    float intensity, std::optional<bool> cleanEdges)
{
    if (cleanEdges)
        h.preferences.setBool(*cleanEdges, platform::keys::kCleanEdges);
    h.preferences.setFloat(intensity, platform::keys::kBlurIntensity);
    h.session.setFilterWithFtlName(std::string(effect));
    h.session.setImageWithImage(photo);
    h.session.DoImageBlurWithImage(photo);
    h.dispatcher.drainAll();
    if (h.posted.empty())
        throw std::runtime_error("the automatic blur posted no composite");
    return h.lastPicture();
}

// The composite made as it always was: the model's mask resized to the picture, the whole
// picture rendered with the session's effect, the one blended over the other.
Picture wholePictureComposite(const test::SessionHarness& h, const Picture& photo)
{
    auto model = engine::coreml::DeepLabV3::load(test::modelPath());
    if (!model)
        throw std::runtime_error(model.error());
    engine::coreml::SegmentationRequest request(std::move(model).value(), nullptr);
    request.setImageCropAndScaleOption(engine::coreml::ImageCropAndScaleOption::scaleFill);
    if (!engine::coreml::ImageRequestHandler(photo.pixels()).performRequests(request))
        throw std::runtime_error("the model did not run");
    const auto labels = request.results()->front().featureValue.multiArrayValue();
    const auto mask = engine::resized(
        *engine::coreml::buildImage(*labels, photo.orientation()), photo.size(), 1.0);
    return engine::compositeWithMask(photo, mask.value(), h.session.blurImageWithImage(photo))
        .value();
}

struct Render {
    const char* effect;
    float intensity;
};

class CleanEdgesOnAPhoto : public ::testing::TestWithParam<const char*> { };

TEST_P(CleanEdgesOnAPhoto, LeaveNoGlowAndOffGivesTheWholePictureComposite)
{
    ASSERT_TRUE(test::modelIsPresent());
    const LabelledPhoto p = labelledPhoto(GetParam());
    for (const Render& r : { Render { "CIGaussianBlur", 5 }, Render { "CIZoomBlur", 5 } }) {
        SCOPED_TRACE(r.effect);
        test::SessionHarness on, off, unset;
        const Picture clean = automaticBlur(on, p.photo, r.effect, r.intensity, true);
        const Picture whole = automaticBlur(off, p.photo, r.effect, r.intensity, false);
        const double cleanHalo = test::haloRatio(p.photo.pixels(), clean.pixels(), p.reference);
        const double wholeHalo = test::haloRatio(p.photo.pixels(), whole.pixels(), p.reference);
        RecordProperty(std::string(r.effect) + "Halo", std::to_string(cleanHalo));
        EXPECT_LE(cleanHalo, 1.05);
        EXPECT_LT(cleanHalo, wholeHalo - 0.1);
        // The person model's subject, posted first, composited as it always was.
        EXPECT_EQ(test::maxDifference(
                      off.postedPicture(0).pixels(), wholePictureComposite(off, p.photo).pixels()),
            0.0);
        // Never set, the preference is on.
        EXPECT_EQ(test::maxDifference(
                      automaticBlur(unset, p.photo, r.effect, r.intensity, std::nullopt).pixels(),
                      clean.pixels()),
            0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CleanEdges, CleanEdgesOnAPhoto, ::testing::Values("coco_000000000370", "coco_000000000790"));

} // namespace
