#pragma once

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <any>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

/// The segmentation model setup brings (the file the engine uses by default).
inline std::filesystem::path modelPath()
{
    return MISTLENS_MODEL_PATH;
}

/// Succeeds when the model is there; otherwise says how to bring it. Model tests assert it, so a
/// missing model fails them instead of skipping them.
inline ::testing::AssertionResult modelIsPresent()
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(modelPath(), ec))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "the segmentation model " << modelPath().string()
        << " is missing: run ./test, or tools/model/fetch_model.sh resources/model/DeepLabV3.onnx";
}

/// The green bytes of a BGRA picture (a mask's weights), or the bitmap itself when it is gray.
inline cv::Mat maskBytes(const cv::Mat& bitmap)
{
    if (bitmap.channels() == 1)
        return bitmap;
    cv::Mat green;
    cv::extractChannel(bitmap, green, 1);
    return green;
}

/// Intersection over union of the parts of two masks that are 128 or more.
inline double intersectionOverUnion(const cv::Mat& a, const cv::Mat& b)
{
    const cv::Mat inA = maskBytes(a) >= 128, inB = maskBytes(b) >= 128;
    const double both = cv::countNonZero(inA & inB);
    const double either = cv::countNonZero(inA | inB);
    return either == 0 ? 1.0 : both / either;
}

/// How much a subject's colours spread around it in a composite: the mean absolute change of the
/// colour channels, `composite` against `photo` (both BGRA), in the band 1 to 8 pixels outside the
/// subject of `reference` (8-bit gray, 128 and above), divided by the same more than 24 pixels
/// from it. About 1 when the subject leaves no trace around itself; 0 without a far background.
inline double haloRatio(const cv::Mat& photo, const cv::Mat& composite, const cv::Mat& reference)
{
    cv::Mat distance;
    cv::distanceTransform(maskBytes(reference) < 128, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat change, colour;
    cv::absdiff(photo, composite, change);
    cv::cvtColor(change, colour, cv::COLOR_BGRA2BGR);
    const auto meanOver = [&](const cv::Mat& where) {
        const cv::Scalar m = cv::mean(colour, where);
        return (m[0] + m[1] + m[2]) / 3.0;
    };
    const double far = meanOver(distance > 24.0);
    return far > 0 ? meanOver((distance >= 1.0) & (distance <= 8.0)) / far : 0.0;
}

/// A session of its own on in-memory preferences and a manual dispatcher, recording the composite
/// of every "GetBlurredIimage" in the order they were posted.
struct SessionHarness {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    std::vector<engine::FinalImage> posted;
    platform::ScopedObserver observer { notifications, engine::kGetBlurredImageNotification,
        [this](const platform::Notification& n) {
            posted.push_back(std::any_cast<engine::FinalImage>(
                n.userInfo.at(std::string(engine::kFinalImageKey))));
        } };
    /// The reason of every "ended without a result", in the order they were posted.
    std::vector<std::string> endedWithoutResult;
    platform::ScopedObserver noResultObserver { notifications,
        engine::kBlurRequestEndedWithoutResultNotification,
        [this](const platform::Notification& n) {
            endedWithoutResult.push_back(std::any_cast<std::string>(
                n.userInfo.at(std::string(engine::kRequestFailureReasonKey))));
        } };

    /// Posted composite `i`.
    const engine::Picture& postedPicture(std::size_t i) const { return posted.at(i).picture(); }
    /// The last composite posted: an automatic request's final one (the person model's subject
    /// is posted first; the detector's may follow).
    const engine::Picture& lastPicture() const { return posted.back().picture(); }
};

} // namespace test
