// Dot screen and CMYK halftone: the picture printed as screens of round ink dots on white paper.
//
// A screen of period w and angle θ is laid out in filter space (origin bottom-left, y up) from
// inputCenter: screen coordinates (u, v) = Rot(−θ)·(P − c) / w, in periods, put a dot centre on
// every integer point, one of them on c. A point's threshold is the share of its cell lying nearer
// the dot centre than the point, so dots grow with the tone, touch at π/4 and fill the cell at 1;
// a sample is inked when its threshold is below the tone. Each pixel averages 4 × 4 samples, and
// a sharpness below 1 blurs the ink coverage with a Gaussian of σ = (1 − sharpness)·w/4. Tones
// and colours are linear light; alpha passes through unchanged.
//
// Screen positions are kept as fixed-point fractions of a period (a wrapping unsigned integer is
// the position modulo whole periods), so far-away centres lose nothing, and a sample's offset
// from its nearest dot centre is the same bits read as a signed number.
#include "engine/filters/screen/Halftone.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace engine::filters::screen {
namespace {

    // Below the slider minimum of 2 the screen is finer than the sub-samples can show: both
    // filters render the fine-screen limit, coverage = tone, without dividing by the width. Ours.
    constexpr double kMinScreenWidth = 2.0;
    // Blurs narrower than this are skipped: they move no pixel visibly. Ours.
    constexpr double kBlurSigmaFloor = 0.3;
    // The blur is cut at ±⌈3σ⌉, and never reaches further than the picture's longer side.
    constexpr double kBlurReachPerSigma = 3.0;

    // Sub-samples per pixel: 4 × 4, at offsets ±1/8 and ±3/8 of a pixel from its centre.
    constexpr int kSubsamplesPerAxis = 4;
    constexpr int kSubsamples = kSubsamplesPerAxis * kSubsamplesPerAxis;

    // Fixed point: positions in 1/2^32 of a period, sample offsets in 1/2^16 of a period.
    constexpr double kPositionScale = 4294967296.0;
    constexpr double kOffsetScale = 65536.0;

    // Pixels go four at a time through float code and eight at a time through the sample
    // counting; row buffers are padded to a multiple of eight.
    constexpr int kLanes = 4;
    constexpr int kWideLanes = 8;
    int paddedCount(int n)
    {
        return (n + kWideLanes - 1) / kWideLanes * kWideLanes;
    }

    // ------------------------------------------------------------------------------------------
    // Thresholds

    // The share of the unit cell (a square of side 1 about the dot centre) lying within ρ of its
    // centre: the threshold of a point at distance ρ.
    double thresholdAt(double rho)
    {
        if (rho <= 0.5)
            return kPi * rho * rho;
        if (rho >= std::sqrt(0.5))
            return 1.0;
        const double r2 = rho * rho;
        return kPi * r2 - 4.0 * (r2 * std::acos(0.5 / rho) - 0.5 * std::sqrt(r2 - 0.25));
    }

    // The ink radius of a tone: a sample at distance ρ from its dot centre is inked when
    // ρ < radius, which is when its threshold is below the tone (the threshold grows with ρ).
    // Tone 0 inks nothing; tone 1 inks every sample, cell corners (ρ = 1/√2) included.
    double inkRadius(double tone)
    {
        if (!(tone > 0))
            return 0;
        if (tone >= 1)
            return 1;
        if (tone <= kPi / 4)
            return std::sqrt(tone / kPi);
        double lo = 0.5, hi = std::sqrt(0.5);
        for (int step = 0; step < 60; ++step) {
            const double mid = 0.5 * (lo + hi);
            (thresholdAt(mid) < tone ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

    // ------------------------------------------------------------------------------------------
    // Screen geometry

    double fractionOf(double v)
    {
        return v - std::floor(v);
    }

    // A step in periods as a wrapping fixed-point step.
    std::uint32_t fixedStep(double periods)
    {
        const double f = fractionOf(periods); // the same step modulo whole periods
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(std::llround(f * kPositionScale)));
    }

    // An offset in periods (|offset| < ½) as a 16-bit fixed-point step.
    std::uint16_t shortStep(double periods)
    {
        return static_cast<std::uint16_t>(
            static_cast<std::int32_t>(std::lround(periods * kOffsetScale)) & 0xffff);
    }

    // One screen: screen coordinates of raster pixel centres and of their sub-samples.
    struct Screen {
        // (u, v) of the centre of raster pixel (0, 0), reduced to [0, 1): whole periods do not
        // matter, and dropping them keeps far-away centres exact.
        double u0 = 0, v0 = 0;
        double ux = 0, vx = 0; // one raster column to the right
        double uy = 0, vy = 0; // one raster row down
        std::uint32_t uxFixed = 0, vxFixed = 0;
        // Sub-sample offsets from the pixel centre: one per sample in all lanes, and the 16
        // samples in two vectors.
        std::array<cv::v_uint16x8, kSubsamples> su, sv;
        std::array<cv::v_uint16x8, 2> suLanes, svLanes;
        // The farthest sub-sample from its pixel's centre, in periods, with rounding slack.
        float reach = 0;

        Screen(Vec2 centre, double angle, double width, int height)
        {
            const double c = std::cos(angle) / width, s = std::sin(angle) / width;
            // A filter-space step (dX, dY) moves (u, v) by (dX·c + dY·s, −dX·s + dY·c); raster
            // steps are (1, 0) to the right and (0, −1) down.
            ux = c;
            vx = -s;
            uy = -s;
            vy = -c;
            uxFixed = fixedStep(ux);
            vxFixed = fixedStep(vx);
            // Raster pixel (0, 0) has its centre at the filter-space point (½, H − ½).
            const double dx = 0.5 - centre.x, dy = height - 0.5 - centre.y;
            u0 = fractionOf(fractionOf(dx * c) + fractionOf(dy * s));
            v0 = fractionOf(fractionOf(-dx * s) + fractionOf(dy * c));
            std::array<std::uint16_t, kSubsamples> ou {}, ov {};
            for (int j = 0; j < kSubsamplesPerAxis; ++j)
                for (int i = 0; i < kSubsamplesPerAxis; ++i) {
                    const double ox = (i + 0.5) / kSubsamplesPerAxis - 0.5;
                    const double oy = (j + 0.5) / kSubsamplesPerAxis - 0.5;
                    const std::size_t k = static_cast<std::size_t>(j * kSubsamplesPerAxis + i);
                    ou[k] = shortStep(ox * ux + oy * uy);
                    ov[k] = shortStep(ox * vx + oy * vy);
                    su[k] = cv::v_setall_u16(ou[k]);
                    sv[k] = cv::v_setall_u16(ov[k]);
                }
            for (std::size_t h = 0; h < 2; ++h) {
                suLanes[h] = cv::v_load(ou.data() + kWideLanes * h);
                svLanes[h] = cv::v_load(ov.data() + kWideLanes * h);
            }
            const double farthest = (0.5 - 0.5 / kSubsamplesPerAxis) * std::sqrt(2.0) / width;
            reach = static_cast<float>(farthest + 1.0 / 4096);
        }

        // (u, v) of raster pixel (x, y)'s centre as wrapping fixed-point fractions.
        void at(int x, int y, std::uint32_t& u, std::uint32_t& v) const
        {
            const auto fixed = [](double f) {
                return static_cast<std::uint32_t>(
                    static_cast<std::uint64_t>(std::llround(fractionOf(f) * kPositionScale)));
            };
            u = fixed(u0 + x * ux + y * uy);
            v = fixed(v0 + x * vx + y * vy);
        }
    };

    // The offsets of eight positions from their nearest dot centres: the top 16 bits, signed.
    inline cv::v_uint16x8 topHalves(const cv::v_uint32x4& a, const cv::v_uint32x4& b)
    {
        return cv::v_reinterpret_as_u16(
            cv::v_pack(cv::v_reinterpret_as_s32(a) >> 16, cv::v_reinterpret_as_s32(b) >> 16));
    }

    // ⌈(a + b)/2⌉ of unsigned 16-bit lanes.
    inline cv::v_uint16x8 average(const cv::v_uint16x8& a, const cv::v_uint16x8& b)
    {
#if CV_SSE2
        return cv::v_uint16x8(_mm_avg_epu16(a.val, b.val));
#else
        return (a >> 1) + (b >> 1) + ((a | b) & cv::v_setall_u16(1));
#endif
    }

    // Squared distance from the nearest dot centre of offsets (u, v), in 1/2^15 of a period²:
    // 0 … 16384, so that signed comparisons hold.
    inline cv::v_int16x8 distance2(const cv::v_uint16x8& u, const cv::v_uint16x8& v)
    {
        const cv::v_int16x8 du = cv::v_reinterpret_as_s16(u), dv = cv::v_reinterpret_as_s16(v);
        return cv::v_reinterpret_as_s16(average(cv::v_reinterpret_as_u16(cv::v_mul_hi(du, du)),
            cv::v_reinterpret_as_u16(cv::v_mul_hi(dv, dv))));
    }

    constexpr std::array<std::uint8_t, 256> kBitCount = [] {
        std::array<std::uint8_t, 256> t {};
        for (int i = 0; i < 256; ++i)
            for (int b = i; b; b >>= 1)
                t[static_cast<std::size_t>(i)]
                    = static_cast<std::uint8_t>(t[static_cast<std::size_t>(i)] + (b & 1));
        return t;
    }();

    // Squared distances in 1/2^15 of a period², capped at 32767.
    constexpr double kDistance2Unit = 32768.0;

    // Tones are looked up in steps of 1/1024 (the table stays in the first-level cache).
    constexpr int kToneSteps = 1024;

    // The thresholds of each tone step for a screen whose samples reach `reach` periods from
    // their pixel centre, in 1/2^15 of a period²: samples nearer their dot centre than √r2 are
    // inked; a pixel whose centre is nearer than √in2 has all its samples inked, one at √out2 or
    // farther none. Four 16-bit numbers per tone, (r2, in2, out2, unused), read in one go.
    struct ThresholdTable {
        std::vector<std::uint64_t> packed;
        bool settles = true; // whether the in/out tests are worth making

        explicit ThresholdTable(double reach)
        {
            const auto fixed = [](double d2) {
                return static_cast<std::uint64_t>(
                    static_cast<std::uint16_t>(std::min(32767.0, std::round(d2 * kDistance2Unit))));
            };
            static const std::vector<double> radii = [] { // the same for every screen
                std::vector<double> t;
                for (int i = 0; i <= kToneSteps; ++i)
                    t.push_back(inkRadius(static_cast<double>(i) / kToneSteps));
                return t;
            }();
            for (double r : radii) {
                const double in = r > reach ? r - reach : 0.0, out = r > 0 ? r + reach : 0.0;
                packed.push_back(fixed(r * r) | fixed(in * in) << 16 | fixed(out * out) << 32);
            }
            // Samples spread over more than a fifth of a period: hardly a pixel settles.
            settles = reach < 0.2;
        }
    };

    // A pixel row's thresholds for one screen: (r2, in2, out2, unused) per pixel.
    struct Thresholds {
        const std::int16_t* values;
        bool settles;
    };

    // The inked samples (0 … 16) of n pixels of raster row y from column x0 on; n is a multiple
    // of eight. Groups whose pixels all lie well inside or outside their dots are settled from
    // the pixel centres; a few unsettled pixels count their samples one by one, more of them
    // count the samples of the whole group.
    void countRow(const Screen& s, int x0, int y, int n, const Thresholds& t, std::int16_t* counts)
    {
        std::uint32_t u0 = 0, v0 = 0;
        s.at(x0, y, u0, v0);
        const auto lanes
            = [](std::uint32_t start, std::uint32_t step, cv::v_uint32x4& a, cv::v_uint32x4& b) {
                  a = cv::v_uint32x4(start, start + step, start + 2 * step, start + 3 * step);
                  b = a + cv::v_setall_u32(4 * step); // 32-bit lanes wrap
              };
        cv::v_uint32x4 ua, ub, va, vb;
        lanes(u0, s.uxFixed, ua, ub);
        lanes(v0, s.vxFixed, va, vb);
        const cv::v_uint32x4 uStep = cv::v_setall_u32(8 * s.uxFixed),
                             vStep = cv::v_setall_u32(8 * s.vxFixed);
        const cv::v_int16x8 zero = cv::v_setzero_s16(), full = cv::v_setall_s16(kSubsamples);
        alignas(16) std::uint16_t cu[kWideLanes], cvv[kWideLanes];
        alignas(16) std::int16_t groupCounts[kWideLanes];

        for (int x = 0; x < n; x += kWideLanes) {
            const cv::v_uint16x8 u = topHalves(ua, ub), v = topHalves(va, vb);
            ua += uStep;
            ub += uStep;
            va += vStep;
            vb += vStep;
            cv::v_int16x8 r2, in2, out2, unused;
            cv::v_load_deinterleave(t.values + 4 * x, r2, in2, out2, unused);
            cv::v_int16x8 in = zero, notOut = cv::v_setall_s16(-1);
            int open = 0xff;
            if (t.settles) {
                const cv::v_int16x8 centre2 = distance2(u, v);
                in = in2 > centre2;
                notOut = out2 > centre2;
                open = cv::v_signmask(notOut & ~in);
                if (open == 0) {
                    cv::v_store(counts + x, in & full);
                    continue;
                }
            }
            if (kBitCount[static_cast<std::size_t>(open)] > 3) {
                cv::v_int16x8 inked = zero;
#pragma GCC unroll 16
                for (std::size_t k = 0; k < kSubsamples; ++k)
                    inked -= r2 > distance2(cv::v_add_wrap(u, s.su[k]), cv::v_add_wrap(v, s.sv[k]));
                cv::v_store(counts + x, cv::v_select(in, full, inked & notOut));
                continue;
            }
            cv::v_store(cu, u);
            cv::v_store(cvv, v);
            cv::v_store(groupCounts, in & full);
            for (int i = 0; i < kWideLanes; ++i) {
                if (!((open >> i) & 1))
                    continue;
                const cv::v_uint16x8 pu = cv::v_setall_u16(cu[i]), pv = cv::v_setall_u16(cvv[i]);
                const cv::v_int16x8 pr2 = cv::v_setall_s16(t.values[4 * (x + i)]);
                const cv::v_int16x8 inked = (pr2 > distance2(cv::v_add_wrap(pu, s.suLanes[0]),
                                                 cv::v_add_wrap(pv, s.svLanes[0])))
                    + (pr2 > distance2(
                           cv::v_add_wrap(pu, s.suLanes[1]), cv::v_add_wrap(pv, s.svLanes[1])));
                groupCounts[i] = static_cast<std::int16_t>(-cv::v_reduce_sum(inked));
            }
            cv::v_store(counts + x, cv::v_load(groupCounts));
        }
    }

    // ------------------------------------------------------------------------------------------
    // Tones

    inline Colours loadStraight(const cv::Vec4f* p)
    {
        Colours c;
        cv::v_load_deinterleave(p[0].val, c.b, c.g, c.r, c.a);
        const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
        if (cv::v_check_all(c.a == one)) // opaque pixels are straight already
            return c;
        const cv::v_float32x4 opaque = c.a > zero;
        const cv::v_float32x4 k = cv::v_select(opaque, one / cv::v_select(opaque, c.a, one), zero);
        c.b = c.b * k;
        c.g = c.g * k;
        c.r = c.r * k;
        return c;
    }

    // The table steps of four tones (0 … 1; anything else is clamped, NaN reads as 0).
    inline cv::v_int32x4 toneSteps(const cv::v_float32x4& tone)
    {
        const cv::v_int32x4 index
            = cv::v_round(tone * cv::v_setall_f32(static_cast<float>(kToneSteps)));
        return cv::v_min(cv::v_max(index, cv::v_setzero_s32()), cv::v_setall_s32(kToneSteps));
    }

    // The thresholds of four pixels of tones `a` and four of tones `b` from the table, into rows
    // laid out as Thresholds says. Steps are read out of the register a lane at a time: storing
    // the vector and loading it back stalls.
    inline void thresholdsOf(const ThresholdTable& table, const cv::v_float32x4& a,
        const cv::v_float32x4& b, std::int16_t* outA, std::int16_t* outB)
    {
        const cv::v_int16x8 steps = cv::v_pack(toneSteps(a), toneSteps(b));
        const std::uint64_t* t = table.packed.data();
        const auto put = [&](int step, std::int16_t* out) {
            std::memcpy(out, t + step, sizeof(std::uint64_t));
        };
        put(cv::v_extract_n<0>(steps), outA);
        put(cv::v_extract_n<1>(steps), outA + 4);
        put(cv::v_extract_n<2>(steps), outA + 8);
        put(cv::v_extract_n<3>(steps), outA + 12);
        put(cv::v_extract_n<4>(steps), outB);
        put(cv::v_extract_n<5>(steps), outB + 4);
        put(cv::v_extract_n<6>(steps), outB + 8);
        put(cv::v_extract_n<7>(steps), outB + 12);
    }

    // Reads four pixels at x, or fewer at the row's end (the rest repeat the last).
    template <class Fn> void forGroups(const cv::Vec4f* p, int n, Fn&& fn)
    {
        int x = 0;
        for (; x + kLanes <= n; x += kLanes)
            fn(x, p + x, kLanes);
        if (x < n) {
            std::array<cv::Vec4f, kLanes> tail;
            for (int i = 0; i < kLanes; ++i)
                tail[static_cast<std::size_t>(i)] = p[std::min(x + i, n - 1)];
            fn(x, tail.data(), n - x);
        }
    }

    // Stores four premultiplied pixels (straight values times alpha), or the first n.
    inline void storePixels(cv::Vec4f* o, int n, const cv::v_float32x4& b, const cv::v_float32x4& g,
        const cv::v_float32x4& r, const cv::v_float32x4& a)
    {
        if (n == kLanes) {
            cv::v_store_interleave(o[0].val, b * a, g * a, r * a, a);
            return;
        }
        alignas(16) cv::Vec4f tmp[kLanes];
        cv::v_store_interleave(tmp[0].val, b * a, g * a, r * a, a);
        std::copy(tmp, tmp + n, o);
    }

    // ------------------------------------------------------------------------------------------
    // The coverage blur

    // A Gaussian of σ pixels along one axis. Narrow ones (σ < kBoxesFrom) are their sampled
    // weights, cut at ±⌈3σ⌉; wider ones three box passes of odd widths whose variance matches σ²
    // as nearly as whole widths allow (within a few per cent of σ), which costs the same for any
    // σ. Boxes sum without dividing: on whole sample counts the sums stay exact (for the widths
    // the app uses), whatever the order of the additions.
    constexpr double kBoxesFrom = 1.5;
    constexpr double kNegligibleTap = 1e-4;

    struct AxisBlur {
        int reach = 0; // pixels read on either side
        std::vector<float> taps; // weights of −reach … reach, or empty for boxes
        std::array<int, 3> halves {}; // box half-widths
        double gain = 1; // what one axis multiplies a constant by

        static AxisBlur of(double sigma, int maxReach)
        {
            AxisBlur b;
            if (sigma < kBlurSigmaFloor)
                return b;
            if (sigma < kBoxesFrom) {
                // Cut at ±⌈3σ⌉, and sooner where the weights fall below 1/10000 of the centre's.
                b.reach
                    = std::min(static_cast<int>(std::ceil(kBlurReachPerSigma * sigma)), maxReach);
                while (b.reach > 1
                    && std::exp(-0.5 * b.reach * b.reach / (sigma * sigma)) < kNegligibleTap)
                    --b.reach;
                double sum = 0;
                std::vector<double> w;
                for (int k = -b.reach; k <= b.reach; ++k)
                    sum += w.emplace_back(std::exp(-0.5 * k * k / (sigma * sigma)));
                for (double v : w)
                    b.taps.push_back(static_cast<float>(v / sum));
                return b;
            }
            // Odd widths n = 2h + 1 add (n² − 1)/12 = h(h + 1)/3 each to the variance: about
            // h(h + 1) = σ² each, and the best of the nearby widths.
            const double target = sigma * sigma;
            const int h0
                = static_cast<int>(std::lround((std::sqrt(1.0 + 4.0 * target) - 1.0) / 2.0));
            const int hi = std::max(1, std::min(h0 + 2, maxReach)),
                      lo = std::max(0, std::min(h0 - 2, hi));
            double best = 1e300;
            for (int a = lo; a <= hi; ++a)
                for (int c = a; c <= hi; ++c)
                    for (int d = c; d <= hi; ++d) {
                        const double v = (a * (a + 1) + c * (c + 1) + d * (d + 1)) / 3.0;
                        if (std::abs(v - target) < best) {
                            best = std::abs(v - target);
                            b.halves = { a, c, d };
                        }
                    }
            b.reach = b.halves[0] + b.halves[1] + b.halves[2];
            b.gain = (2.0 * b.halves[0] + 1) * (2.0 * b.halves[1] + 1) * (2.0 * b.halves[2] + 1);
            return b;
        }
        bool boxes() const { return taps.empty() && reach > 0; }
    };

    // One pixel's coverage: a float for one ink, four floats side by side for four.
    template <int channels> struct PixelOps;

    template <> struct PixelOps<1> {
        using T = float;
        static T load(const float* p) { return *p; }
        static void store(float* p, T v) { *p = v; }
        static T zero() { return 0.f; }
        static T times(float w, T v) { return w * v; }
    };

    template <> struct PixelOps<4> {
        using T = cv::v_float32x4;
        static T load(const float* p) { return cv::v_load(p); }
        static void store(float* p, T v) { cv::v_store(p, v); }
        static T zero() { return cv::v_setzero_f32(); }
        static T times(float w, T v) { return cv::v_setall_f32(w) * v; }
    };

    // Blurs a row of `pixels` pixels of `channels` floats along x: the result for pixel i + reach
    // lands at i, for the pixels − 2·reach pixels that have their whole neighbourhood. Running
    // sums advance four pixels per step, so that each step waits for one addition only.
    template <int channels>
    void blurAlongRow(const AxisBlur& b, float* row, int pixels, std::vector<float>& scratch)
    {
        using Ops = PixelOps<channels>;
        using T = typename Ops::T;
        if (b.reach == 0)
            return;
        scratch.resize(static_cast<std::size_t>(pixels) * channels + 4 * channels);
        float* in = row;
        float* out = scratch.data();
        const auto at = [](float* p, int i) { return p + i * channels; };
        if (!b.boxes()) {
            const int taps = static_cast<int>(b.taps.size()), r = b.reach;
            for (int i = 0; i + taps <= pixels; ++i) {
                T s = Ops::times(b.taps[static_cast<std::size_t>(r)], Ops::load(at(in, i + r)));
                for (int k = 1; k <= r; ++k)
                    s = s
                        + Ops::times(b.taps[static_cast<std::size_t>(r + k)],
                            Ops::load(at(in, i + r - k)) + Ops::load(at(in, i + r + k)));
                Ops::store(at(out, i), s);
            }
            std::copy(out, at(out, pixels - 2 * r), row);
            return;
        }
        int valid = pixels;
        for (int h : b.halves) {
            if (h == 0)
                continue;
            const int width = 2 * h + 1;
            valid -= 2 * h;
            T s = Ops::zero();
            for (int k = 0; k < width; ++k)
                s = s + Ops::load(at(in, k));
            Ops::store(out, s);
            int i = 1;
            for (; i + 4 <= valid; i += 4) {
                const T d1 = Ops::load(at(in, i + width - 1)) - Ops::load(at(in, i - 1));
                const T d2 = Ops::load(at(in, i + width)) - Ops::load(at(in, i));
                const T d3 = Ops::load(at(in, i + width + 1)) - Ops::load(at(in, i + 1));
                const T d4 = Ops::load(at(in, i + width + 2)) - Ops::load(at(in, i + 2));
                const T t2 = d1 + d2, t3 = t2 + d3;
                Ops::store(at(out, i), s + d1);
                Ops::store(at(out, i + 1), s + t2);
                Ops::store(at(out, i + 2), s + t3);
                s = s + (t3 + d4);
                Ops::store(at(out, i + 3), s);
            }
            for (; i < valid; ++i) {
                s = s + (Ops::load(at(in, i + width - 1)) - Ops::load(at(in, i - 1)));
                Ops::store(at(out, i), s);
            }
            std::swap(in, out);
        }
        if (in != row)
            std::copy(in, at(in, valid), row);
    }

    // The blur along y, fed one row at a time: each pass keeps the rows of its window.
    class ColumnBlur {
    public:
        ColumnBlur(const AxisBlur& b, int length)
            : blur_(b)
            , length_(length)
        {
            if (b.boxes()) {
                for (int h : b.halves)
                    if (h > 0)
                        passes_.push_back(Pass { 2 * h + 1, length });
            } else if (b.reach > 0) {
                passes_.push_back(Pass { static_cast<int>(b.taps.size()), length });
            }
        }

        // The next row in; the blurred row `reach` rows back out, once there is one.
        const float* push(const float* row)
        {
            for (Pass& p : passes_) {
                row = blur_.boxes() ? p.boxPush(row, length_)
                                    : p.tapsPush(row, length_, blur_.taps);
                if (!row)
                    return nullptr;
            }
            return row;
        }

    private:
        struct Pass {
            int width;
            std::vector<float> window, sum;
            int received = 0;

            // The sum row has room for reading a last group of four pixels past its end.
            Pass(int w, int length)
                : width(w)
                , window(static_cast<std::size_t>(w) * static_cast<std::size_t>(length))
                , sum(static_cast<std::size_t>(length) + 4 * kLanes, 0.f)
            {
            }
            float* slot(int i, int length)
            {
                return window.data()
                    + static_cast<std::size_t>(i % width) * static_cast<std::size_t>(length);
            }

            const float* boxPush(const float* in, int length)
            {
                float* old = slot(received, length);
                float* s = sum.data();
                int x = 0;
                if (received >= width) {
                    for (; x + kLanes <= length; x += kLanes)
                        cv::v_store(
                            s + x, cv::v_load(s + x) + cv::v_load(in + x) - cv::v_load(old + x));
                    for (; x < length; ++x)
                        s[x] += in[x] - old[x];
                } else {
                    for (; x < length; ++x)
                        s[x] += in[x];
                }
                std::copy(in, in + length, old);
                return ++received >= width ? s : nullptr;
            }

            const float* tapsPush(const float* in, int length, const std::vector<float>& taps)
            {
                std::copy(in, in + length, slot(received, length));
                if (++received < width)
                    return nullptr;
                float* s = sum.data();
                std::fill(s, s + length, 0.f);
                for (int k = 0; k < width; ++k) {
                    // Row received − width + k of the window, the oldest first.
                    const float* r = slot(received - width + k, length);
                    const cv::v_float32x4 w = cv::v_setall_f32(taps[static_cast<std::size_t>(k)]);
                    int x = 0;
                    for (; x + kLanes <= length; x += kLanes)
                        cv::v_store(s + x, cv::v_muladd(w, cv::v_load(r + x), cv::v_load(s + x)));
                    for (; x < length; ++x)
                        s[x] += taps[static_cast<std::size_t>(k)] * r[x];
                }
                return s;
            }
        };

        const AxisBlur& blur_;
        int length_;
        std::vector<Pass> passes_;
    };

    // ------------------------------------------------------------------------------------------
    // One halftone render

    // Rows are rendered in bands, each on its own: the coverage of the rows the band's blur reads,
    // then the band's output rows. Bands have at least kMinBandRows rows and there are at most
    // kMaxBands of them, since each band also covers the rows its blur reaches beyond it.
    constexpr int kMinBandRows = 96;
    constexpr int kMaxBands = 4;

    std::vector<Screen> screensOf(const ScreenInputs& inputs, std::span<const double> angles)
    {
        std::vector<Screen> screens;
        for (double a : angles)
            screens.emplace_back(
                inputs.centre, inputs.angle + a, inputs.width, inputs.image->height());
        return screens;
    }

    // A halftone render laid out once, before anything is drawn: the screens of the inks, their
    // thresholds, the coverage blur, and the row buffers' and bands' sizes.
    struct HalftoneScene {
        std::vector<Screen> screens;
        ThresholdTable table;
        AxisBlur blur;
        int margin = 0; // coverage reaches this far beyond the picture
        int cols = 0; // coverage columns: the picture's and the margins'
        int counted = 0; // columns whose samples are counted, a multiple of kWideLanes
        int stride = 0; // a row buffer's length
        int bandRows = 0, bands = 0;
        // Coverage is in samples (0 … 16) until the output: the blur's sums stay whole numbers.
        cv::v_float32x4 perSample = cv::v_setall_f32(static_cast<float>(1.0 / kSubsamples));
        cv::v_float32x4 scale; // blurred sample sums to coverage

        HalftoneScene(const ScreenInputs& inputs, std::span<const double> angles)
            : screens(screensOf(inputs, angles))
            , table(screens[0].reach)
            , blur(AxisBlur::of((1.0 - inputs.sharpness) * inputs.width / 4.0,
                  std::max(inputs.image->width(), inputs.image->height())))
        {
            const int width = inputs.image->width(), height = inputs.image->height();
            margin = blur.reach;
            cols = width + 2 * margin;
            counted = paddedCount(cols);
            stride = counted + kWideLanes;
            scale
                = cv::v_setall_f32(static_cast<float>(1.0 / (kSubsamples * blur.gain * blur.gain)));
            bandRows = std::max(kMinBandRows, (height + kMaxBands - 1) / kMaxBands);
            bands = (height + bandRows - 1) / bandRows;
        }
    };

    // A band's row buffers: per ink, thresholds (four numbers a pixel) then sample counts; and
    // the coverage of a row, the inks of a pixel side by side.
    struct BandRows {
        std::size_t stride;
        std::vector<std::int16_t> rows;
        std::vector<float> coverage, scratch;

        BandRows(const HalftoneScene& scene, std::size_t inks, int channels)
            : stride(static_cast<std::size_t>(scene.stride))
            , rows(5 * inks * stride)
            , coverage(static_cast<std::size_t>(channels) * stride)
        {
        }
        std::int16_t* thresholds(std::size_t k) { return rows.data() + 5 * k * stride; }
        std::int16_t* counts(std::size_t k) { return rows.data() + (5 * k + 4) * stride; }
    };

    // Output row y from the coverage of each group of four pixels (`coverageAt(x, colours)`).
    template <class InkModel, class CoverageAt>
    void writeRow(
        const FilterImage& image, cv::Mat& out, int y, const InkModel& ink, CoverageAt&& coverageAt)
    {
        const cv::Vec4f* p = image.pixels().ptr<cv::Vec4f>(y);
        cv::Vec4f* o = out.ptr<cv::Vec4f>(y);
        forGroups(p, image.width(), [&](int x, const cv::Vec4f* q, int count) {
            const Colours colours = loadStraight(q);
            const Bgr bgr = ink.paper(coverageAt(x, colours));
            storePixels(o + x, count, bgr[0], bgr[1], bgr[2], colours.a);
        });
    }

    // The inked samples of each ink over row y and the margins: the thresholds of the row's
    // tones (the margins repeat the edge pixels), then the samples counted against them.
    template <class InkModel>
    void countRowSamples(const HalftoneScene& scene, const FilterImage& image, int y,
        const InkModel& ink, BandRows& b)
    {
        constexpr std::size_t inks = InkModel::kInks;
        const int width = image.width(), margin = scene.margin;
        const cv::Vec4f* p = image.pixels().ptr<cv::Vec4f>(std::clamp(y, 0, image.height() - 1));
        forGroups(p, width, [&](int x, const cv::Vec4f* q, int) {
            const Inks values = ink.tones(loadStraight(q));
            const int at = 4 * (margin + x);
            if constexpr (inks == 1) {
                std::int16_t unused[4 * kLanes];
                thresholdsOf(scene.table, values[0], values[0], b.thresholds(0) + at, unused);
            } else {
                for (std::size_t k = 0; k < inks; k += 2)
                    thresholdsOf(scene.table, values[k], values[k + 1], b.thresholds(k) + at,
                        b.thresholds(k + 1) + at);
            }
        });
        for (std::size_t k = 0; k < inks; ++k) {
            // Four 16-bit numbers a pixel: copy pixels as 64-bit words.
            std::int16_t* r = b.thresholds(k);
            std::uint64_t first = 0, last = 0;
            std::memcpy(&first, r + 4 * margin, sizeof first);
            std::memcpy(&last, r + 4 * (margin + width - 1), sizeof last);
            for (int x = 0; x < margin; ++x)
                std::memcpy(r + 4 * x, &first, sizeof first);
            for (int x = margin + width; x < scene.stride; ++x)
                std::memcpy(r + 4 * x, &last, sizeof last);
            countRow(scene.screens[k], -margin, y, scene.counted, { r, scene.table.settles },
                b.counts(k));
        }
    }

    // Sample counts as floats into b.coverage, the inks of a pixel side by side.
    template <std::size_t inks, int channels>
    void coverageOfCounts(const HalftoneScene& scene, BandRows& b)
    {
        for (int x = 0; x < scene.cols; x += kLanes) {
            if constexpr (channels == 1) {
                cv::v_store(
                    b.coverage.data() + x, cv::v_cvt_f32(cv::v_load_expand(b.counts(0) + x)));
            } else {
                std::array<cv::v_float32x4, 4> c;
                for (std::size_t k = 0; k < 4; ++k)
                    c[k] = k < inks ? cv::v_cvt_f32(cv::v_load_expand(b.counts(k) + x))
                                    : cv::v_setzero_f32();
                cv::v_transpose4x4(c[0], c[1], c[2], c[3], c[0], c[1], c[2], c[3]);
                for (std::size_t i = 0; i < 4; ++i)
                    cv::v_store(b.coverage.data() + 4 * (x + static_cast<int>(i)), c[i]);
            }
        }
    }

    // The inks of four pixels at x from a blurred coverage row, scaled to 0 … 1.
    template <int channels>
    Inks blurredInks(const HalftoneScene& scene, const float* blurred, int x)
    {
        Inks c {};
        if constexpr (channels == 1) {
            c[0] = clamp01(cv::v_load(blurred + x) * scene.scale);
        } else {
            cv::v_float32x4 a, b, d, e; // four pixels' inks, transposed
            cv::v_load_deinterleave(blurred + 4 * x, a, b, d, e);
            c = { clamp01(a * scene.scale), clamp01(b * scene.scale), clamp01(d * scene.scale),
                clamp01(e * scene.scale) };
        }
        return c;
    }

    // Output rows y0 … y1 − 1: the coverage of the rows their blur reads, counted and blurred
    // along the rows, then down the columns.
    template <class InkModel>
    void drawBand(const HalftoneScene& scene, const FilterImage& image, const InkModel& ink, int y0,
        int y1, BandRows& b, cv::Mat& out)
    {
        constexpr std::size_t inks = InkModel::kInks;
        constexpr int channels = inks == 1 ? 1 : 4; // coverage floats per pixel
        const int margin = scene.margin;
        ColumnBlur columns(scene.blur, channels * image.width());
        for (int y = y0 - margin; y < y1 + margin; ++y) {
            countRowSamples(scene, image, y, ink, b);
            if (margin == 0) { // no blur: straight to the output
                writeRow(image, out, y, ink, [&](int x, const Colours&) {
                    Inks c {};
                    for (std::size_t k = 0; k < inks; ++k)
                        c[k] = cv::v_cvt_f32(cv::v_load_expand(b.counts(k) + x)) * scene.perSample;
                    return c;
                });
                continue;
            }
            coverageOfCounts<inks, channels>(scene, b);
            blurAlongRow<channels>(scene.blur, b.coverage.data(), scene.cols, b.scratch);
            if (const float* blurred = columns.push(b.coverage.data()))
                writeRow(image, out, y - margin, ink, [&](int x, const Colours&) {
                    return blurredInks<channels>(scene, blurred, x);
                });
        }
    }

    template <class InkModel> FilterImage render(const ScreenInputs& inputs, const InkModel& ink)
    {
        const FilterImage& image = *inputs.image;
        const int height = image.height();
        cv::Mat out(height, image.width(), CV_32FC4);
        if (!(inputs.width >= kMinScreenWidth)) { // the fine-screen limit: coverage = tone
            cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y)
                    writeRow(
                        image, out, y, ink, [&](int, const Colours& c) { return ink.tones(c); });
            });
            return image.withPixels(std::move(out));
        }
        const HalftoneScene scene(inputs, InkModel::kAngles);
        cv::parallel_for_(cv::Range(0, scene.bands), [&](const cv::Range& range) {
            BandRows b(scene, InkModel::kInks, InkModel::kInks == 1 ? 1 : 4);
            for (int band = range.start; band < range.end; ++band) {
                const int y0 = band * scene.bandRows, y1 = std::min(height, y0 + scene.bandRows);
                drawBand(scene, image, ink, y0, y1, b, out);
            }
        });
        return image.withPixels(std::move(out));
    }

} // namespace

FilterImage halftone(const ScreenInputs& inputs, const GreyInk& ink)
{
    return render(inputs, ink);
}

FilterImage halftone(const ScreenInputs& inputs, const CmykInks& ink)
{
    return render(inputs, ink);
}

} // namespace engine::filters::screen
