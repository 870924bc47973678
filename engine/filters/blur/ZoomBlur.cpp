// CIZoomBlur: each pixel averages the picture along the segment from itself towards the centre.
//
// Streaks short enough are sampled directly; the others are read from integrals along rays from
// the centre, a bundle of neighbouring rays at a time, every long streak as the difference of two
// integrals.
#include "engine/EffectSpec.h"
#include "engine/filters/PixelMath.h"
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

#include <array>
#include <numbers>
#include <utility>

namespace engine::filters::blur {
namespace {

    // Zoom: the streak reaches amount/67 of the way to the centre (kZoomAmountPerWholeStreak).
    // Fitted to one Core Image render (amount 30, centre (200, 200)): the streak ends at 0.555 of
    // the distance.
    // Zoom: streaks with at most this many samples are sampled directly (exactly as defined).
    constexpr int kDirectZoomSamples = 8;
    // Zoom: rays are spaced at most 1/kRaysPerPixel pixel apart at the picture's far edge. Four
    // times as many, with Simpson's rule between grid lines instead of the trapezoid, keep sharp
    // lines along and across the rays within 2–11 levels of the definition instead of 31, for
    // three times the render's time.
    constexpr double kRaysPerPixel = 1.0;
    // Zoom: rays are integrated in bundles of this many neighbouring rays (and the next bundle's
    // first). Nearer the centre, where fewer rays keep that spacing, every second, fourth … ray
    // of a bundle is integrated, up to every (2^kMaxRayLevel)-th: the bundle's two outer rays.
    constexpr int kRaysPerBundle = 64;
    constexpr int kMaxRayLevel = 6;
    static_assert(kRaysPerBundle == 1 << kMaxRayLevel);
    // Zoom, direct sampling: at most this many samples in the whole picture (the sample count per
    // pixel is capped for far-away centres on large pictures). Ours.
    constexpr double kZoomSampleBudget = 64.0 * 1024 * 1024;

    // Bilinear reading of a picture in float, one pixel (four channels) per vector. Points are
    // clamped to the pixel centres of the readable area: the picture itself when its edges
    // replicate, the picture framed by one transparent pixel when they do not (a point more than a
    // pixel outside then reads as transparent, as the picture does).
    class Sampler {
    public:
        explicit Sampler(const Source& src)
        {
            if (src.replicates()) {
                m_ = src.pixels();
            } else {
                cv::copyMakeBorder(
                    src.pixels(), m_, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar::all(0));
                offset_ = 1.f;
            }
            data_ = m_.ptr<float>(0);
            step_ = m_.step1();
            maxX_ = static_cast<float>(m_.cols - 1);
            maxY_ = static_cast<float>(m_.rows - 1);
        }

        V4 at(float x, float y) const
        {
            x = std::min(std::max(x + offset_, 0.f), maxX_);
            y = std::min(std::max(y + offset_, 0.f), maxY_);
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            return fetch(x0, y0, x - static_cast<float>(x0), y - static_cast<float>(y0));
        }

        // Four points at once: (xs[i], ys[i]) for the lanes i < count, summed.
        V4 sumAt(V4 xs, V4 ys, int count) const
        {
            xs = cv::v_min(cv::v_max(xs + cv::v_setall_f32(offset_), cv::v_setzero_f32()),
                cv::v_setall_f32(maxX_));
            ys = cv::v_min(cv::v_max(ys + cv::v_setall_f32(offset_), cv::v_setzero_f32()),
                cv::v_setall_f32(maxY_));
            const cv::v_int32x4 x0 = cv::v_trunc(xs), y0 = cv::v_trunc(ys);
            alignas(16) int ix[4], iy[4];
            alignas(16) float fx[4], fy[4];
            cv::v_store_aligned(ix, x0);
            cv::v_store_aligned(iy, y0);
            cv::v_store_aligned(fx, xs - cv::v_cvt_f32(x0));
            cv::v_store_aligned(fy, ys - cv::v_cvt_f32(y0));
            V4 sum = cv::v_setzero_f32();
            for (int i = 0; i < count; ++i)
                sum += fetch(ix[i], iy[i], fx[i], fy[i]);
            return sum;
        }

        // The value at (line, across) (axis 0: line is a column) or (across, line) (axis 1: a
        // row), for a line of the picture.
        V4 onLine(int axis, int line, float across) const
        {
            const int l = line + static_cast<int>(offset_);
            const int last = axis == 0 ? m_.rows - 1 : m_.cols - 1;
            across = std::min(std::max(across + offset_, 0.f), static_cast<float>(last));
            const int a0 = static_cast<int>(across), a1 = a0 + (a0 < last);
            const V4 t = cv::v_setall_f32(across - static_cast<float>(a0));
            const float* p0 = axis == 0 ? data_ + static_cast<std::size_t>(a0) * step_ + l * kCh
                                        : data_ + static_cast<std::size_t>(l) * step_ + a0 * kCh;
            const float* p1 = axis == 0 ? data_ + static_cast<std::size_t>(a1) * step_ + l * kCh
                                        : p0 + (a1 - a0) * kCh;
            return lerp(cv::v_load(p0), cv::v_load(p1), t);
        }

        // Whether onLine reads between two pixels for every point from `lo` to `hi` across.
        bool holdsAcross(int axis, float lo, float hi) const
        {
            const int last = axis == 0 ? m_.rows - 1 : m_.cols - 1;
            return lo + offset_ >= 0.f && hi + offset_ < static_cast<float>(last);
        }

        // onLine for a point that holdsAcross says is read between two pixels.
        template <int axis> V4 onLineBetween(int line, float across) const
        {
            const int l = line + static_cast<int>(offset_);
            across += offset_;
            const int a0 = static_cast<int>(across);
            const V4 t = cv::v_setall_f32(across - static_cast<float>(a0));
            const float* p0 = axis == 0 ? data_ + static_cast<std::size_t>(a0) * step_ + l * kCh
                                        : data_ + static_cast<std::size_t>(l) * step_ + a0 * kCh;
            return lerp(cv::v_load(p0), cv::v_load(p0 + (axis == 0 ? step_ : kCh)), t);
        }

    private:
        static V4 lerp(V4 a, V4 b, V4 t) { return cv::v_fma(b - a, t, a); }

        // The bilinear value at (x0 + fx, y0 + fy) of the readable area, (x0, y0) inside it.
        V4 fetch(int x0, int y0, float fx, float fy) const
        {
            const int x1 = x0 + (x0 < m_.cols - 1), y1 = y0 + (y0 < m_.rows - 1);
            const float* a = data_ + static_cast<std::size_t>(y0) * step_;
            const float* b = data_ + static_cast<std::size_t>(y1) * step_;
            const V4 wx = cv::v_setall_f32(fx);
            const V4 top = lerp(cv::v_load(a + x0 * kCh), cv::v_load(a + x1 * kCh), wx);
            const V4 bottom = lerp(cv::v_load(b + x0 * kCh), cv::v_load(b + x1 * kCh), wx);
            return lerp(top, bottom, cv::v_setall_f32(fy));
        }

        cv::Mat m_;
        const float* data_ = nullptr;
        std::size_t step_ = 0;
        float offset_ = 0.f, maxX_ = 0.f, maxY_ = 0.f;
    };

    // The zoom blur's own definition at one pixel: the mean of n = ⌈|k|·d⌉ samples evenly spread
    // from the pixel towards the centre (at most `maxSamples`).
    V4 zoomAt(const Sampler& src, float dx, float dy, cv::Point2f c, float k, int maxSamples)
    {
        const float d = std::sqrt(dx * dx + dy * dy);
        const int n
            = std::max(1, ceilToInt(std::min(std::abs(k) * d, static_cast<float>(maxSamples))));
        V4 sum = cv::v_setzero_f32();
        const V4 step = cv::v_setall_f32(k / static_cast<float>(n));
        for (int i = 0; i < n; i += 4) { // samples i … i + 3
            const float first = static_cast<float>(i) + 0.5f;
            const V4 scale = cv::v_setall_f32(1.f)
                - step * cv::v_float32x4(first, first + 1, first + 2, first + 3);
            sum += src.sumAt(cv::v_fma(scale, cv::v_setall_f32(dx), cv::v_setall_f32(c.x)),
                cv::v_fma(scale, cv::v_setall_f32(dy), cv::v_setall_f32(c.y)), std::min(4, n - i));
        }
        return sum * cv::v_setall_f32(1.f / static_cast<float>(n));
    }

    cv::Mat zoomDirect(const Source& src, cv::Point2d c, double k)
    {
        const double budget = kZoomSampleBudget / (static_cast<double>(src.width()) * src.height());
        const int maxSamples = static_cast<int>(std::clamp(budget, 16.0, 1e6));
        const Sampler sampler(src);
        const cv::Point2f cf(c);
        const float kf = static_cast<float>(k);
        cv::Mat out(src.height(), src.width(), CV_32FC4);
        inBands(src.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* o = out.ptr<float>(y);
                for (int x = 0; x < src.width(); ++x)
                    cv::v_store(o + x * kCh,
                        zoomAt(sampler, static_cast<float>(x - c.x), static_cast<float>(y - c.y),
                            cf, kf, maxSamples));
            }
        });
        return out;
    }

    // One quarter of the plane around the centre: the pixels farther from the centre along `axis`
    // (0: x, 1: y) than across it, on the `sign` side. Rays from the centre are indexed by their
    // slope v = across/along, spaced so that neighbouring rays are at most 1/kRaysPerPixel pixel
    // apart at the far edge; along each, the integral ∫ picture d(depth) is taken at every picture
    // line (column or row) crossed, from line `skip` on (from the centre when skip is 0; no streak
    // starts nearer). A line at less than half the far edge's depth needs only every second ray
    // for the same spacing, at less than a quarter every fourth, and so on: line i's rays are
    // every (2^level(i))-th of a bundle.
    struct RayQuarter {
        int axis = 0, sign = 1;
        int firstLine = 0, lines = 0; // picture lines crossed, from the centre outwards
        int across = 0; // picture lines across
        float firstDepth = 0; // distance along the axis from the centre to the first line
        float vMin = 0, dv = 1;
        int rays = 0; // whole bundles' worth, and one more
        int skip = 0;
        std::vector<int> levels; // per line: its rays are every (2^level)-th

        int level(int i) const { return levels[static_cast<std::size_t>(i)]; }
        int step(int i) const { return 1 << level(i); }

        // A line at `depth` from the centre: the rays of its pixels, in ray steps, are
        // acrossOffset·perAcross + atAxis (the same for every bundle, so each pixel has one ray).
        struct LineRays {
            float perAcross, atAxis;
        };
        LineRays raysAt(float depth) const { return { 1.f / (depth * dv), -vMin / dv }; }

        // The ray coordinate of a pixel at `acrossOffset` on a line: between rays ⌊t⌋ and ⌊t⌋ + 1.
        float rayAt(float acrossOffset, LineRays l) const
        {
            return std::clamp(
                acrossOffset * l.perAcross + l.atAxis, 0.f, static_cast<float>(rays - 1));
        }
    };

    RayQuarter rayQuarter(const Source& src, cv::Point2d c, int axis, int sign, double k)
    {
        RayQuarter q;
        q.axis = axis;
        q.sign = sign;
        const int along = axis == 0 ? src.width() : src.height();
        q.across = axis == 0 ? src.height() : src.width();
        const double ca = axis == 0 ? c.x : c.y, cb = axis == 0 ? c.y : c.x;
        double firstDepth = 0;
        if (sign > 0) {
            q.firstLine = static_cast<int>(std::floor(ca)) + 1;
            q.lines = std::max(0, along - q.firstLine);
            firstDepth = q.firstLine - ca;
        } else {
            q.firstLine = static_cast<int>(std::ceil(ca)) - 1;
            q.lines = std::max(0, q.firstLine + 1);
            firstDepth = ca - q.firstLine;
        }
        q.firstDepth = static_cast<float>(firstDepth);
        if (q.lines == 0)
            return q;
        const double lastDepth = firstDepth + q.lines - 1;
        const double lo = -cb, hi = q.across - 1 - cb; // across offsets of the picture
        const double vMin = std::clamp(std::min(lo / firstDepth, lo / lastDepth), -1.0, 1.0);
        const double vMax = std::clamp(std::max(hi / firstDepth, hi / lastDepth), -1.0, 1.0);
        const double dv = 1.0 / (lastDepth * kRaysPerPixel);
        q.vMin = static_cast<float>(vMin);
        q.dv = static_cast<float>(dv);
        const int needed = static_cast<int>(std::floor((vMax - vMin) / dv)) + 2; // vMin ≤ vMax
        q.rays = (needed - 1 + kRaysPerBundle - 1) / kRaysPerBundle * kRaysPerBundle + 1;
        for (int i = 0; i < q.lines; ++i) {
            int level = 0;
            while (level < kMaxRayLevel && (firstDepth + i) * (2 << level) <= lastDepth)
                ++level;
            q.levels.push_back(level);
        }
        // Pixels nearer than kDirectZoomSamples/k are sampled directly; every other streak starts
        // at least (1 − k)·kDirectZoomSamples/(k·√2) from the centre along the axis.
        const double nearestStart = (1.0 - k) * kDirectZoomSamples / (k * std::numbers::sqrt2);
        q.skip = std::clamp(
            static_cast<int>(std::floor(nearestStart - firstDepth)) - 2, 0, q.lines - 1);
        return q;
    }

    // The integrals along a bundle of rays of a quarter, from ray `first` on, a line's side by
    // side: the next ray's is kCh floats on, the next line's lineStride. Only every step(i)-th
    // ray of line i holds one.
    struct RayBundle {
        const RayQuarter* q = nullptr;
        int first = 0;
        int skip = 0; // the first line integrated: no streak of the bundle starts nearer
        float* data = nullptr;
        std::size_t lineStride = 0; // in floats

        float* at(int ray, int line) const
        {
            return data + static_cast<std::size_t>(ray - first) * kCh
                + static_cast<std::size_t>(line - skip) * lineStride;
        }

        // Line i's integrals, from ray `first` on.
        const float* row(int i) const
        {
            return data + static_cast<std::size_t>(i - skip) * lineStride;
        }
    };

    // Every step-th ray of a bundle on a line: its integral grows from the line before's by the
    // trapezoid, to the ray's value there, valueOf(j) for ray j of the bundle.
    template <class ValueOf>
    void integrateLine(ValueOf valueOf, int step, const float* before, float* out, float* prev)
    {
        const V4 half = cv::v_setall_f32(0.5f);
        for (int j = 0; j <= kRaysPerBundle; j += step) {
            const V4 value = valueOf(j);
            cv::v_store(out + j * kCh,
                cv::v_load(before + j * kCh) + half * (cv::v_load(prev + j * kCh) + value));
            cv::v_store(prev + j * kCh, value);
        }
    }

    // Integrates the bundle of rays `first` … `first + kRaysPerBundle` of `q` into `buffer`, a
    // picture line at a time from line `skip` on, and calls then(bundle, i) once line i is done:
    // the bundle's rays cross a line within a few pixels of each other. A ray joining at line i
    // starts from the mean of its two neighbours' integrals on line i − 1.
    template <class Then>
    void integrateRays(const Sampler& src, cv::Point2d c, V4 centre, const RayQuarter& q, int first,
        int skip, std::vector<float>& buffer, Then&& then)
    {
        constexpr int count = kRaysPerBundle + 1;
        RayBundle b;
        b.q = &q;
        b.first = first;
        b.skip = skip;
        const std::size_t stored = static_cast<std::size_t>(q.lines - skip);
        buffer.resize(stored * count * kCh);
        b.data = buffer.data();
        b.lineStride = static_cast<std::size_t>(count) * kCh;
        const float cb = static_cast<float>(q.axis == 0 ? c.y : c.x);
        // Where ray first + j crosses line i, across it.
        const auto acrossAt = [&](int i, int j) {
            const float depth = q.firstDepth + static_cast<float>(i);
            return cb + (q.vMin + static_cast<float>(first) * q.dv) * depth
                + static_cast<float>(j) * (q.dv * depth);
        };
        const auto lineOf = [&](int i) { return q.firstLine + q.sign * i; };
        std::vector<float> previous(static_cast<std::size_t>(count) * kCh);
        float* const prev = previous.data();
        const auto integrate = [&](int i) {
            const int step = q.step(i), line = lineOf(i);
            float* const out = b.at(first, i);
            if (i == skip) { // from the centre, or from 0 when lines are skipped
                const float depth = q.firstDepth + static_cast<float>(i);
                for (int j = 0; j < count; j += step) {
                    const V4 value = src.onLine(q.axis, line, acrossAt(i, j));
                    cv::v_store(out + j * kCh,
                        skip == 0 ? cv::v_setall_f32(0.5f * depth) * (centre + value)
                                  : cv::v_setzero_f32());
                    cv::v_store(prev + j * kCh, value);
                }
                return;
            }
            float* const before = b.at(first, i - 1);
            for (int s = q.step(i - 1); s > step; s /= 2)
                for (int j = s / 2; j < count - 1; j += s) {
                    cv::v_store(before + j * kCh,
                        cv::v_setall_f32(0.5f)
                            * (cv::v_load(before + (j - s / 2) * kCh)
                                + cv::v_load(before + (j + s / 2) * kCh)));
                    cv::v_store(
                        prev + j * kCh, src.onLine(q.axis, lineOf(i - 1), acrossAt(i - 1, j)));
                }
            if (!src.holdsAcross(q.axis, acrossAt(i, 0), acrossAt(i, count - 1)))
                integrateLine([&](int j) { return src.onLine(q.axis, line, acrossAt(i, j)); }, step,
                    before, out, prev);
            else if (q.axis == 0)
                integrateLine([&](int j) { return src.onLineBetween<0>(line, acrossAt(i, j)); },
                    step, before, out, prev);
            else
                integrateLine([&](int j) { return src.onLineBetween<1>(line, acrossAt(i, j)); },
                    step, before, out, prev);
        };
        for (int i = skip; i < q.lines; ++i) {
            integrate(i);
            then(b, i);
        }
    }

    // The means along the streaks of the pixels on line i of a bundle, `depth` from the centre
    // along the axis, each the difference of two integrals read between the rays around the
    // pixel: at its own line, and where its streak starts, between two lines (or between the
    // centre, where the integral is 0, and the first line).
    class StreakReader {
    public:
        StreakReader(const RayBundle& b, int i, float depth, float k)
            : end_(b.row(i))
            , scale_(cv::v_setall_f32(1.f / (k * depth)))
            , endLevel_(b.q->level(i))
        {
            const RayQuarter& q = *b.q;
            const float startDepth = (1.f - k) * depth;
            const float node = startDepth - q.firstDepth;
            if (node < 0 && b.skip == 0) {
                start_ = kAtCentre.data();
                next_ = b.row(0);
                wi_ = cv::v_setall_f32(startDepth / q.firstDepth);
                startLevel_ = q.level(0);
                return;
            }
            const int i0
                = std::clamp(static_cast<int>(node), b.skip, std::max(b.skip, q.lines - 2));
            start_ = b.row(i0);
            next_ = i0 + 1 < q.lines ? b.row(i0 + 1) : start_;
            wi_ = cv::v_setall_f32(std::clamp(node - static_cast<float>(i0), 0.f, 1.f));
            // Both lines are read between the rays of the nearer one: the farther has them too.
            startLevel_ = q.level(i0);
        }

        // The mean at ray coordinate t from the bundle's first ray.
        V4 meanAt(float t) const
        {
            const int ti = floorToInt(t);
            const Place atEnd = place(t, ti, endLevel_);
            const Place atStart = startLevel_ == endLevel_ ? atEnd : place(t, ti, startLevel_);
            const V4 a = between(start_, atStart);
            const V4 start = cv::v_fma(between(next_, atStart) - a, wi_, a);
            return (between(end_, atEnd) - start) * scale_;
        }

    private:
        // Where a pixel at ray coordinate t (⌊t⌋ = ti) reads a line whose rays are every
        // (2^level)-th: from the ray `ray` below it, weight w of the next one up.
        struct Place {
            int ray, step;
            V4 w;
        };
        static Place place(float t, int ti, int level)
        {
            const int step = 1 << level;
            const int ray = std::min(ti >> level, (kRaysPerBundle >> level) - 1) << level;
            constexpr auto kPerStep = [] { // 1/step at every level
                std::array<float, kMaxRayLevel + 1> v {};
                float x = 1.f;
                for (float& e : v) {
                    e = x;
                    x /= 2;
                }
                return v;
            }();
            return { ray, step,
                cv::v_setall_f32(
                    (t - static_cast<float>(ray)) * kPerStep[static_cast<std::size_t>(level)]) };
        }
        static V4 between(const float* row, const Place& p)
        {
            const V4 a = cv::v_load(row + p.ray * kCh);
            return cv::v_fma(cv::v_load(row + (p.ray + p.step) * kCh) - a, p.w, a);
        }

        static constexpr std::array<float, (kRaysPerBundle + 1) * kCh> kAtCentre {};
        const float *start_ = nullptr, *next_ = nullptr, *end_;
        V4 wi_ = cv::v_setzero_f32(), scale_;
        int endLevel_, startLevel_ = 0;
    };

    // One zoom render's geometry: the centre in pixel-index space, the streak's share k of the way
    // to it, and the pixels near the centre, whose streaks are sampled directly.
    struct ZoomScene {
        cv::Point2d c;
        cv::Point2f cf;
        double k = 0;
        float kf = 0;
        float directSquared = 0;

        ZoomScene(cv::Point2d centre, double share)
            : c(centre)
            , cf(centre)
            , k(share)
            , kf(static_cast<float>(share))
            , directSquared(
                  static_cast<float>(kDirectZoomSamples * kDirectZoomSamples / (share * share)))
        {
        }
        cv::Point2f offset(int x, int y) const
        {
            return { static_cast<float>(x - c.x), static_cast<float>(y - c.y) };
        }
        bool isDirect(cv::Point2f d) const { return d.x * d.x + d.y * d.y <= directSquared; }
    };

    // Near the centre: the definition itself.
    void zoomNearCentre(const Sampler& sampler, const ZoomScene& z, cv::Mat& out)
    {
        const double directReach = std::sqrt(static_cast<double>(z.directSquared)) + 1;
        const int top = std::max(0, static_cast<int>(std::floor(z.c.y - directReach)));
        const int bottom = std::min(out.rows, static_cast<int>(std::ceil(z.c.y + directReach)) + 1);
        const int left = std::max(0, static_cast<int>(std::floor(z.c.x - directReach)));
        const int right = std::min(out.cols, static_cast<int>(std::ceil(z.c.x + directReach)) + 1);
        inBands(bottom - top, [&](int j0, int j1) {
            for (int y = top + j0; y < top + j1; ++y) {
                float* o = out.ptr<float>(y);
                for (int x = left; x < right; ++x)
                    if (const cv::Point2f d = z.offset(x, y); z.isDirect(d))
                        cv::v_store(
                            o + x * kCh, zoomAt(sampler, d.x, d.y, z.cf, z.kf, kDirectZoomSamples));
            }
        });
    }

    // The pixels on line i of the bundle's quarter that belong to the bundle.
    void zoomLine(const RayBundle& bundle, const ZoomScene& z, int i, cv::Mat& out)
    {
        const RayQuarter& q = *bundle.q;
        const int axis = q.axis;
        const int r0 = bundle.first, r1 = r0 + kRaysPerBundle;
        const double cb = axis == 0 ? z.c.y : z.c.x;
        const int line = q.firstLine + q.sign * i;
        const double depth = q.firstDepth + i;
        // Every pixel of the line is this far from the centre along the axis.
        const float along = static_cast<float>(std::abs(line - (axis == 0 ? z.c.x : z.c.y)));
        const StreakReader streaks(bundle, i, along, z.kf);
        const RayQuarter::LineRays rays = q.raysAt(along);
        // Only pixels this near the centre can be sampled directly.
        const bool nearCentre = along * along <= z.directSquared;
        // The line's pixels in the output, one across the line after the other.
        float* const lineStart = axis == 0 ? out.ptr<float>(0) + line * kCh : out.ptr<float>(line);
        const std::size_t acrossStep = axis == 0 ? out.step1() : kCh;
        // The pixels across this line between the bundle's rays, and two pixels more (the
        // quarter's rays span all its pixels).
        const int a0 = static_cast<int>(std::floor(cb + (q.vMin + r0 * q.dv) * depth)) - 2;
        const int a1 = static_cast<int>(std::ceil(cb + (q.vMin + r1 * q.dv) * depth)) + 2;
        for (int a = std::max(a0, 0); a <= std::min(a1, q.across - 1); ++a) {
            const float across = static_cast<float>(a - cb);
            // In this quarter: as far from the centre along the axis as across it, or farther
            // (ties go to the columns' quarters).
            if (axis == 0 ? std::abs(across) > along : std::abs(across) >= along)
                continue;
            if (nearCentre && z.isDirect(axis == 0 ? z.offset(line, a) : z.offset(a, line)))
                continue;
            const float t = q.rayAt(across, rays);
            if (const int below = std::min(floorToInt(t), q.rays - 2); below < r0 || below >= r1)
                continue;
            cv::v_store(lineStart + static_cast<std::size_t>(a) * acrossStep,
                streaks.meanAt(t - static_cast<float>(r0)));
        }
    }

    // The pixels of quarter q lying between its rays r0 … r0 + kRaysPerBundle (none sampled
    // directly), each streak's mean read from the integrals along the bundle of those rays.
    void zoomBundle(const Sampler& sampler, const ZoomScene& z, V4 centre, const RayQuarter& q,
        int r0, std::vector<float>& buffer, cv::Mat& out)
    {
        // The bundle's pixels lie on rays of slope |v| ≤ vMax, at most √(1 + vMax²) times their
        // depth from the centre: nearer than kDirectZoomSamples/(k·√(1 + vMax²)) they are all
        // sampled directly, and no streak of the others starts nearer than 1 − k of that.
        const double vMax = std::max(
            std::abs(q.vMin + r0 * q.dv), std::abs(q.vMin + (r0 + kRaysPerBundle) * q.dv));
        const double directDepth = kDirectZoomSamples / (z.k * std::sqrt(1.0 + vMax * vMax));
        const auto lineAt = [&](double depth) { return floorToInt(depth - q.firstDepth); };
        const int firstLine = std::clamp(lineAt(directDepth) - 1, 0, q.lines);
        const int skip = std::clamp(lineAt((1.0 - z.k) * directDepth) - 2, q.skip, q.lines - 1);
        // Each line's pixels are read while its integrals are at hand.
        integrateRays(sampler, z.c, centre, q, r0, skip, buffer, [&](const RayBundle& b, int i) {
            if (i >= firstLine)
                zoomLine(b, z, i, out);
        });
    }

    // Streaks of more than kDirectZoomSamples samples are read from integrals along rays from
    // the centre, taken over bundles of neighbouring rays that are used as soon as they are made.
    // Each such pixel belongs to the bundle of the ray below it; nearer pixels are sampled
    // directly.
    cv::Mat zoom(const Source& src, cv::Point2d c, double k)
    {
        const bool centreInside
            = c.x >= -0.5 && c.y >= -0.5 && c.x <= src.width() - 0.5 && c.y <= src.height() - 0.5;
        if (!(k > 0) || !centreInside)
            return zoomDirect(src, c, k);
        const Sampler sampler(src);
        const ZoomScene z(c, k);
        cv::Mat out(src.height(), src.width(), CV_32FC4);
        zoomNearCentre(sampler, z, out);

        std::vector<RayQuarter> quarters;
        for (int axis = 0; axis < 2; ++axis)
            for (int sign : { 1, -1 })
                quarters.push_back(rayQuarter(src, c, axis, sign, k));
        std::vector<std::pair<int, int>> work; // (quarter, first ray below a pixel)
        for (int qi = 0; qi < 4; ++qi)
            for (int r = 0; r < quarters[static_cast<std::size_t>(qi)].rays - 1;
                 r += kRaysPerBundle)
                work.emplace_back(qi, r);
        const V4 centre = sampler.at(z.cf.x, z.cf.y);
        inBands(static_cast<int>(work.size()), [&](int w0, int w1) {
            std::vector<float> buffer;
            for (int wi = w0; wi < w1; ++wi) {
                const auto [qi, r0] = work[static_cast<std::size_t>(wi)];
                zoomBundle(
                    sampler, z, centre, quarters[static_cast<std::size_t>(qi)], r0, buffer, out);
            }
        });
        return out;
    }

} // namespace

// Core Image reference: inputCenter, a position, default (150, 150); inputAmount, a
// distance, default 20. Fitted to Core Image renders: each pixel averages the picture along
// the segment from itself towards the centre, amount/67 of the way there. An absent centre
// reads as (0, 0), the bottom-left corner.
std::optional<FilterImage> zoomBlur(const FilterInputs& in)
{
    const FilterImage& image = *in.image(kCIInputImageKey);
    const double k = in.number(kCIInputAmountKey) / kZoomAmountPerWholeStreak;
    if (k == 0)
        return image;
    const Vec2 centre = in.vector(kCIInputCenterKey).value_or(Vec2 {});
    const cv::Point2d c = image.toRaster(centre) - cv::Point2d(0.5, 0.5); // pixel-index space
    return image.withPixels(zoom(Source(image), c, k));
}

} // namespace engine::filters::blur
