#include "engine/Compositing.h"

#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/detail/Boundary.h"
#include "engine/filters/LinearLight.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace engine {
namespace {

    // The mix of "CIBlendWithMask" over one row: background + weight × (foreground − background)
    // in premultiplied linear light, the weight being the mask's green byte ÷ 255. Where the
    // weight is 0 or 1 the mix is one of the two bytes exactly (decoding and encoding give every
    // byte back); runs of grey weights go through the filter service's own conversions. The
    // bytes are those of rendering the filter, without its whole-picture float buffers.
    // The weights are read every `step` bytes from `m`. `out` may be `b`: each run is read
    // before it is written.
    void blendRow(const cv::Vec4b* f, const cv::Vec4b* b, const std::uint8_t* m, int step,
        cv::Vec4b* out, int width)
    {
        for (int x = 0; x < width;) {
            const std::uint8_t weight = m[x * step];
            if (weight == 255 || weight == 0) {
                out[x] = weight ? f[x] : b[x];
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < width && m[end * step] != 0 && m[end * step] != 255)
                ++end;
            const int n = end - x;
            const auto row = [n](const cv::Vec4b* p) {
                return cv::Mat(1, n, CV_8UC4, const_cast<cv::Vec4b*>(p));
            };
            const cv::Mat fl = filters::decodeToLinear(row(f + x));
            const cv::Mat bl = filters::decodeToLinear(row(b + x));
            cv::Mat mixed(1, n, CV_32FC4);
            for (int i = 0; i < n; ++i) {
                const float w = static_cast<float>(m[(x + i) * step]) * (1.0f / 255.0f);
                const cv::Vec4f& fp = fl.at<cv::Vec4f>(0, i);
                const cv::Vec4f& bp = bl.at<cv::Vec4f>(0, i);
                mixed.at<cv::Vec4f>(0, i) = bp + w * (fp - bp);
            }
            filters::encodeFromLinear(mixed).copyTo(row(out + x));
            x = end;
        }
    }

    // Blends whole bitmaps of one size on the worker threads; the weights are a gray bitmap or
    // the green bytes of a BGRA one.
    void blendRows(const cv::Mat& f, const cv::Mat& b, const cv::Mat& m, cv::Mat& out)
    {
        const int step = m.channels();
        const int first = step == 4 ? 1 : 0;
        cv::parallel_for_(cv::Range(0, f.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                blendRow(f.ptr<cv::Vec4b>(y), b.ptr<cv::Vec4b>(y), m.ptr<std::uint8_t>(y) + first,
                    step, out.ptr<cv::Vec4b>(y), f.cols);
        });
    }

    // `bitmap` on a raster of `size` at the origin; what it does not cover is transparent black.
    cv::Mat onRaster(const cv::Mat& bitmap, cv::Size size)
    {
        if (bitmap.size() == size)
            return bitmap;
        cv::Mat out(size, CV_8UC4, cv::Scalar::all(0));
        const cv::Rect common = cv::Rect({ 0, 0 }, bitmap.size()) & cv::Rect({ 0, 0 }, size);
        bitmap(common).copyTo(out(common));
        return out;
    }

} // namespace

Result<Picture> compositeWithMask(
    const Picture& foreground, const Picture& mask, const Picture& background)
{
    using Composite = Result<Picture>;
    return detail::guarded(
        "blendWithMask",
        [&]() -> Composite {
            if (foreground.empty() || mask.empty() || background.empty())
                return Composite::failure("there is no picture to composite");
            // The session picture as it is seen: its orientation applied.
            const cv::Mat f = uprightPixels(foreground.pixels(), foreground.orientation());
            // A mask made for the picture's size in points lines up with it only when the
            // picture has scale 1; stretch it to the picture's pixels so it always does.
            cv::Mat m = mask.pixels();
            if (m.size() != f.size())
                cv::resize(m, m, f.size(), 0, 0, cv::INTER_LINEAR);
            const cv::Mat b = onRaster(background.pixels(), f.size());

            cv::Mat out(f.size(), CV_8UC4);
            blendRows(f, b, m, out);
            return Picture(std::move(out), 1.0, Orientation::up);
        },
        [] { return Composite::failure("the pictures could not be composited"); });
}

void blendOntoBackground(const cv::Mat& foreground, const cv::Mat& weights, cv::Mat& background)
{
    CV_Assert(foreground.type() == CV_8UC4 && background.type() == CV_8UC4
        && weights.type() == CV_8UC1 && foreground.size() == background.size()
        && weights.size() == foreground.size());
    blendRows(foreground, background, weights, background);
}

struct FinalImage::Shared {
    Picture picture;
    std::once_flag encoding;
    std::atomic<bool> encoded { false };
    std::vector<std::uint8_t> jpeg;
};

FinalImage::FinalImage(Picture composite)
    : shared_(std::make_shared<Shared>())
{
    shared_->picture = std::move(composite);
}

const Picture& FinalImage::picture() const
{
    return shared_->picture;
}

const std::vector<std::uint8_t>& FinalImage::jpegBytes() const
{
    Shared& s = *shared_;
    std::call_once(s.encoding, [&s] {
        if (auto jpeg = encodeJpeg(s.picture, kFinalImageJpegQuality))
            s.jpeg = std::move(jpeg).value();
        else
            platform::log(
                platform::LogTag::Engine, "the composite could not be encoded: " + jpeg.error());
        s.encoded = true;
    });
    return s.jpeg;
}

bool FinalImage::isEncoded() const
{
    return shared_->encoded;
}

Result<void> blendWithMask(const Picture& foreground, const Picture& mask,
    const Picture& background, platform::NotificationCenter& notifications)
{
    auto composite = compositeWithMask(foreground, mask, background);
    if (!composite)
        return Result<void>::failure(composite.error());
    platform::UserInfo info;
    info.emplace(std::string(kFinalImageKey), FinalImage(std::move(composite).value()));
    notifications.post(kGetBlurredImageNotification, std::move(info));
    return {};
}

} // namespace engine
