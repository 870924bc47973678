/*
 * Lets OpenCV matrices and Cairo surfaces share one block of pixel memory. Allocation pads the
 * rows to Cairo's stride, a check tells whether a matrix made elsewhere fits, and a surface is
 * laid over the data without copying it.
 */
#include "masking/detail/CairoBitmap.h"

#include "platform/Log.h"

#include <cstdint>
#include <string>

namespace masking::detail {
namespace {

    cairo_format_t formatOf(int type)
    {
        return type == CV_8UC1 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
    }

} // namespace

cv::Mat newBitmap(cv::Size size, int type)
{
    const int stride = cairo_format_stride_for_width(formatOf(type), size.width);
    const int bytesPerPixel = CV_ELEM_SIZE(type);
    // Cairo's stride is a multiple of 4: a mask 5 pixels wide gets 8 bytes per row, and the column
    // range hides the 3 spare ones while the step stays 8.
    return cv::Mat(size.height, stride / bytesPerPixel, type).colRange(0, size.width);
}

bool cairoCanUse(const cv::Mat& bitmap)
{
    return (bitmap.type() == CV_8UC4 || bitmap.type() == CV_8UC1) && bitmap.step % 4 == 0
        && reinterpret_cast<std::uintptr_t>(bitmap.data) % 4 == 0;
}

Surface surfaceOver(const cv::Mat& bitmap)
{
    // Sources are only read: Cairo's signature is not const-correct.
    Surface surface(cairo_image_surface_create_for_data(const_cast<unsigned char*>(bitmap.data),
        formatOf(bitmap.type()), bitmap.cols, bitmap.rows, static_cast<int>(bitmap.step)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        platform::log(platform::LogTag::Engine,
            std::string("Cairo refuses a surface: ")
                + cairo_status_to_string(cairo_surface_status(surface.get())));
        return nullptr;
    }
    return surface;
}

} // namespace masking::detail
