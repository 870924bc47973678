#include "engine/coreml/DeepLabV3.h"

#include "engine/coreml/KeptModel.h"
#include "engine/coreml/OnnxModel.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#ifndef MISTLENS_MODEL_PATH
#error "MISTLENS_MODEL_PATH must name the bundled segmentation model"
#endif
#ifndef MISTLENS_INSTALLED_MODEL
#error "MISTLENS_INSTALLED_MODEL must name the model's place under the installation prefix"
#endif

namespace engine::coreml {
namespace {

    // The model's output as a 2-D array: the probability map of a one-channel model, the
    // arg-max label of each pixel for a model of several classes (ties go to the lower label).
    Result<MultiArray> outputArray(const cv::Mat& out)
    {
        int channels = 0, rows = 0, cols = 0;
        if (out.dims == 4 && out.size[0] == 1) {
            channels = out.size[1];
            rows = out.size[2];
            cols = out.size[3];
        } else if (out.dims == 3) {
            channels = out.size[0];
            rows = out.size[1];
            cols = out.size[2];
        } else if (out.dims == 2) {
            channels = 1;
            rows = out.size[0];
            cols = out.size[1];
        }
        if (channels < 1 || rows < 1 || cols < 1 || out.depth() != CV_32F || !out.isContinuous()) {
            std::string shape;
            for (int i = 0; i < out.dims; ++i)
                shape += (i ? "x" : "") + std::to_string(out.size[i]);
            return Result<MultiArray>::failure(
                "the model gave an output of shape " + shape + "; 1xCxHxW float was expected");
        }
        const std::size_t plane = static_cast<std::size_t>(rows) * cols;
        const float* data = out.ptr<float>();
        if (channels == 1)
            return MultiArray({ rows, cols }, std::vector<float>(data, data + plane));

        std::vector<std::int32_t> labels(plane, 0);
        std::vector<float> best(data, data + plane);
        for (int c = 1; c < channels; ++c) {
            const float* scores = data + plane * c;
            for (std::size_t i = 0; i < plane; ++i)
                if (scores[i] > best[i]) {
                    best[i] = scores[i];
                    labels[i] = c;
                }
        }
        return MultiArray({ rows, cols }, std::move(labels));
    }

} // namespace

struct DeepLabV3::Impl {
    cv::dnn::Net net;
    std::string inputName;
    std::string outputName;
    cv::Size inputSize;
    std::mutex running; // a network runs one forward pass at a time
};

DeepLabV3::DeepLabV3(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}
DeepLabV3::DeepLabV3(const DeepLabV3&) = default;
DeepLabV3& DeepLabV3::operator=(const DeepLabV3&) = default;
DeepLabV3::DeepLabV3(DeepLabV3&&) noexcept = default;
DeepLabV3& DeepLabV3::operator=(DeepLabV3&&) noexcept = default;
DeepLabV3::~DeepLabV3() = default;

std::filesystem::path DeepLabV3::bundledModelURL()
{
    // An installed program lives in PREFIX/bin with its model under PREFIX; a program run from
    // the build folder uses the model setup converted in the source tree.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = program.parent_path().parent_path() / MISTLENS_INSTALLED_MODEL;
        if (std::filesystem::is_regular_file(installed, error))
            return installed;
    }
    return MISTLENS_MODEL_PATH;
}

std::filesystem::path DeepLabV3::modelURL(const platform::Preferences& preferences)
{
    const std::string chosen = preferences.stringForKey(platform::keys::kSegmentationModelPath);
    return chosen.empty() ? bundledModelURL() : std::filesystem::path(chosen);
}

Result<DeepLabV3> DeepLabV3::load(const std::filesystem::path& modelFile)
{
    auto loaded = loadOnnxImageModel(modelFile);
    if (!loaded)
        return Result<DeepLabV3>::failure(loaded.error());
    auto impl = std::make_shared<Impl>();
    impl->net = loaded->net;
    impl->inputName = loaded->inputName;
    impl->inputSize = loaded->inputSize;
    impl->outputName = loaded->outputNames.front();
    return DeepLabV3(std::move(impl));
}

Result<DeepLabV3> DeepLabV3::loadKept(const std::filesystem::path& modelFile)
{
    return loadKeptModel<DeepLabV3>(modelFile, &DeepLabV3::load);
}

cv::Size DeepLabV3::inputSize() const
{
    return impl_->inputSize;
}

const std::string& DeepLabV3::outputName() const
{
    return impl_->outputName;
}

Result<DeepLabV3Output> DeepLabV3::prediction(const DeepLabV3Input& input)
{
    using R = Result<DeepLabV3Output>;
    const cv::Mat& image = input.image();
    if (image.type() != CV_8UC4 || image.size() != impl_->inputSize)
        return R::failure("the model's input must be an 8-bit BGRA image of "
            + std::to_string(impl_->inputSize.width) + "x"
            + std::to_string(impl_->inputSize.height));
    try {
        // NCHW, RGB in 0…1: the order and range the model was trained on.
        cv::Mat rgb;
        cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(),
            /*swapRB=*/false, /*crop=*/false, CV_32F);
        cv::Mat out;
        {
            const std::lock_guard turn(impl_->running);
            impl_->net.setInput(blob, impl_->inputName);
            // The network hands out its own output buffer, which the next caller's pass
            // overwrites: the copy is this caller's.
            out = impl_->net.forward(impl_->outputName).clone();
        }
        auto array = outputArray(out);
        if (!array)
            return R::failure(array.error());
        std::map<std::string, FeatureValue, std::less<>> features;
        features.emplace(impl_->outputName, FeatureValue::multiArray(std::move(array).value()));
        return DeepLabV3Output(std::make_shared<DictionaryFeatureProvider>(std::move(features)));
    } catch (const std::exception& e) {
        return R::failure("the model failed: " + oneLine(e));
    }
}

} // namespace engine::coreml
