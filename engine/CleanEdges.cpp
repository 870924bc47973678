#include "engine/CleanEdges.h"

#include "engine/EffectRendering.h"
#include "engine/EffectSpec.h"
#include "engine/GuidedFilter.h"
#include "engine/filters/LinearLight.h"
#include "engine/filters/PixelMath.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <variant>
#include <vector>

namespace engine {
namespace {

    // Below this rendered weight a pixel's mean of background pixels fades into the fill: the
    // effect reached (almost) no background from it.
    constexpr float kLeastWeight = 1e-3f;
    // The pyramid of the fill stops at this side; its top is filled with the background's mean.
    constexpr int kTopSide = 4;
    // An averaging effect reads the fill only where it reached almost no background, deep inside
    // the subject, where the fill is made by the pyramid's coarse levels anyway: there it is made
    // this many times smaller than the picture and read bilinearly.
    constexpr int kCoarseFillShrink = 4;
    // Every other effect renders the filled picture, whose fill shows on the subject's soft edge:
    // there it is made twice smaller.
    constexpr int kEdgeFillShrink = 2;

    // The picture in linear light multiplied by the background's weight, and that weight.
    struct Background {
        cv::Mat weighted; // CV_32FC4, premultiplied
        cv::Mat weight; // CV_32FC1, 0…1
        bool opaque = true;
    };

    // The background's weight of each subject byte: the square of its share of background,
    // 1 − subject ÷ 255, so that a pixel with some of the subject in it (on the mask's soft edge)
    // counts for less. Measured on photos with reference masks (bench/SubjectQuality.cpp): the
    // glow just outside the subject is lower with the square than with the share itself, most of
    // all with the zoom blur.
    const std::array<float, 256>& weightOfSubjectByte()
    {
        static const auto table = [] {
            std::array<float, 256> t {};
            for (std::size_t i = 0; i < t.size(); ++i) {
                const float share = 1.f - static_cast<float>(i) / 255.f;
                t[i] = share * share;
            }
            return t;
        }();
        return table;
    }

    Background weighBackground(const cv::Mat& bitmap, const cv::Mat& subject)
    {
        Background b { filters::decodeToLinear(bitmap), cv::Mat(bitmap.size(), CV_32FC1) };
        const auto& table = weightOfSubjectByte();
        std::atomic<bool> translucent { false };
        cv::parallel_for_(cv::Range(0, bitmap.rows), [&](const cv::Range& rows) {
            bool seen = false;
            for (int y = rows.start; y < rows.end; ++y) {
                const auto* s = subject.ptr<unsigned char>(y);
                const auto* p = bitmap.ptr<cv::Vec4b>(y);
                auto* v = b.weighted.ptr<cv::Vec4f>(y);
                auto* w = b.weight.ptr<float>(y);
                for (int x = 0; x < bitmap.cols; ++x) {
                    w[x] = table[s[x]];
                    v[x] *= w[x];
                    seen = seen || p[x][3] != 255;
                }
            }
            if (seen)
                translucent = true;
        });
        b.opaque = !translucent;
        return b;
    }

    // own + (1 − weight)·taken per pixel, written over `taken`; `weight` has one channel.
    void keepOwnTakeTheRest(const cv::Mat& own, cv::Mat& taken, const cv::Mat& weight)
    {
        cv::parallel_for_(cv::Range(0, own.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const auto* o = own.ptr<cv::Vec4f>(y);
                const auto* w = weight.ptr<float>(y);
                auto* t = taken.ptr<cv::Vec4f>(y);
                for (int x = 0; x < own.cols; ++x)
                    t[x] = o[x] + (1.f - w[x]) * t[x];
            }
        });
    }

    // One row of the smaller fill `coarse` read bilinearly at full size: first across the rows,
    // into `between` (one coarse row), then along it at each pixel that needs it.
    class CoarseFillRow {
    public:
        CoarseFillRow(const cv::Mat& coarse, cv::Size full)
            : coarse_(coarse)
            , scale_(static_cast<float>(coarse.cols) / static_cast<float>(full.width),
                  static_cast<float>(coarse.rows) / static_cast<float>(full.height))
            , between_(coarse.cols)
        {
        }

        void setRow(int y)
        {
            const float fy = std::clamp((y + 0.5f) * scale_.y - 0.5f, 0.f, coarse_.rows - 1.f);
            const int y0 = filters::floorToInt(fy), y1 = std::min(y0 + 1, coarse_.rows - 1);
            const float ay = fy - static_cast<float>(y0);
            const auto* top = coarse_.ptr<cv::Vec4f>(y0);
            const auto* bottom = coarse_.ptr<cv::Vec4f>(y1);
            for (int x = 0; x < coarse_.cols; ++x)
                between_[static_cast<std::size_t>(x)] = (1 - ay) * top[x] + ay * bottom[x];
        }

        cv::Vec4f at(int x) const
        {
            const float fx = std::clamp((x + 0.5f) * scale_.x - 0.5f, 0.f, coarse_.cols - 1.f);
            const int x0 = filters::floorToInt(fx), x1 = std::min(x0 + 1, coarse_.cols - 1);
            const float ax = fx - static_cast<float>(x0);
            return (1 - ax) * between_[static_cast<std::size_t>(x0)]
                + ax * between_[static_cast<std::size_t>(x1)];
        }

    private:
        const cv::Mat& coarse_;
        cv::Point2f scale_;
        std::vector<cv::Vec4f> between_;
    };

    // The pull-push fill of `weighted` by `weight` at their own size, as fillFromBackground
    // describes it; empty when no weight is above 0.
    cv::Mat pullPush(const cv::Mat& weighted, const cv::Mat& weight)
    {
        // Pull: each level the weighted sums and the weights of the one below, shrunk alike.
        std::vector<cv::Mat> sums { weighted }, weights { weight };
        while (std::min(sums.back().cols, sums.back().rows) > kTopSide) {
            cv::Mat sum, w;
            cv::pyrDown(sums.back(), sum);
            cv::pyrDown(weights.back(), w);
            sums.push_back(std::move(sum));
            weights.push_back(std::move(w));
        }
        const double total = cv::sum(weights.back())[0];
        if (total <= 0)
            return {};
        const cv::Scalar mean = cv::sum(sums.back()) / total;

        // Push: from the top down, each level keeps its own pixels by their weight and takes the
        // rest from the level above, enlarged.
        cv::Mat filled(sums.back().size(), CV_32FC4, mean);
        keepOwnTakeTheRest(sums.back(), filled, weights.back());
        for (std::size_t k = sums.size() - 1; k-- > 0;) {
            cv::Mat up;
            cv::pyrUp(filled, up, sums[k].size());
            keepOwnTakeTheRest(sums[k], up, weights[k]);
            filled = std::move(up);
        }
        return filled;
    }

    // The fill made `shrink` times smaller than `weighted` and `weight`, from their means over
    // each shrink × shrink square; empty when no weight is above 0.
    cv::Mat smallerFill(const cv::Mat& weighted, const cv::Mat& weight, int shrink)
    {
        const cv::Size size(
            (weight.cols + shrink - 1) / shrink, (weight.rows + shrink - 1) / shrink);
        cv::Mat smallWeighted, smallWeight;
        cv::resize(weighted, smallWeighted, size, 0, 0, cv::INTER_AREA);
        cv::resize(weight, smallWeight, size, 0, 0, cv::INTER_AREA);
        return pullPush(smallWeighted, smallWeight);
    }

    // sum ÷ total per pixel, `total` being one weight per pixel; where it falls below
    // kLeastWeight the fill (`coarseFill`, smaller, read bilinearly) makes up the missing weight.
    // `coarseFill` may be empty when no weight does.
    cv::Mat divideByWeight(const cv::Mat& sum, const cv::Mat& total, const cv::Mat& coarseFill)
    {
        cv::Mat out(sum.size(), CV_32FC4);
        cv::parallel_for_(cv::Range(0, sum.rows), [&](const cv::Range& rows) {
            std::optional<CoarseFillRow> fill;
            if (!coarseFill.empty())
                fill.emplace(coarseFill, sum.size());
            for (int y = rows.start; y < rows.end; ++y) {
                const float* s = sum.ptr<float>(y);
                const float* t = total.ptr<float>(y);
                float* o = out.ptr<float>(y);
                bool rowRead = false;
                for (int x = 0; x < sum.cols; ++x) {
                    const cv::v_float32x4 own = cv::v_load(s + 4 * x);
                    if (t[x] >= kLeastWeight || !fill) {
                        const float inverse = 1.f / std::max(t[x], kLeastWeight);
                        cv::v_store(o + 4 * x, own * cv::v_setall_f32(inverse));
                        continue;
                    }
                    if (!rowRead) {
                        fill->setRow(y);
                        rowRead = true;
                    }
                    const cv::Vec4f filled = fill->at(x);
                    const cv::v_float32x4 made = cv::v_fma(
                        cv::v_load(filled.val), cv::v_setall_f32(kLeastWeight - t[x]), own);
                    cv::v_store(o + 4 * x, made * cv::v_setall_f32(1.f / kLeastWeight));
                }
            }
        });
        return out;
    }

    // The mean of the background pixels the effect reaches from each pixel: the weighted picture
    // and the weights through the same effect, divided. An opaque picture's weighted alpha is the
    // weight itself, so one render gives both.
    Result<filters::FilterImage> meanOfBackground(
        const Background& background, const filters::Filter& effect)
    {
        using Rendered = Result<filters::FilterImage>;
        auto sum = renderEffectOnImage(filters::FilterImage(background.weighted), effect);
        if (!sum)
            return sum;
        cv::Mat total;
        if (background.opaque) {
            cv::extractChannel(sum->pixels(), total, 3);
        } else {
            cv::Mat weights;
            cv::merge(std::vector<cv::Mat>(4, background.weight), weights);
            const auto rendered = renderEffectOnImage(filters::FilterImage(weights), effect);
            if (!rendered)
                return Rendered::failure(rendered.error());
            cv::extractChannel(rendered->pixels(), total, 0);
        }
        double least = 0;
        cv::minMaxLoc(total, &least);
        const cv::Mat coarseFill = least < kLeastWeight
            ? smallerFill(background.weighted, background.weight, kCoarseFillShrink)
            : cv::Mat();
        return sum->withPixels(divideByWeight(sum->pixels(), total, coarseFill));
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
    const Background weighed = weighBackground(bitmap, subject);
    const EffectSpec* spec = effectSpec(effect.name());
    if (spec && spec->averages) {
        const auto mean = meanOfBackground(weighed, effect);
        if (!mean)
            return Rendered::failure(mean.error());
        return drawOutput(mean.value(), mean.value()); // floats, encoded
    }
    const filters::FilterImage filled(fillFromBackground(weighed.weighted, weighed.weight));
    const auto background = renderEffectOnImage(filled, std::move(effect));
    if (!background)
        return Rendered::failure(background.error());
    return drawOutput(background.value(), filled);
}

cv::Mat fillFromBackground(const cv::Mat& weighted, const cv::Mat& weight)
{
    const cv::Mat coarse = smallerFill(weighted, weight, kEdgeFillShrink);
    if (coarse.empty())
        return weighted; // no background to fill from
    cv::Mat filled(weighted.size(), CV_32FC4);
    cv::parallel_for_(cv::Range(0, weighted.rows), [&](const cv::Range& rows) {
        CoarseFillRow fill(coarse, weighted.size());
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* own = weighted.ptr<cv::Vec4f>(y);
            const auto* w = weight.ptr<float>(y);
            auto* out = filled.ptr<cv::Vec4f>(y);
            fill.setRow(y);
            for (int x = 0; x < weighted.cols; ++x)
                out[x] = w[x] >= 1.f ? own[x] : own[x] + (1.f - w[x]) * fill.at(x);
        }
    });
    return filled;
}

cv::Mat maskAlongEdges(const cv::Mat& modelMask, const cv::Mat& photo)
{
    cv::Mat smallGuide;
    cv::resize(photo, smallGuide, modelMask.size(), 0, 0, cv::INTER_AREA);
    return guidedUpscale(modelMask, smallGuide, photo, kMaskGuideRadius, kMaskGuideEps);
}

} // namespace engine
