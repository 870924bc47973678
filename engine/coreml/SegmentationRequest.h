#pragma once

#include "engine/Result.h"
#include "engine/coreml/DeepLabV3.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Running the segmentation model on a whole picture: a request over the model, and a handler
/// that brings a bitmap to the model's input size and performs the request.
namespace engine::coreml {

/// How the bitmap is brought to the model's input size.
enum class ImageCropAndScaleOption {
    centerCrop, // the largest centred part of the model's aspect ratio, scaled
    scaleFit, // the whole bitmap scaled to fit, aspect kept, the rest black
    scaleFill, // the whole bitmap stretched to fill, aspect not kept
};

/// One result of a request: a model output value.
struct FeatureValueObservation {
    FeatureValue featureValue;
};

/// The results of a request: nothing until it was performed successfully.
using SegmentationResults = std::optional<std::vector<FeatureValueObservation>>;

/// A request to run the model once. It owns the model; its completion is called by the handler
/// that performs it, on the handler's thread, whether or not the request succeeded.
class SegmentationRequest {
public:
    /// `error` is empty on success.
    using CompletionHandler
        = std::function<void(SegmentationRequest& request, std::string_view error)>;

    SegmentationRequest(DeepLabV3 model, CompletionHandler completion);

    ImageCropAndScaleOption imageCropAndScaleOption() const { return cropAndScale_; }
    void setImageCropAndScaleOption(ImageCropAndScaleOption option) { cropAndScale_ = option; }
    const SegmentationResults& results() const { return results_; }

private:
    friend class ImageRequestHandler;
    DeepLabV3 model_;
    CompletionHandler completion_;
    ImageCropAndScaleOption cropAndScale_ = ImageCropAndScaleOption::centerCrop;
    SegmentationResults results_;
};

/// Performs requests on one bitmap, as stored (no orientation is applied).
class ImageRequestHandler {
public:
    /// `bitmap`: 8-bit BGRA (premultiplied colour is taken as it is, over black).
    explicit ImageRequestHandler(cv::Mat bitmap)
        : bitmap_(std::move(bitmap))
    {
    }

    /// Runs the request on the calling thread: the bitmap is brought to the model's input size
    /// by the request's crop-and-scale option, the model runs, its outputs become the request's
    /// results, and the request's completion is called. On failure the request has no results,
    /// the completion is still called (with the reason), and the reason is returned. Never throws.
    Result<void> performRequests(SegmentationRequest& request) const;

    /// The model's input image for `bitmap`: brought to `size` as `option` says. Empty when the
    /// bitmap is empty.
    static cv::Mat modelInput(const cv::Mat& bitmap, cv::Size size, ImageCropAndScaleOption option);

private:
    cv::Mat bitmap_;
};

} // namespace engine::coreml
