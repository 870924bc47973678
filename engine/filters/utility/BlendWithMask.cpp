// CIBlendWithMask: the picture over a background through a mask.
#include "engine/filters/Renderers.h"

#include <opencv2/core/utility.hpp>

namespace engine::filters::utility {
namespace {

    // An image on the foreground's raster; what lies outside `image` reads as transparent black.
    cv::Mat onRaster(const FilterImage& image, cv::Size raster)
    {
        if (image.pixels().size() == raster)
            return image.pixels();
        cv::Mat out(raster, CV_32FC4, cv::Scalar::all(0));
        const cv::Rect common = image.extent() & cv::Rect({ 0, 0 }, raster);
        image.pixels()(common).copyTo(out(common));
        return out;
    }

} // namespace

// out = B + m·(F − B) per channel, alpha included, with m the mask's green weight.
std::optional<FilterImage> blendWithMask(const FilterInputs& in)
{
    const FilterImage& foreground = *in.image(kCIInputImageKey);
    const FilterImage* background = in.image(kCIInputBackgroundImageKey);
    const FilterImage* mask = in.image(kCIInputMaskImageKey);
    if (!background || !mask)
        return std::nullopt;
    const cv::Size raster = foreground.pixels().size();
    const cv::Mat f = foreground.pixels();
    const cv::Mat b = onRaster(*background, raster);
    const cv::Mat m = onRaster(*mask, raster);
    cv::Mat out(raster, CV_32FC4);
    cv::parallel_for_(cv::Range(0, raster.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f* fp = f.ptr<cv::Vec4f>(y);
            const cv::Vec4f* bp = b.ptr<cv::Vec4f>(y);
            const cv::Vec4f* mp = m.ptr<cv::Vec4f>(y);
            cv::Vec4f* op = out.ptr<cv::Vec4f>(y);
            for (int x = 0; x < raster.width; ++x) {
                const float w = mp[x][1];
                op[x] = bp[x] + w * (fp[x] - bp[x]);
            }
        }
    });
    return foreground.withPixels(std::move(out));
}

} // namespace engine::filters::utility
