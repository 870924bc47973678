// The segmentation model wrapper and the request that runs it: the real model on a real photo,
// and small convolution models whose labels are known in advance.
#include "engine/coreml/DeepLabV3.h"

#include "engine/ImageFile.h"
#include "engine/coreml/SegmentationRequest.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"
#include "support/OnnxWriter.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using engine::coreml::DeepLabV3;
using engine::coreml::ImageCropAndScaleOption;
using engine::coreml::ImageRequestHandler;
using engine::coreml::MultiArray;
using engine::coreml::MultiArrayDataType;
using engine::coreml::SegmentationRequest;

namespace {

// One row of weights per output channel, one weight per input channel in the order R, G, B. Each
// score is then the colour channel itself, and the label is the strongest one: 0 for red, 1 for
// green, 2 for blue.
const std::vector<std::vector<float>> kIdentity { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };

// Throws instead of asserting, because GoogleTest's ASSERT macros can't be used in a function that
// returns a value. The exception fails the test and carries the load error.
DeepLabV3 loadOrDie(const std::filesystem::path& path)
{
    auto model = DeepLabV3::load(path);
    if (!model)
        throw std::runtime_error(model.error());
    return std::move(model).value();
}

// The one multi-array a performed request holds.
const MultiArray& onlyArray(const SegmentationRequest& request)
{
    // The array belongs to the request's results, so callers keep the request alive while they
    // read from the reference returned.
    if (!request.results() || request.results()->size() != 1)
        throw std::runtime_error("expected one result");
    const MultiArray* array = request.results()->front().featureValue.multiArrayValue();
    if (!array)
        throw std::runtime_error("the result is not a multi-array");
    return *array;
}

// Reads row y, column x through the strides, which count elements and not bytes. The cast is
// unchecked: T must match the array's dataType(), which the tests check first.
template <class T> T element(const MultiArray& a, int y, int x)
{
    return static_cast<const T*>(a.dataPointer())[y * a.strides()[0] + x * a.strides()[1]];
}

// Thirds of red, green and blue, left to right (BGR colours).
engine::Picture threeBands(int width, int height)
{
    // The thirds use integer division. At width 90 red covers columns 0 to 29, green 30 to 59 and
    // blue 60 to 89.
    return test::makePicture(width, height, [width](int x, int) {
        if (x < width / 3)
            return cv::Vec3b(0, 0, 255);
        if (x < 2 * width / 3)
            return cv::Vec3b(0, 255, 0);
        return cv::Vec3b(255, 0, 0);
    });
}

TEST(DeepLabV3, RealModelGivesAProbabilityMapOfItsInputSize)
{
    ASSERT_TRUE(test::modelIsPresent());
    DeepLabV3 model = loadOrDie(test::modelPath());
    // Checked before the request is made, because the model is moved into it and must not be used
    // afterwards.
    ASSERT_EQ(model.inputSize(), cv::Size(256, 256));

    const auto photo = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.jpg"));
    ASSERT_TRUE(photo) << photo.error();
    SegmentationRequest request(std::move(model), nullptr);
    request.setImageCropAndScaleOption(ImageCropAndScaleOption::scaleFill);
    // The results are read as soon as this returns; with no completion handler given, the request
    // itself is where they are found.
    ASSERT_TRUE(ImageRequestHandler(photo->pixels()).performRequests(request));

    const MultiArray& map = onlyArray(request);
    EXPECT_EQ(map.dataType(), MultiArrayDataType::float32);
    ASSERT_EQ(map.shape(), (std::vector<std::int64_t> { 256, 256 }));
    // A view over the array's memory, without a copy, so the request must outlive it. The
    // const_cast is there because the cv::Mat constructor takes a plain void*; the values are only
    // read.
    const cv::Mat values(256, 256, CV_32F, const_cast<void*>(map.dataPointer()));
    double lo = 0, hi = 0;
    cv::minMaxLoc(values, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    // A close portrait: both subject and background are plainly there.
    EXPECT_GT(cv::countNonZero(values > 0.9), 256 * 256 / 5);
    // A fifth of the map is 13107 of its 65536 elements; at least that many must be clearly
    // subject and as many clearly background.
    EXPECT_GT(cv::countNonZero(values < 0.1), 256 * 256 / 5);
}

TEST(DeepLabV3, SeveralClassesBecomeArgMaxLabels)
{
    // Declared first and so destroyed last, after the request and the model that was loaded from a
    // file in the folder.
    const test::TempDir dir;
    // A model that is not square, so rows and columns cannot be confused.
    test::writeOnnxModel(dir / "rgb.onnx", { 24, 40, kIdentity });
    SegmentationRequest request(loadOrDie(dir / "rgb.onnx"), nullptr);
    request.setImageCropAndScaleOption(ImageCropAndScaleOption::scaleFill);
    ASSERT_TRUE(ImageRequestHandler(threeBands(90, 30).pixels()).performRequests(request));

    const MultiArray& labels = onlyArray(request);
    EXPECT_EQ(labels.dataType(), MultiArrayDataType::int32);
    // Rows come first: 24 is the height given to the model and 40 its width.
    ASSERT_EQ(labels.shape(), (std::vector<std::int64_t> { 24, 40 }));
    for (int y : { 0, 12, 23 }) {
        // The 90 columns are squeezed into 40, so the bands change near columns 13.3 and 26.7.
        // Columns 5, 20 and 35 lie well inside them, away from pixels that the scaling mixes.
        EXPECT_EQ(element<std::int32_t>(labels, y, 5), 0); // red: label 0, background
        EXPECT_EQ(element<std::int32_t>(labels, y, 20), 1);
        EXPECT_EQ(element<std::int32_t>(labels, y, 35), 2);
    }
}

TEST(DeepLabV3, OneChannelGivesItsMapUnchanged)
{
    const test::TempDir dir;
    // A single row of weights gives a model with one output channel, equal to the green input.
    test::writeOnnxModel(dir / "green.onnx", { 16, 16, { { 0, 1, 0 } } });
    // The crop option keeps its default. The picture is of one colour and the element read lies
    // near the middle, where filling, cropping and fitting all give the same value.
    SegmentationRequest request(loadOrDie(dir / "green.onnx"), nullptr);
    ASSERT_TRUE(ImageRequestHandler(test::solidPicture(50, 30, { 10, 200, 30 }).pixels())
                    .performRequests(request));

    const MultiArray& map = onlyArray(request);
    // With one channel there is no arg max to take: the map stays float32, where several channels
    // give int32 labels.
    EXPECT_EQ(map.dataType(), MultiArrayDataType::float32);
    ASSERT_EQ(map.shape(), (std::vector<std::int64_t> { 16, 16 }));
    // RGB in 0…1: the green byte ÷ 255.
    EXPECT_NEAR(element<float>(map, 7, 9), 200.0 / 255.0, 1e-5);
}

struct CropCase {
    std::string name;
    ImageCropAndScaleOption option;
    std::vector<std::int32_t> middleRow; // labels at columns 1, 12, 22 of row 12
    // The label at row 0, column 0. It lies inside the picture for the fill and the crop, but in
    // the black bar for the fit.
    std::int32_t topLeft;
};

void PrintTo(const CropCase& c, std::ostream* os)
{
    *os << c.name;
}

class CropAndScale : public ::testing::TestWithParam<CropCase> { };

TEST_P(CropAndScale, BringsTheBitmapToTheModelAsAsked)
{
    const test::TempDir dir;
    test::writeOnnxModel(dir / "rgb.onnx", { 24, 24, kIdentity });
    SegmentationRequest request(loadOrDie(dir / "rgb.onnx"), nullptr);
    request.setImageCropAndScaleOption(GetParam().option);
    ASSERT_TRUE(ImageRequestHandler(threeBands(90, 30).pixels()).performRequests(request));
    const MultiArray& labels = onlyArray(request);
    // Filling squeezes the 90 columns into 24, with band edges at 8 and 16, so columns 1, 12 and
    // 22 are red, green and blue.
    const std::vector<std::int32_t> row { element<std::int32_t>(labels, 12, 1),
        element<std::int32_t>(labels, 12, 12), element<std::int32_t>(labels, 12, 22) };
    EXPECT_EQ(row, GetParam().middleRow);
    EXPECT_EQ(element<std::int32_t>(labels, 0, 0), GetParam().topLeft);
}

// The centre crop takes the 30 × 30 square at columns 30 to 59, exactly the green band. The fit
// scales 90 × 30 to 24 × 8, which covers rows 8 to 15, so row 12 still crosses the three bands.
INSTANTIATE_TEST_SUITE_P(SegmentationRequest, CropAndScale,
    ::testing::Values(
        // The whole 3:1 picture squeezed into the square: all three bands.
        CropCase { "ScaleFill", ImageCropAndScaleOption::scaleFill, { 0, 1, 2 }, 0 },
        // The middle square only: green everywhere.
        CropCase { "CenterCrop", ImageCropAndScaleOption::centerCrop, { 1, 1, 1 }, 1 },
        // Letterboxed: bands in the middle rows, black (a tie, label 0) above and below.
        CropCase { "ScaleFit", ImageCropAndScaleOption::scaleFit, { 0, 1, 2 }, 0 }),
    [](const auto& tested) { return tested.param.name; });

TEST(SegmentationRequest, FailureStillCompletesWithoutResults)
{
    const test::TempDir dir;
    test::writeOnnxModel(dir / "rgb.onnx", { 8, 8, kIdentity });
    // No bitmap at all, and a bitmap in a layout pictures never have.
    for (const cv::Mat& bitmap : { cv::Mat(), cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)) }) {
        // Fresh for each bitmap. The handler writes to these by reference, so they are declared
        // before the request and outlive it.
        int completions = 0;
        std::string seen;
        SegmentationRequest request(
            loadOrDie(dir / "rgb.onnx"), [&](SegmentationRequest& r, std::string_view error) {
                ++completions;
                seen = error;
                // The optional itself must be empty, which is different from a list holding no
                // results.
                EXPECT_FALSE(r.results().has_value());
            });
        const auto performed = ImageRequestHandler(bitmap).performRequests(request);
        EXPECT_FALSE(performed);
        EXPECT_FALSE(performed.error().empty());
        // The caller and the handler must get the same message, and the handler must run exactly
        // once even though the request failed.
        EXPECT_EQ(seen, performed.error());
        EXPECT_EQ(completions, 1);
    }
}

TEST(DeepLabV3, FeaturesByNameAndTheInputSize)
{
    const test::TempDir dir;
    test::writeOnnxModel(dir / "rgb.onnx", { 8, 8, kIdentity });
    DeepLabV3 model = loadOrDie(dir / "rgb.onnx");
    // A matrix of 8 rows and 9 columns. prediction() is expected to refuse an image that isn't of
    // the model's size, and to name the size it needs.
    const auto output = model.prediction(
        engine::coreml::DeepLabV3Input(cv::Mat(8, 9, CV_8UC4, cv::Scalar::all(0))));
    ASSERT_FALSE(output);
    EXPECT_NE(output.error().find("8x8"), std::string::npos) << output.error();

    const engine::coreml::DeepLabV3Input input(cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(9)));
    EXPECT_EQ(input.featureNames(), std::vector<std::string> { "image" });
    ASSERT_TRUE(input.featureValueForName("image").has_value());
    // Equal data pointers show that the feature value shares the input's pixels and makes no copy.
    EXPECT_EQ(input.featureValueForName("image")->imageBufferValue()->data, input.image().data);
    EXPECT_FALSE(input.featureValueForName("scores").has_value());

    const auto good = model.prediction(input);
    ASSERT_TRUE(good) << good.error();
    // The input answers only to "image" and the output only to "scores"; asking one for the
    // other's name gives an empty optional.
    EXPECT_EQ(good->featureNames(), std::vector<std::string> { "scores" });
    EXPECT_NE(good->featureValueForName("scores")->multiArrayValue(), nullptr);
    EXPECT_FALSE(good->featureValueForName("image").has_value());
}

struct LoadFailure {
    std::string name;
    // A function rather than a path, because the temporary folder exists only once the test runs.
    // It writes the file the case needs, if any, and returns the path to load.
    std::function<std::filesystem::path(const test::TempDir&)> make;
    std::string reason; // a part of the message
};

void PrintTo(const LoadFailure& c, std::ostream* os)
{
    *os << c.name;
}

class DeepLabV3Load : public ::testing::TestWithParam<LoadFailure> { };

TEST_P(DeepLabV3Load, FailsWithAReason)
{
    // Each case gets its own folder, which stays in scope until the load has been checked.
    const test::TempDir dir;
    const auto path = GetParam().make(dir);
    const auto model = DeepLabV3::load(path);
    ASSERT_FALSE(model);
    // Only a part of the message is compared, so the rest of its wording may change; the line
    // below requires the message to stay on one line.
    EXPECT_NE(model.error().find(GetParam().reason), std::string::npos) << model.error();
    EXPECT_EQ(model.error().find('\n'), std::string::npos) << model.error();
}

// The shapes in the reasons are batch, channels, height and width, with a question mark for a size
// the model leaves open.
INSTANTIATE_TEST_SUITE_P(Model, DeepLabV3Load,
    ::testing::Values(LoadFailure { "Missing",
                          [](const test::TempDir& d) { return d / "none.onnx"; }, "no model file" },
        LoadFailure { "AFolder", [](const test::TempDir& d) { return d.path(); }, "no model file" },
        LoadFailure { "APhoto",
            [](const test::TempDir&) { return test::fixturePath("photo_1024x768.jpg"); },
            "not an ONNX model" },
        LoadFailure { "GrayInput",
            [](const test::TempDir& d) {
                // Each of the two outputs has a single weight, so the model takes one input
                // channel and its input is 1x1x8x8.
                test::writeOnnxModel(d / "gray.onnx", { 8, 8, { { 1 }, { 2 } } });
                return d / "gray.onnx";
            },
            "1x1x8x8" },
        LoadFailure { "OpenSize",
            [](const test::TempDir& d) {
                // The last value leaves the height and width of the input open, so there is no
                // fixed size to bring a bitmap to, and the load must fail.
                test::writeOnnxModel(d / "open.onnx", { 8, 8, kIdentity, true });
                return d / "open.onnx";
            },
            "1x3x?x?" },
        LoadFailure { "Truncated",
            [](const test::TempDir& d) {
                auto bytes = test::onnxModel({ 8, 8, kIdentity });
                // Half of a valid model: the file begins correctly and then breaks off.
                bytes.resize(bytes.size() / 2);
                // The stream is a temporary, destroyed at the end of the statement, so the file is
                // flushed and closed before its path is returned. Binary mode keeps the bytes from
                // being translated as text.
                std::ofstream(d / "cut.onnx", std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
                return d / "cut.onnx";
            },
            "not an ONNX model" }),
    [](const auto& tested) { return tested.param.name; });

TEST(DeepLabV3, ModelFileComesFromThePreferenceOrTheBundle)
{
    platform::InMemoryPreferences preferences;
    // Nothing has been stored yet, so this is the path used by default.
    EXPECT_EQ(DeepLabV3::modelURL(preferences), test::modelPath());
    // The test creates no such file: modelURL() is expected to give the stored path back as
    // written, and a missing file is a matter for load().
    preferences.setObject(
        std::string("/models/other.onnx"), platform::keys::kSegmentationModelPath);
    EXPECT_EQ(DeepLabV3::modelURL(preferences), std::filesystem::path("/models/other.onnx"));
    // An empty string counts as no preference and leads back to the default path, not to an empty
    // one.
    preferences.setObject(std::string(), platform::keys::kSegmentationModelPath);
    EXPECT_EQ(DeepLabV3::modelURL(preferences), test::modelPath());
}

} // namespace
