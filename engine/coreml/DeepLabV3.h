#pragma once

#include "engine/Result.h"
#include "engine/coreml/FeatureProvider.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Preferences;
} // namespace platform

/// The segmentation model and its input and output. The model is an ONNX file run with
/// OpenCV's dnn module; its contract:
///
/// - input: one tensor 1 × 3 × H × W (N, C, H, W) with fixed H and W, RGB in 0…1;
/// - output: 1 × C × H' × W'. One channel is a subject probability map in 0…1, delivered as it
///   is (float32); several channels are class scores, reduced by arg-max to a label map (int32)
///   in which 0 is background and every other label is subject.
///
/// The output reaches the caller as a 2-D multi-array (rows × columns).
namespace engine::coreml {

/// The feature name of the model's one input.
inline constexpr std::string_view kDeepLabV3ImageFeature = "image";

/// What the model takes: `image`, a bitmap of the model's input size (8-bit BGRA).
class DeepLabV3Input final : public FeatureProvider {
public:
    explicit DeepLabV3Input(cv::Mat image)
        : image_(std::move(image))
    {
    }
    const cv::Mat& image() const { return image_; }

    std::vector<std::string> featureNames() const override
    {
        return { std::string(kDeepLabV3ImageFeature) };
    }
    std::optional<FeatureValue> featureValueForName(std::string_view name) const override
    {
        if (name != kDeepLabV3ImageFeature)
            return std::nullopt;
        return FeatureValue::image(image_);
    }

private:
    cv::Mat image_;
};

/// What the model gives: the model's output provider, whose one feature (named after the
/// model's output) is the label or probability map.
class DeepLabV3Output final : public FeatureProvider {
public:
    explicit DeepLabV3Output(std::shared_ptr<const FeatureProvider> provider)
        : provider_(std::move(provider))
    {
    }
    const FeatureProvider& provider() const { return *provider_; }

    std::vector<std::string> featureNames() const override { return provider_->featureNames(); }
    std::optional<FeatureValue> featureValueForName(std::string_view name) const override
    {
        return provider_->featureValueForName(name);
    }

private:
    std::shared_ptr<const FeatureProvider> provider_;
};

/// The loaded segmentation model. Copies share the loaded network; it runs one prediction at a
/// time (callers on other threads wait their turn), on any thread.
class DeepLabV3 {
public:
    /// The model the app ships: the installed copy beside the program's other files, else the
    /// one setup brought into the source tree.
    static std::filesystem::path bundledModelURL();
    /// The model file to use: the one under the preference "SegmentationModelPath" when that is
    /// not empty, else the bundled one.
    static std::filesystem::path modelURL(const platform::Preferences& preferences);

    /// Loads an ONNX model. Fails, with a one-line reason, when the file is missing or
    /// unreadable, is not an ONNX model OpenCV can run, or does not take one 1 × 3 × H × W input
    /// of fixed size. Never throws. Any thread.
    static Result<DeepLabV3> load(const std::filesystem::path& modelFile);
    /// As load, but each model file is loaded once and kept for the process: a later call for
    /// the same file returns the kept network unless the file's modification time or size has
    /// changed since, when it is loaded again. A failed load is not kept. Any thread.
    static Result<DeepLabV3> loadKept(const std::filesystem::path& modelFile);

    DeepLabV3(const DeepLabV3&);
    DeepLabV3& operator=(const DeepLabV3&);
    DeepLabV3(DeepLabV3&&) noexcept;
    DeepLabV3& operator=(DeepLabV3&&) noexcept;
    ~DeepLabV3();

    /// The size the model's input image must have, in pixels.
    cv::Size inputSize() const;
    /// The model's output feature name.
    const std::string& outputName() const;

    /// Runs the model on `input`, whose image must be 8-bit BGRA of `inputSize()`. The output
    /// holds one multi-array (rows × columns): float32 probabilities for a one-channel model,
    /// int32 arg-max labels for a model of several classes. Fails with a one-line reason (an
    /// image of another size, an output of an unexpected shape, an error of the runtime); never
    /// throws.
    Result<DeepLabV3Output> prediction(const DeepLabV3Input& input);

private:
    struct Impl;
    explicit DeepLabV3(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace engine::coreml
