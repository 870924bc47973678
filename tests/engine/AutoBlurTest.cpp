// The automatic blur of the session, end to end: the request, its completion on the main queue,
// the mask, the composite and its notification, and re-renders with the kept mask.
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Log.h"
#include "platform/PreferenceKeys.h"
#include "support/Fixtures.h"
#include "support/OnnxWriter.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using engine::BackgroundActionType;
using engine::Picture;
using engine::coreml::FeatureValue;
using engine::coreml::FeatureValueObservation;
using engine::coreml::MultiArray;
using engine::coreml::SegmentationResults;

namespace {

// Every log line written while it lives.
class CapturedLog {
public:
    bool contains(std::string_view part) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [tag, line] : lines_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::pair<platform::LogTag, std::string>> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<platform::LogTag, std::string>> lines_;
    platform::ScopedLogSink sink_ { [this](platform::LogTag tag, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(tag, std::string(line));
    } };
};

Picture normalized(const Picture& p)
{
    return engine::GpuOptimizedImage(engine::fixOrientation(p));
}

// Grey noise, with red raised on the left half and blue on the right: a colour arg-max model
// tells the halves apart, and a sharp half is told from a rendered one by its remaining noise.
Picture twoSidedNoise()
{
    cv::RNG rng(61);
    return test::makePicture(96, 64, [&rng](int x, int) {
        const auto n = static_cast<std::uint8_t>(rng.uniform(0, 60));
        const auto high = static_cast<std::uint8_t>(n + 160);
        return x < 48 ? cv::Vec3b(n, n, high) : cv::Vec3b(high, n, n);
    });
}

// The noise left in the green channel of a column band: high where the picture is sharp.
double noiseIn(const Picture& p, int x0, int x1)
{
    cv::Mat green;
    cv::extractChannel(p.pixels()(cv::Range(4, p.pixels().rows - 4), cv::Range(x0, x1)), green, 1);
    cv::Scalar mean, stddev;
    cv::meanStdDev(green, mean, stddev);
    return stddev[0];
}

// Small models for the two-sided picture. "redIsBackground" labels by the strongest channel
// (R = 0); "blueIsBackground" the same with red and blue swapped.
class TinyModels {
public:
    TinyModels()
    {
        test::writeOnnxModel(
            redIsBackground(), { 16, 16, { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } });
        test::writeOnnxModel(
            blueIsBackground(), { 16, 16, { { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 } } });
    }
    std::filesystem::path redIsBackground() const { return dir_ / "red_is_background.onnx"; }
    std::filesystem::path blueIsBackground() const { return dir_ / "blue_is_background.onnx"; }

private:
    test::TempDir dir_;
};

void useModel(test::SessionHarness& h, const std::filesystem::path& model)
{
    h.preferences.setObject(model.string(), platform::keys::kSegmentationModelPath);
}

constexpr float kIntensity = 10;

// The background effect of these tests. Any effect that smooths detail away will do; pixellate
// cells of 10 leave a tenth of the noise.
constexpr std::string_view kEffect = "CIPixellate";

// A session with the effect and the intensity the tests render with.
void prepare(test::SessionHarness& h, float intensity = kIntensity)
{
    h.session.setFilterWithFtlName(std::string(kEffect));
    h.preferences.setFloat(intensity, platform::keys::kBlurIntensity);
}

TEST(AutomaticBlur, RealModelMasksThePersonOfARealPhoto)
{
    ASSERT_TRUE(test::modelIsPresent());
    const auto loaded
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.jpg"));
    ASSERT_TRUE(loaded) << loaded.error();
    const auto reference
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.png"));
    ASSERT_TRUE(reference) << reference.error();

    test::SessionHarness h;
    prepare(h);
    const Picture photo = normalized(loaded.value());
    h.session.setImageWithImage(photo);
    h.session.DoImageBlurWithImage(photo);

    // Nothing happens until the queues run: the model waits on the global queue.
    EXPECT_EQ(h.session.backgroundAction(), BackgroundActionType::blur);
    EXPECT_EQ(h.dispatcher.pendingGlobal(), 1u);
    EXPECT_EQ(h.session.segmentationsInFlight(), 1);
    EXPECT_TRUE(h.posted.empty());
    EXPECT_FALSE(h.session.maskImage());

    h.dispatcher.drainAll();
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    ASSERT_FALSE(h.posted.empty());
    ASSERT_TRUE(h.session.maskImage());
    const Picture& mask = *h.session.maskImage();
    EXPECT_EQ(mask.pixelSize(), photo.pixelSize());
    EXPECT_EQ(mask.scale(), 1.0);

    // Measured: IoU 0.737 against the COCO outline of the child, which leaves out the broccoli
    // she holds up; the model keeps held objects with the person, as a blur should. Of the child
    // herself it covers 0.970.
    const cv::Mat model = test::maskBytes(mask.pixels()) >= 128;
    const cv::Mat person = test::maskBytes(reference->pixels()) >= 128;
    const double iou = test::intersectionOverUnion(mask.pixels(), reference->pixels());
    const double covered
        = cv::countNonZero(model & person) / static_cast<double>(cv::countNonZero(person));
    RecordProperty("iou", std::to_string(iou));
    RecordProperty("personCovered", std::to_string(covered));
    EXPECT_GT(iou, 0.70);
    EXPECT_GT(covered, 0.94);

    // The composite: the photo itself inside the mask, the blurred photo outside it.
    const Picture composite = h.lastPicture();
    ASSERT_EQ(composite.pixelSize(), photo.pixelSize());
    const Picture background = h.session.blurImageWithImage(photo);
    const cv::Mat grey = test::maskBytes(mask.pixels());
    const cv::Mat subject = grey == 255, rest = grey == 0;
    cv::Mat diffToPhoto, diffToBackground;
    cv::absdiff(composite.pixels(), photo.pixels(), diffToPhoto);
    cv::absdiff(composite.pixels(), background.pixels(), diffToBackground);
    EXPECT_LT(cv::mean(diffToPhoto, subject)[1], 1.5);
    EXPECT_LT(cv::mean(diffToBackground, rest)[1], 1.5);
    EXPECT_GT(cv::mean(diffToPhoto, rest)[1], 3.0); // the background really is blurred

    // Its JPEG bytes are made only when someone asks, once for every copy, and decode to the
    // composite within JPEG's error.
    EXPECT_FALSE(h.posted[0].isEncoded());
    const engine::FinalImage copy = h.posted[0];
    const std::vector<std::uint8_t>& bytes = copy.jpegBytes();
    EXPECT_TRUE(h.posted[0].isEncoded());
    EXPECT_EQ(&h.posted[0].jpegBytes(), &bytes);
    const auto decoded = engine::decodePicture(bytes);
    ASSERT_TRUE(decoded);
    cv::Mat jpegError;
    cv::absdiff(decoded.value().pixels(), composite.pixels(), jpegError);
    EXPECT_LT(cv::mean(jpegError)[1], 1.0);
}

TEST(AutomaticBlur, TwoRequestsPostInCompletionOrder)
{
    const TinyModels models;
    test::SessionHarness h;
    prepare(h);
    const Picture picture = twoSidedNoise();
    h.session.setImageWithImage(picture);
    useModel(h, models.redIsBackground());
    h.session.DoImageBlurWithImage(picture); // job 1: the left half is blurred
    useModel(h, models.blueIsBackground());
    h.session.DoImageBlurWithImage(picture); // job 2: the right half is blurred
    ASSERT_EQ(h.dispatcher.pendingGlobal(), 2u);
    EXPECT_EQ(h.session.segmentationsInFlight(), 2);

    h.dispatcher.runGlobal(1); // job 2 finishes first
    EXPECT_TRUE(h.posted.empty()); // its completion waits for the main queue
    h.dispatcher.drainMain();
    ASSERT_EQ(h.posted.size(), 1u);
    h.dispatcher.runGlobal(0);
    h.dispatcher.drainMain();
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);

    const Picture first = h.postedPicture(0), second = h.postedPicture(1);
    EXPECT_GT(noiseIn(first, 4, 40), 12.0); // job 2: left sharp
    EXPECT_LT(noiseIn(first, 56, 92), 6.0);
    EXPECT_LT(noiseIn(second, 4, 40), 6.0); // job 1: right sharp
    EXPECT_GT(noiseIn(second, 56, 92), 12.0);
    // The last to finish leaves its mask: job 1's, white on the right.
    const cv::Mat mask = test::maskBytes(h.session.maskImage()->pixels());
    EXPECT_EQ(mask.at<std::uint8_t>(32, 90), 255);
    EXPECT_EQ(mask.at<std::uint8_t>(32, 5), 0);
}

// The model file is loaded once and kept between requests; a file written over meanwhile (a
// new modification time) is loaded again for the next request.
TEST(AutomaticBlur, AModelFileWrittenOverIsLoadedAgain)
{
    const TinyModels models;
    const test::TempDir dir;
    const std::filesystem::path model = dir.path() / "model.onnx";
    test::SessionHarness h;
    prepare(h);
    const Picture picture = twoSidedNoise();
    h.session.setImageWithImage(picture);
    useModel(h, model);
    const auto segmentWith = [&](const std::filesystem::path& source, int secondsLater) {
        std::filesystem::copy_file(
            source, model, std::filesystem::copy_options::overwrite_existing);
        // File times may be coarser than the test is fast: say plainly that it is newer.
        std::filesystem::last_write_time(model,
            std::filesystem::file_time_type::clock::now() + std::chrono::seconds(secondsLater));
        h.session.DoImageBlurWithImage(picture);
        h.dispatcher.drainAll();
        return test::maskBytes(h.session.maskImage()->pixels());
    };
    EXPECT_EQ(segmentWith(models.redIsBackground(), 0).at<std::uint8_t>(32, 5), 0);
    EXPECT_EQ(segmentWith(models.blueIsBackground(), 10).at<std::uint8_t>(32, 5), 255);
    EXPECT_EQ(segmentWith(models.redIsBackground(), 20).at<std::uint8_t>(32, 5), 0);
    EXPECT_EQ(h.posted.size(), 3u);
}

// The queues the command-line tool uses: the requests run on worker threads (the kept network
// one forward pass at a time) and their completions on the thread that serves the main queue.
// The wait is for the state, not a time.
TEST(AutomaticBlur, RequestsOnWorkerThreadsCompleteOnTheLoopThread)
{
    const TinyModels models;
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher(2);
    engine::EditorManager session({ preferences, notifications, dispatcher });
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::thread::id> postedOn;
    const platform::ScopedObserver observer(notifications, engine::kGetBlurredImageNotification,
        [&postedOn](
            const platform::Notification&) { postedOn.push_back(std::this_thread::get_id()); });
    session.setFilterWithFtlName(std::string(kEffect));
    preferences.setFloat(kIntensity, platform::keys::kBlurIntensity);
    preferences.setObject(
        models.redIsBackground().string(), platform::keys::kSegmentationModelPath);
    const Picture picture = twoSidedNoise();
    session.setImageWithImage(picture);

    session.DoImageBlurWithImage(picture);
    session.DoImageBlurWithImage(picture);
    ASSERT_TRUE(dispatcher.runUntil(
        [&session] { return session.segmentationsInFlight() == 0; }, std::chrono::minutes(2)));
    EXPECT_EQ(postedOn, std::vector<std::thread::id>(2, loopThread));
    ASSERT_TRUE(session.maskImage());
    const cv::Mat mask = test::maskBytes(session.maskImage()->pixels());
    EXPECT_EQ(mask.at<std::uint8_t>(32, 90), 255);
    EXPECT_EQ(mask.at<std::uint8_t>(32, 5), 0);
}

// A failing request after a successful one: no composite is posted, the mask stays, and the
// session tells once, on the main queue, that the request ended without a result.
struct FailureCase {
    std::string name;
    std::function<void(test::SessionHarness&, const Picture& picture)> act;
    std::string logged; // a part of the line that says why
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutomaticBlurFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(AutomaticBlurFailure, PostsNothingAndKeepsTheMask)
{
    const TinyModels models;
    test::SessionHarness h;
    prepare(h);
    const Picture picture = twoSidedNoise();
    h.session.setImageWithImage(picture);
    useModel(h, models.redIsBackground());
    h.session.DoImageBlurWithImage(picture);
    h.dispatcher.drainAll();
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_TRUE(h.endedWithoutResult.empty());
    const cv::Mat maskBefore = h.session.maskImage()->pixels().clone();

    const CapturedLog log;
    GetParam().act(h, picture);
    EXPECT_TRUE(h.endedWithoutResult.empty()) << "told before the main queue ran";
    h.dispatcher.drainAll();
    EXPECT_EQ(h.posted.size(), 1u);
    ASSERT_EQ(h.endedWithoutResult.size(), 1u);
    EXPECT_FALSE(h.endedWithoutResult.front().empty());
    ASSERT_TRUE(h.session.maskImage());
    EXPECT_EQ(test::maxDifference(h.session.maskImage()->pixels(), maskBefore), 0);
    EXPECT_EQ(h.session.backgroundAction(), BackgroundActionType::blur);
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    EXPECT_TRUE(log.contains(GetParam().logged))
        << "no log line with \"" << GetParam().logged << "\"";
}

INSTANTIATE_TEST_SUITE_P(AutomaticBlur, AutomaticBlurFailure,
    ::testing::Values(FailureCase { "ModelMissing",
                          [](test::SessionHarness& h, const Picture& p) {
                              const test::TempDir empty;
                              useModel(h, empty / "DeepLabV3.onnx");
                              h.session.DoImageBlurWithImage(p);
                              EXPECT_EQ(h.dispatcher.pendingGlobal(),
                                  0u); // ended before the global queue
                          },
                          "no model file" },
        FailureCase { "ModelNotOnnx",
            [](test::SessionHarness& h, const Picture& p) {
                useModel(h, test::fixturePath("photo_1024x768.jpg"));
                h.session.DoImageBlurWithImage(p);
            },
            "not an ONNX model" },
        FailureCase { "NothingToSegment",
            [](test::SessionHarness& h, const Picture&) {
                h.session.DoImageBlurWithImage(Picture());
            },
            std::string(engine::kSegmentationErrorLog) },
        // The mask of one picture must not land on another loaded while the model ran.
        FailureCase { "PictureChangedMeanwhile",
            [](test::SessionHarness& h, const Picture& p) {
                h.session.DoImageBlurWithImage(p);
                h.session.setImageWithImage(test::noisePicture(96, 64));
            },
            "dropped" }),
    [](const auto& tested) { return tested.param.name; });

TEST(AutomaticBlur, ModelFailureWritesTheFixedLogLine)
{
    const TinyModels models;
    test::SessionHarness h;
    prepare(h);
    useModel(h, models.redIsBackground());
    h.session.setImageWithImage(twoSidedNoise());
    const CapturedLog log;
    h.session.DoImageBlurWithImage(Picture()); // no bitmap: the model cannot run
    h.dispatcher.drainAll();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, platform::LogTag::Model);
    EXPECT_EQ(
        lines[0].second, "AI Error (`performImageSegmentation`): there is no image to segment");
    EXPECT_TRUE(h.posted.empty());
}

// Completions built by hand, as the model would deliver them.
struct ResultsCase {
    std::string name;
    SegmentationResults results;
};

void PrintTo(const ResultsCase& c, std::ostream* os)
{
    *os << c.name;
}

SegmentationResults arrayResult(MultiArray array)
{
    return std::vector<FeatureValueObservation> { { FeatureValue::multiArray(std::move(array)) } };
}

// Subject on the right half of a 4 × 2 grid.
MultiArray rightHalf()
{
    return MultiArray({ 2, 4 }, std::vector<std::int32_t> { 0, 0, 1, 1, 0, 0, 1, 1 });
}

class VisionRequestDidFinish : public ::testing::TestWithParam<ResultsCase> { };

TEST_P(VisionRequestDidFinish, StopsOnResultsItCannotUse)
{
    test::SessionHarness h;
    prepare(h);
    const test::TempDir noModel;
    useModel(h, noModel / "none.onnx");
    const CapturedLog quiet;
    h.session.setImageWithImage(test::noisePicture(80, 40));
    h.session.DoImageBlurWithImage(h.session.inputImage().value()); // the action, no model
    h.session.visionRequestDidFinish(arrayResult(rightHalf()));
    ASSERT_EQ(h.posted.size(), 1u);
    const cv::Mat maskBefore = h.session.maskImage()->pixels().clone();

    h.session.visionRequestDidFinish(GetParam().results);
    EXPECT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(test::maxDifference(h.session.maskImage()->pixels(), maskBefore), 0);
}

INSTANTIATE_TEST_SUITE_P(AutomaticBlur, VisionRequestDidFinish,
    ::testing::Values(ResultsCase { "NoResults", std::nullopt },
        ResultsCase { "EmptyResults", std::vector<FeatureValueObservation> {} },
        ResultsCase { "AnImageNotAnArray",
            std::vector<FeatureValueObservation> {
                { FeatureValue::image(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(255))) } } },
        ResultsCase {
            "TwoChannels", arrayResult(MultiArray({ 2, 4, 4 }, std::vector<float>(32, 1))) },
        ResultsCase {
            "OneDimension", arrayResult(MultiArray({ 8 }, std::vector<std::int32_t>(8, 1))) }),
    [](const auto& tested) { return tested.param.name; });

TEST(AutomaticBlur, MaskIsResizedToThePictureAndOnlyBlurComposites)
{
    for (const BackgroundActionType action :
        { BackgroundActionType::none, BackgroundActionType::remove, BackgroundActionType::custom,
            BackgroundActionType::blur }) {
        SCOPED_TRACE(std::string(engine::rawValue(action)));
        test::SessionHarness h;
        prepare(h);
        // The model's mask as it is, resized: not snapped to the edges of the noise.
        h.preferences.setBool(false, platform::keys::kCleanEdges);
        const test::TempDir noModel;
        useModel(h, noModel / "none.onnx");
        const CapturedLog quiet;
        h.session.setImageWithImage(test::noisePicture(80, 40));
        h.session.performAction(h.session.inputImage().value(), action); // ends at loading
        EXPECT_EQ(h.session.backgroundAction(), action);

        h.session.visionRequestDidFinish(arrayResult(rightHalf()));
        ASSERT_TRUE(h.session.maskImage());
        EXPECT_EQ(h.session.maskImage()->pixelSize(), cv::Size(80, 40));
        EXPECT_EQ(h.session.maskImage()->scale(), 1.0);
        const cv::Mat mask = test::maskBytes(h.session.maskImage()->pixels());
        EXPECT_EQ(mask.at<std::uint8_t>(20, 2), 0);
        EXPECT_EQ(mask.at<std::uint8_t>(20, 77), 255);
        // The edge between the halves is a grey ramp from the resampling.
        EXPECT_GT(mask.at<std::uint8_t>(20, 40), 0);
        EXPECT_LT(mask.at<std::uint8_t>(20, 39), 255);
        EXPECT_EQ(h.posted.size(), action == BackgroundActionType::blur ? 1u : 0u);
    }
}

TEST(AutomaticBlur, MaskFollowsTheSessionPicturesOrientation)
{
    test::SessionHarness h;
    prepare(h);
    // Stored 20 wide and 40 tall, turned a quarter clockwise to be seen: 40 × 20 points.
    const Picture sideways = test::makePicture(
        20, 40, [](int, int y) { return cv::Vec3b(0, static_cast<std::uint8_t>(y * 6), 0); }, 1.0,
        engine::Orientation::right);
    h.session.setImageWithImage(sideways);
    const test::TempDir noModel;
    useModel(h, noModel / "none.onnx");
    const CapturedLog quiet;
    h.session.DoImageBlurWithImage(sideways);

    // The model saw the stored bitmap: subject in its top half.
    h.session.visionRequestDidFinish(
        arrayResult(MultiArray({ 2, 1 }, std::vector<std::int32_t> { 1, 0 })));
    ASSERT_TRUE(h.session.maskImage());
    const Picture& mask = *h.session.maskImage();
    EXPECT_EQ(mask.pixelSize(), cv::Size(40, 20));
    EXPECT_EQ(mask.orientation(), engine::Orientation::up);
    // Seen upright, the stored top is on the right.
    const cv::Mat grey = test::maskBytes(mask.pixels());
    EXPECT_EQ(grey.at<std::uint8_t>(10, 38), 255);
    EXPECT_EQ(grey.at<std::uint8_t>(10, 1), 0);
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(h.postedPicture(0).pixelSize(), cv::Size(40, 20));
}

struct CompositeCase {
    std::string name;
    std::function<cv::Mat(cv::Size)> mask;
    bool photoOnLeft;
    bool photoOnRight;
};

void PrintTo(const CompositeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlurBackground : public ::testing::TestWithParam<CompositeCase> { };

TEST_P(BlurBackground, PutsThePhotoWhereTheMaskIsWhite)
{
    test::SessionHarness h;
    prepare(h);
    const Picture photo = test::photo1024x768();
    h.session.setImageWithImage(photo);
    const Picture background = h.session.blurImageWithImage(photo);

    h.session.blurBackgroundWithImage(Picture(GetParam().mask(photo.pixelSize())));
    ASSERT_EQ(h.posted.size(), 1u);
    const Picture composite = h.postedPicture(0);
    ASSERT_EQ(composite.pixelSize(), photo.pixelSize());
    // Away from the middle, each half is the photo or its background within JPEG noise.
    for (const auto& [range, isPhoto] : { std::pair { cv::Range(0, 500), GetParam().photoOnLeft },
             std::pair { cv::Range(524, 1024), GetParam().photoOnRight } }) {
        const Picture& expected = isPhoto ? photo : background;
        const Picture& other = isPhoto ? background : photo;
        const cv::Mat got = composite.pixels().colRange(range);
        EXPECT_LT(test::meanDifference(got, expected.pixels().colRange(range)), 1.0);
        EXPECT_GT(test::meanDifference(got, other.pixels().colRange(range)), 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AutomaticBlur, BlurBackground,
    ::testing::Values(
        CompositeCase { "AllWhiteGivesThePhoto",
            [](cv::Size s) { return cv::Mat(s, CV_8UC4, cv::Scalar::all(255)); }, true, true },
        CompositeCase { "AllBlackGivesTheBackground",
            [](cv::Size s) { return cv::Mat(s, CV_8UC4, cv::Scalar(0, 0, 0, 255)); }, false,
            false },
        CompositeCase { "LeftWhite",
            [](cv::Size s) {
                cv::Mat m(s, CV_8UC4, cv::Scalar(0, 0, 0, 255));
                m.colRange(0, s.width / 2).setTo(cv::Scalar::all(255));
                return m;
            },
            true, false }),
    [](const auto& tested) { return tested.param.name; });

TEST(BlurWithImage, RerendersWithTheKeptMaskWithoutSegmenting)
{
    const TinyModels models;
    test::SessionHarness h;
    prepare(h, 5);
    const Picture picture = twoSidedNoise();
    h.session.setImageWithImage(picture);
    useModel(h, models.redIsBackground());
    h.session.DoImageBlurWithImage(picture);
    h.dispatcher.drainAll();
    ASSERT_EQ(h.posted.size(), 1u);
    const cv::Mat mask = h.session.maskImage()->pixels().clone();

    h.preferences.setFloat(20, platform::keys::kBlurIntensity);
    h.session.blurWithImage_(Picture());
    EXPECT_EQ(h.dispatcher.pendingGlobal(), 0u);
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_LT(noiseIn(h.postedPicture(1), 4, 40), noiseIn(h.postedPicture(0), 4, 40)); // more blur
    EXPECT_GT(noiseIn(h.postedPicture(1), 56, 92), 12.0); // subject still sharp

    // The same as compositing with that mask by hand, byte for byte.
    h.session.blurBackgroundWithImage(Picture(mask));
    ASSERT_EQ(h.posted.size(), 3u);
    EXPECT_EQ(test::maxDifference(h.postedPicture(2).pixels(), h.postedPicture(1).pixels()), 0);

    h.session.setFilterWithFtlName("CICrystallize");
    h.session.blurWithImage_(picture);
    ASSERT_EQ(h.posted.size(), 4u);
    EXPECT_GT(test::maxDifference(h.postedPicture(3).pixels(), h.postedPicture(1).pixels()), 0);
    EXPECT_EQ(test::maxDifference(h.session.maskImage()->pixels(), mask), 0);
}

TEST(BlurWithImage, NeedsAMaskOfTheCurrentPicture)
{
    const TinyModels models;
    test::SessionHarness h;
    prepare(h);
    const CapturedLog quiet;
    const Picture picture = twoSidedNoise();
    h.session.setImageWithImage(picture);
    h.session.blurWithImage_(picture); // no mask yet
    EXPECT_TRUE(h.posted.empty());

    useModel(h, models.redIsBackground());
    h.session.DoImageBlurWithImage(picture);
    h.dispatcher.drainAll();
    ASSERT_EQ(h.posted.size(), 1u);

    // Another picture keeps the old mask, which is not its own.
    h.session.setImageWithImage(test::noisePicture(96, 64));
    h.session.blurWithImage_(picture);
    EXPECT_EQ(h.posted.size(), 1u);
    EXPECT_TRUE(h.session.maskImage());

    // The same picture again, as the editor loads it before each request: the mask is its own.
    h.session.setImageWithImage(Picture(picture.pixels().clone()));
    h.session.blurWithImage_(picture);
    EXPECT_EQ(h.posted.size(), 2u);
}

} // namespace
