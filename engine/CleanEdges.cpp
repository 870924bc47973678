#include "engine/CleanEdges.h"

#include "engine/EffectRendering.h"
#include "engine/EffectSpec.h"
#include "engine/GuidedFilter.h"
#include "engine/filters/LinearLight.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <variant>
#include <vector>

namespace engine {
namespace {

    // Below this rendered weight a pixel's mean of background pixels fades into the fill: the
    // effect reached (almost) no background from it.
    constexpr float kLeastWeight = 1e-3f;
    // The pyramid of the fill stops at this side; its top is filled with the background's mean.
    constexpr int kTopSide = 4;

    // The background's weight of each pixel in all four channels: the square of its share of
    // background, 1 − subject ÷ 255, so that a pixel with some of the subject in it (on the
    // mask's soft edge) counts for less. Measured on photos with reference masks
    // (bench/SubjectQuality.cpp): the glow just outside the subject is lower with the square
    // than with the share itself, most of all with the zoom blur.
    cv::Mat backgroundWeights(const cv::Mat& subject)
    {
        cv::Mat weight;
        subject.convertTo(weight, CV_32F, -1.0 / 255.0, 1.0);
        weight = weight.mul(weight);
        cv::Mat four;
        cv::merge(std::vector<cv::Mat> { weight, weight, weight, weight }, four);
        return four;
    }

    bool opaque(const cv::Mat& bgra)
    {
        cv::Mat alpha;
        cv::extractChannel(bgra, alpha, 3);
        double least = 0;
        cv::minMaxLoc(alpha, &least);
        return least >= 255.0;
    }

    // sum ÷ total per pixel, `total` being one weight per pixel; where it falls below
    // kLeastWeight the fill makes up the missing weight. `fill` may be empty when no weight does.
    cv::Mat divideByWeight(const cv::Mat& sum, const cv::Mat& total, const cv::Mat& fill)
    {
        cv::Mat out(sum.size(), CV_32FC4);
        cv::parallel_for_(cv::Range(0, sum.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const auto* s = sum.ptr<cv::Vec4f>(y);
                const auto* t = total.ptr<float>(y);
                const auto* f = fill.empty() ? nullptr : fill.ptr<cv::Vec4f>(y);
                auto* o = out.ptr<cv::Vec4f>(y);
                for (int x = 0; x < sum.cols; ++x) {
                    const float missing = std::max(kLeastWeight - t[x], 0.f);
                    const cv::Vec4f made = f && missing > 0 ? s[x] + missing * f[x] : s[x];
                    o[x] = made * (1.f / std::max(t[x], kLeastWeight));
                }
            }
        });
        return out;
    }

    // The mean of the background pixels the effect reaches from each pixel: the weighted picture
    // and the weights through the same effect, divided. An opaque picture's weighted alpha is the
    // weight itself, so one render gives both.
    Result<filters::FilterImage> meanOfBackground(const cv::Mat& weighted, const cv::Mat& weights,
        bool isOpaque, const filters::Filter& effect)
    {
        using Rendered = Result<filters::FilterImage>;
        auto sum = renderEffectOnImage(filters::FilterImage(weighted), effect);
        if (!sum)
            return sum;
        cv::Mat total;
        if (isOpaque) {
            cv::extractChannel(sum->pixels(), total, 3);
        } else {
            const auto rendered = renderEffectOnImage(filters::FilterImage(weights), effect);
            if (!rendered)
                return Rendered::failure(rendered.error());
            cv::extractChannel(rendered->pixels(), total, 0);
        }
        double least = 0;
        cv::minMaxLoc(total, &least);
        const cv::Mat fill
            = least < kLeastWeight ? fillFromBackground(weighted, weights) : cv::Mat();
        return sum->withPixels(divideByWeight(sum->pixels(), total, fill));
    }

} // namespace

bool cleanEdgesEnabled(const platform::Preferences& preferences)
{
    return std::holds_alternative<std::monostate>(
               preferences.objectForKey(platform::keys::kCleanEdges))
        || preferences.boolForKey(platform::keys::kCleanEdges);
}

Result<cv::Mat> renderBackgroundOnBitmap(
    const cv::Mat& bitmap, const cv::Mat& subject, filters::Filter effect)
{
    using Rendered = Result<cv::Mat>;
    if (bitmap.empty())
        return Rendered::failure("there is no picture to render");
    CV_Assert(
        bitmap.type() == CV_8UC4 && subject.type() == CV_8UC1 && subject.size() == bitmap.size());
    const cv::Mat weights = backgroundWeights(subject);
    const cv::Mat weighted = filters::decodeToLinear(bitmap).mul(weights);
    const EffectSpec* spec = effectSpec(effect.name());
    const auto background = spec && spec->averages
        ? meanOfBackground(weighted, weights, opaque(bitmap), effect)
        : renderEffectOnImage(
            filters::FilterImage(fillFromBackground(weighted, weights)), std::move(effect));
    if (!background)
        return Rendered::failure(background.error());
    auto out = filters::Context().createCGImage(background.value(), background->extent());
    if (!out)
        return Rendered::failure("the effect could not be drawn");
    return std::move(*out);
}

cv::Mat fillFromBackground(const cv::Mat& weighted, const cv::Mat& weights)
{
    // Pull: each level the weighted sums and the weights of the one below, shrunk alike.
    std::vector<cv::Mat> sums { weighted }, levelWeights { weights };
    while (std::min(sums.back().cols, sums.back().rows) > kTopSide) {
        cv::Mat sum, weight;
        cv::pyrDown(sums.back(), sum);
        cv::pyrDown(levelWeights.back(), weight);
        sums.push_back(std::move(sum));
        levelWeights.push_back(std::move(weight));
    }
    const double total = cv::sum(levelWeights.back())[0];
    if (total <= 0)
        return weighted; // no background to fill from
    const cv::Scalar mean = cv::sum(sums.back()) / total;

    // Push: from the top down, each level keeps its own pixels by their weight and takes the rest
    // from the level above, enlarged.
    const cv::Mat top(sums.back().size(), CV_32FC4, mean);
    cv::Mat filled = sums.back() + top.mul(cv::Scalar::all(1) - levelWeights.back());
    for (std::size_t k = sums.size() - 1; k-- > 0;) {
        cv::Mat up;
        cv::pyrUp(filled, up, sums[k].size());
        filled = sums[k] + up.mul(cv::Scalar::all(1) - levelWeights[k]);
    }
    return filled;
}

cv::Mat maskAlongEdges(const cv::Mat& modelMask, const cv::Mat& photo)
{
    cv::Mat smallGuide;
    cv::resize(photo, smallGuide, modelMask.size(), 0, 0, cv::INTER_AREA);
    return guidedUpscale(modelMask, smallGuide, photo, kMaskGuideRadius, kMaskGuideEps);
}

} // namespace engine
