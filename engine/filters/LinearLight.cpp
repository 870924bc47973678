/*
 * Converts pictures between 8-bit premultiplied sRGB bytes and premultiplied linear floats through
 * two lookup tables, each built on first use and read-only afterwards. Decoding looks a byte up
 * directly; encoding clamps the linear value, takes its square root and rounds that to a table
 * index. Opaque pixels go straight through the tables, while translucent ones are divided by alpha
 * first and multiplied by it again afterwards, because the sRGB curve applies to straight colour.
 * Whole pictures are split into strips of rows that run in parallel.
 */
#include "engine/filters/LinearLight.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace engine::filters {
namespace {

    // The curve is a straight line near black and a power above it: bytes 0 to 10 (10 / 255 ≈
    // 0.0392) take the line, byte 11 (≈ 0.0431) is the first on the power.
    double decodeExact(double v)
    {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    double encodeExact(double l)
    {
        return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    }

    const std::array<float, 256>& decodeTable()
    {
        static const auto table = [] {
            std::array<float, 256> t {};
            for (int i = 0; i < 256; ++i)
                t[static_cast<std::size_t>(i)] = static_cast<float>(decodeExact(i / 255.0));
            return t;
        }();
        return table;
    }

    // The encoding table is indexed by the square root of the linear value, which follows the
    // sRGB curve closely: with 4096 steps (a table that stays in the first-level cache) one step
    // moves the encoded value by at most 0.09 of a byte, which keeps every byte's round trip
    // exact.
    constexpr int kEncodeSteps = 4095;

    const std::vector<unsigned char>& encodeTable()
    {
        static const auto table = [] {
            std::vector<unsigned char> t(kEncodeSteps + 1);
            for (int i = 0; i <= kEncodeSteps; ++i) {
                // Entry i holds the byte for the linear value (i / 4095)², so the last entry is
                // exactly linear 1.
                const double root = static_cast<double>(i) / kEncodeSteps;
                const double v = std::clamp(encodeExact(root * root), 0.0, 1.0);
                t[static_cast<std::size_t>(i)] = static_cast<unsigned char>(std::lround(v * 255.0));
            }
            return t;
        }();
        return table;
    }

    inline float encodeUnit(float linear)
    {
        // NaN fails both comparisons and lands on 0.
        const float clamped = linear > 0.f ? (linear < 1.f ? linear : 1.f) : 0.f;
        return clamped;
    }

    // The clamp keeps the index within 0…4095. Linear 0.25 has root 0.5, giving 0.5 × 4095 + 0.5 =
    // 2048, whose entry is byte 137.
    inline unsigned char encodeByte(const std::vector<unsigned char>& table, float linear)
    {
        return table[static_cast<std::size_t>(std::sqrt(encodeUnit(linear)) * kEncodeSteps + 0.5f)];
    }

    // A premultiplied sRGB pixel that is not opaque in premultiplied linear light.
    cv::Vec4f decodeTranslucent(const std::array<float, 256>& table, cv::Vec4b p)
    {
        if (p[3] == 0)
            return { 0, 0, 0, 0 };
        // Straighten, decode, premultiply again in linear light.
        const float a = p[3] / 255.f;
        cv::Vec4f v;
        for (int c = 0; c < 3; ++c) {
            // Integer division rounded to nearest: colour 64 under alpha 128 gives (16320 + 64) /
            // 128 = 128. A colour byte above its alpha would exceed 255, so the cap keeps the
            // lookup inside the table.
            const int straight = std::min(255, (p[c] * 255 + p[3] / 2) / p[3]);
            v[c] = table[static_cast<std::size_t>(straight)] * a;
        }
        v[3] = a;
        return v;
    }

    // A premultiplied linear pixel that is not opaque, of alpha `a` (clamped) and alpha byte
    // `alpha`, as premultiplied sRGB bytes: straightened, encoded, premultiplied again.
    cv::Vec4b encodeTranslucent(
        const std::vector<unsigned char>& table, const cv::Vec4f& p, float a, int alpha)
    {
        // This also guards the division below: a nonzero alpha byte means `a` is at least about
        // 0.002.
        if (alpha == 0)
            return { 0, 0, 0, 0 };
        cv::Vec4b v;
        for (int c = 0; c < 3; ++c) {
            // The division uses the unrounded `a`, the multiplication below the alpha byte that is
            // stored. Straight 128 under alpha 128 becomes (16384 + 127) / 255 = 64, the byte the
            // decoding example started from.
            const int straight = encodeByte(table, p[c] / a);
            v[c] = static_cast<unsigned char>((straight * alpha + 127) / 255);
        }
        v[3] = static_cast<unsigned char>(alpha);
        return v;
    }

} // namespace

float srgbByteToLinear(int byte)
{
    return decodeTable()[static_cast<std::size_t>(std::clamp(byte, 0, 255))];
}

unsigned char linearToSrgbByte(float linear)
{
    return encodeByte(encodeTable(), linear);
}

cv::Mat decodeToLinear(const cv::Mat& bgra8)
{
    CV_Assert(bgra8.type() == CV_8UC4);
    cv::Mat out(bgra8.size(), CV_32FC4);
    // Fetched once here, so the table is complete before the rows are shared out.
    const auto& table = decodeTable();
    cv::parallel_for_(cv::Range(0, bgra8.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4b* src = bgra8.ptr<cv::Vec4b>(y);
            cv::Vec4f* dst = out.ptr<cv::Vec4f>(y);
            for (int x = 0; x < bgra8.cols; ++x) {
                const cv::Vec4b p = src[x];
                dst[x] = p[3] == 255 ? cv::Vec4f(table[p[0]], table[p[1]], table[p[2]], 1.f)
                                     : decodeTranslucent(table, p);
            }
        }
    });
    return out;
}

// The table pointer stays valid because the vector behind it is static and is not resized after it
// is built.
SrgbEncoder::SrgbEncoder()
    : table_(encodeTable().data())
    , one_(cv::v_setall_f32(1.f))
    , steps_(cv::v_setall_f32(static_cast<float>(kEncodeSteps)))
    , half_(cv::v_setall_f32(0.5f))
{
}

cv::Vec4b SrgbEncoder::translucent(const cv::Vec4f& linear, float a, int alpha) const
{
    return encodeTranslucent(encodeTable(), linear, a, alpha);
}

void SrgbEncoder::operator()(const cv::Vec4f* linear, cv::Vec4b* out, int n) const
{
    const cv::v_float32x4 zero = cv::v_setzero_f32(), bytes = cv::v_setall_f32(255.f);
    const cv::v_int32x4 opaque = cv::v_setall_s32(255);
    const auto index = [&](const cv::v_float32x4& v) { // of clamped values, as for one pixel
        return cv::v_trunc(cv::v_sqrt(v) * steps_ + half_);
    };
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        cv::v_float32x4 b, g, r, a;
        cv::v_load_deinterleave(linear[x].val, b, g, r, a);
        a = cv::v_min(cv::v_max(a, zero), one_);
        // One pixel whose alpha rounds below 255 sends its whole group of four through the
        // single-pixel path, since the fast path neither divides by alpha nor writes any alpha but
        // 255.
        if (!cv::v_check_all(cv::v_trunc(a * bytes + half_) == opaque)) {
            for (int i = x; i < x + 4; ++i)
                out[i] = (*this)(linear[i]);
            continue;
        }
        alignas(16) int ib[4], ig[4], ir[4];
        cv::v_store_aligned(ib, index(cv::v_min(cv::v_max(b, zero), one_)));
        cv::v_store_aligned(ig, index(cv::v_min(cv::v_max(g, zero), one_)));
        cv::v_store_aligned(ir, index(cv::v_min(cv::v_max(r, zero), one_)));
        for (int i = 0; i < 4; ++i)
            out[x + i] = { table_[ib[i]], table_[ig[i]], table_[ir[i]], 255 };
    }
    // The last zero to three pixels, too few for a group.
    for (; x < n; ++x)
        out[x] = (*this)(linear[x]);
}

cv::Mat encodeFromLinear(const cv::Mat& linear)
{
    CV_Assert(linear.type() == CV_32FC4);
    cv::Mat out(linear.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, linear.rows), [&](const cv::Range& rows) {
        const SrgbEncoder encode;
        for (int y = rows.start; y < rows.end; ++y) {
            encode(linear.ptr<cv::Vec4f>(y), out.ptr<cv::Vec4b>(y), linear.cols);
        }
    });
    return out;
}

} // namespace engine::filters
