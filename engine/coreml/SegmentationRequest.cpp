/*
 * Fits a BGRA bitmap to the segmentation model's input size, runs the model and hands its outputs
 * to the request. performRequests drives the run: modelInput crops, pads or stretches the bitmap,
 * and the prediction's features become observations in the request's results_. A failure on the
 * way ends up in one error string, which goes both to the completion and back to the caller.
 */
#include "engine/coreml/SegmentationRequest.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace engine::coreml {
namespace {

    cv::Mat scaledTo(const cv::Mat& bitmap, cv::Size size)
    {
        cv::Mat out;
        // Area averaging when shrinking keeps thin detail the model needs from aliasing away.
        const bool shrinking = size.width <= bitmap.cols && size.height <= bitmap.rows;
        cv::resize(bitmap, out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        return out;
    }

} // namespace

SegmentationRequest::SegmentationRequest(DeepLabV3 model, CompletionHandler completion)
    : model_(std::move(model))
    , completion_(std::move(completion))
{
}

cv::Mat ImageRequestHandler::modelInput(
    const cv::Mat& bitmap, cv::Size size, ImageCropAndScaleOption option)
{
    if (bitmap.empty() || size.empty())
        return {};
    const double bitmapAspect = static_cast<double>(bitmap.cols) / bitmap.rows;
    const double modelAspect = static_cast<double>(size.width) / size.height;
    switch (option) {
    case ImageCropAndScaleOption::scaleFill:
        return scaledTo(bitmap, size);
    case ImageCropAndScaleOption::centerCrop: {
        cv::Rect crop(0, 0, bitmap.cols, bitmap.rows);
        // A 400 x 200 bitmap for a 100 x 100 model has aspect 2 against 1: the crop is 200 wide,
        // from x = 100. The minimum of 1 keeps extreme shapes from rounding to an empty crop.
        if (bitmapAspect > modelAspect) {
            crop.width = std::max(1, static_cast<int>(std::lround(bitmap.rows * modelAspect)));
            crop.x = (bitmap.cols - crop.width) / 2;
        } else {
            crop.height = std::max(1, static_cast<int>(std::lround(bitmap.cols / modelAspect)));
            crop.y = (bitmap.rows - crop.height) / 2;
        }
        return scaledTo(bitmap(crop), size);
    }
    case ImageCropAndScaleOption::scaleFit: {
        cv::Size fitted = size;
        // Here a 400 x 200 bitmap for a 100 x 100 model becomes 100 x 50, placed at y = 25.
        if (bitmapAspect > modelAspect)
            fitted.height = std::max(1, static_cast<int>(std::lround(size.width / bitmapAspect)));
        else
            fitted.width = std::max(1, static_cast<int>(std::lround(size.height * bitmapAspect)));
        // Zero in all four channels, alpha included. out(place) below is a view into it, so the
        // copy fills the centre and leaves the bars.
        cv::Mat out(size, CV_8UC4, cv::Scalar::all(0));
        const cv::Rect place((size.width - fitted.width) / 2, (size.height - fitted.height) / 2,
            fitted.width, fitted.height);
        scaledTo(bitmap, fitted).copyTo(out(place));
        return out;
    }
    }
    return {};
}

Result<void> ImageRequestHandler::performRequests(SegmentationRequest& request) const
{
    // Cleared first so that a failed run cannot leave an earlier run's results.
    request.results_.reset();
    std::string error;
    try {
        // The crop and scale below work on the pictures' own layout only.
        const cv::Mat input = bitmap_.type() == CV_8UC4
            ? modelInput(bitmap_, request.model_.inputSize(), request.cropAndScale_)
            : cv::Mat();
        // An empty bitmap also gives an empty input, so it is tested first to report the right
        // reason.
        if (bitmap_.empty()) {
            error = "there is no image to segment";
        } else if (input.empty()) {
            error = "the image to segment is not an 8-bit BGRA bitmap";
        } else {
            const auto output = request.model_.prediction(DeepLabV3Input(input));
            if (!output) {
                error = output.error();
            } else {
                std::vector<FeatureValueObservation> observations;
                for (const std::string& name : output->featureNames())
                    if (auto value = output->featureValueForName(name))
                        observations.push_back({ std::move(*value) });
                request.results_ = std::move(observations);
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Also supplies a reason when an exception's message was empty. An empty list of observations
    // still counts as results.
    if (error.empty() && !request.results_)
        error = "the model gave no results";
    // Called once results_ is final, so the handler can read results(). The error view points at a
    // local string and must not be kept past the call.
    if (request.completion_)
        request.completion_(request, error);
    if (!error.empty())
        return Result<void>::failure(error);
    return {};
}

} // namespace engine::coreml
