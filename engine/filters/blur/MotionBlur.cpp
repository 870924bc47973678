// CIMotionBlur: a Gaussian smear along one direction.
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

#include <numbers>

namespace engine::filters::blur {
namespace {

    // Motion: a Gaussian along the direction, σ = radius, cut at ±2.5σ. Measured against Core
    // Image renders (radius 20, angle 3): RMS 1.1–1.5 levels.
    constexpr double kMotionCutInSigmas = 2.5;
    // Motion blurs up to this σ run as the exact sparse kernel of their samples.
    constexpr double kDirectMotionSigma = 8.0;
    // Wider ones run along lines, rows averaged in blocks spanning at most σ/kBlocksPerSigma rows
    // of the line, the lines kSubLines to a pixel across so that reading a pixel between two of
    // them moves a sharp line along the direction by no visible amount.
    constexpr double kBlocksPerSigma = 3.0;
    constexpr int kSubLines = 4;

    // The motion blur's own samples as one sparse kernel: samples at most 1 px apart over
    // t ∈ [−2.5σ, 2.5σ] along `u`, each spread bilinearly onto its four neighbours. Reading a
    // picture with replicated edges this way equals sampling it with clamped coordinates.
    cv::Mat motionKernel(double sigma, cv::Point2d u)
    {
        const double cut = kMotionCutInSigmas * sigma;
        const int steps = std::max(1, static_cast<int>(std::ceil(cut)));
        const int reach = steps + 1;
        cv::Mat w(2 * reach + 1, 2 * reach + 1, CV_64F, cv::Scalar(0));
        for (int i = -steps; i <= steps; ++i) {
            const double t = cut * i / steps;
            const double g = std::exp(-0.5 * t * t / (sigma * sigma));
            const double x = t * u.x, y = t * u.y;
            const double fx = std::floor(x), fy = std::floor(y);
            const double ax = x - fx, ay = y - fy;
            const int ix = static_cast<int>(fx) + reach, iy = static_cast<int>(fy) + reach;
            w.at<double>(iy, ix) += g * (1 - ax) * (1 - ay);
            w.at<double>(iy, ix + 1) += g * ax * (1 - ay);
            w.at<double>(iy + 1, ix) += g * (1 - ax) * ay;
            w.at<double>(iy + 1, ix + 1) += g * ax * ay;
        }
        return w;
    }

    // The moment of the exact kernel along the rows: the continuous Gaussian of σ rows cut at
    // ±2.5σ.
    double rowsKernelMoment(double sigmaRows)
    {
        double moment = 0, mass = 0;
        constexpr int kSteps = 8; // per row
        const double cut = kMotionCutInSigmas * sigmaRows;
        const int n = static_cast<int>(std::ceil(cut * kSteps));
        for (int i = -n; i <= n; ++i) {
            const double t = cut * i / n;
            const double g = std::exp(-0.5 * t * t / (sigmaRows * sigmaRows));
            moment += g * t * t;
            mass += g;
        }
        return moment / mass;
    }

    // The lines of a motion blur nearer the vertical (|u.y| ≥ |u.x|). The line through a pixel
    // crosses each row once, at x = c + s·row with s = u.x/u.y: lines are indexed by c, their
    // crossing with row 0, from firstLine on, kSubLines of them per pixel (line l crosses row 0 at
    // firstLine + l/kSubLines). Along the lines, rows are averaged in blocks of f rows (the
    // reduced copy) and the blocks blurred by the Gaussian `along`.
    struct MotionLines {
        double s = 0;
        int f = 1;
        int perRow = 1; // samples per row along a line
        int blockReach = 0;
        std::vector<float> along;
        int rowOrigin = 0; // the first row of block 0
        int blocks = 0;
        int firstLine = 0;
        int lines = 0;
    };

    MotionLines motionLines(const Source& src, double sigma, cv::Point2d u)
    {
        const int width = src.width(), height = src.height();
        MotionLines m;
        m.s = u.x / u.y;
        const double sigmaRows = sigma * std::abs(u.y);
        const int cutRows = static_cast<int>(std::ceil(kMotionCutInSigmas * sigmaRows));
        const double moment = rowsKernelMoment(sigmaRows);
        m.f = std::max(1, static_cast<int>(sigmaRows / kBlocksPerSigma));
        // A line advances 1/|u.y| pixels per row; past a few per cent over a pixel, it is read
        // more often.
        m.perRow = std::max(1, static_cast<int>(std::ceil(0.98 / std::abs(u.y))));
        const int f = m.f;
        m.blockReach = (cutRows + f - 1) / f;
        const double blockSigma
            = sigmaForMoment((moment - resamplingMoment(f)) / (f * f), m.blockReach);
        m.along = gaussianWeights(blockSigma, m.blockReach);
        const int pad = m.blockReach + 2;
        m.rowOrigin = -pad * f;
        m.blocks = (height + f - 1) / f + 2 * pad;
        const double drift = -m.s * (height - 1); // the crossing with row 0 moves by this
        m.firstLine = static_cast<int>(std::floor(std::min(0.0, drift))) - 2;
        m.lines
            = static_cast<int>(std::ceil(width - 1 + std::max(0.0, drift))) + 2 - m.firstLine + 1;
        return m;
    }

    // Adds `weight` × row y, read where each sub-line crosses height `at` (shift s·at), linearly
    // between the row's pixels, to the sub-lines b.
    void addRowOnLines(const Source& src, const MotionLines& m, int y, double at, float weight,
        std::vector<float>& span, float* b)
    {
        const double shift = m.s * at;
        const double whole = std::floor(shift);
        src.span(y, m.firstLine + static_cast<int>(whole), m.lines + 2, span.data());
        for (int j = 0; j < kSubLines; ++j) {
            const double x = shift - whole + static_cast<double>(j) / kSubLines;
            const int skip = x >= 1.0 ? 1 : 0;
            const float frac = static_cast<float>(x - skip);
            const V4 w0 = cv::v_setall_f32((1.f - frac) * weight);
            const V4 w1 = cv::v_setall_f32(frac * weight);
            const float* in = span.data() + skip * kCh;
            float* o = b + j * kCh;
            for (int l = 0; l < m.lines; ++l, in += kCh, o += kSubLines * kCh)
                cv::v_store(o,
                    cv::v_fma(
                        cv::v_load(in + kCh), w1, cv::v_fma(cv::v_load(in), w0, cv::v_load(o))));
        }
    }

    // Blocks of f rows, per line: the lines read `m.perRow` times per row, at heights spread
    // evenly about the row's centre, each linearly between the two rows about it (so samples along
    // a line are at most a pixel apart).
    cv::Mat lineBlocks(const Source& src, const MotionLines& m)
    {
        const int f = m.f, per = m.perRow;
        cv::Mat blocked(m.blocks, m.lines * kSubLines, CV_32FC4);
        const float share = 1.f / static_cast<float>(f * per);
        inBands(m.blocks, [&](int m0, int m1) {
            std::vector<float> span(static_cast<std::size_t>(m.lines + 2) * kCh);
            for (int k = m0; k < m1; ++k) {
                float* b = blocked.ptr<float>(k);
                std::fill(b, b + blocked.cols * kCh, 0.f);
                for (int y = m.rowOrigin + k * f; y < m.rowOrigin + (k + 1) * f; ++y)
                    for (int q = 0; q < per; ++q) {
                        const double at = y + (q + 0.5) / per - 0.5;
                        const int below = static_cast<int>(std::floor(at));
                        const auto t = static_cast<float>(at - below);
                        addRowOnLines(src, m, below, at, (1.f - t) * share, span, b);
                        if (t > 0)
                            addRowOnLines(src, m, below + 1, at, t * share, span, b);
                    }
            }
        });
        return blocked;
    }

    // The Gaussian along the lines, over blocks.
    cv::Mat blurAlongLines(const cv::Mat& blocked, const MotionLines& m)
    {
        const int width = m.lines * kSubLines;
        cv::Mat blurred(m.blocks, width, CV_32FC4);
        inBands(m.blocks, [&](int m0, int m1) {
            for (int k = m0; k < m1; ++k) {
                float* o = blurred.ptr<float>(k);
                std::fill(o, o + width * kCh, 0.f);
                for (int j = -m.blockReach; j <= m.blockReach; ++j)
                    addScaled(o, blocked.ptr<float>(std::clamp(k + j, 0, m.blocks - 1)),
                        m.along[static_cast<std::size_t>(j + m.blockReach)], width * kCh);
            }
        });
        return blurred;
    }

    // Each pixel: its line's value, between blocks and between the two nearest sub-lines.
    cv::Mat readLines(const cv::Mat& blurred, const MotionLines& m, int width, int height)
    {
        cv::Mat out(height, width, CV_32FC4);
        inBands(height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const CellPosition v = cellPosition(y, m.rowOrigin, m.f);
                const V4 down = cv::v_setall_f32(v.weight);
                // The sub-line of pixel 0, as an index; pixel x is kSubLines further on.
                const double line = (-m.s * y - m.firstLine) * kSubLines;
                const double whole = std::floor(line);
                const V4 across = cv::v_setall_f32(static_cast<float>(line - whole));
                const float* a = blurred.ptr<float>(v.i0) + static_cast<int>(whole) * kCh;
                const float* b = blurred.ptr<float>(v.i0 + 1) + static_cast<int>(whole) * kCh;
                float* o = out.ptr<float>(y);
                for (int x = 0; x < width; ++x, a += kSubLines * kCh, b += kSubLines * kCh) {
                    const V4 a0 = cv::v_load(a), a1 = cv::v_load(a + kCh);
                    const V4 first = cv::v_fma(cv::v_load(b) - a0, down, a0);
                    const V4 second = cv::v_fma(cv::v_load(b + kCh) - a1, down, a1);
                    cv::v_store(o + x * kCh, cv::v_fma(second - first, across, first));
                }
            }
        });
        return out;
    }

    // A wide motion blur whose direction u is nearer the vertical: per line, rows averaged in
    // blocks, the blocks blurred along the line, and each pixel reads its line's value bilinearly
    // between blocks and neighbouring lines.
    cv::Mat motionAlongRows(const Source& src, double sigma, cv::Point2d u)
    {
        const MotionLines m = motionLines(src, sigma, u);
        return readLines(blurAlongLines(lineBlocks(src, m), m), m, src.width(), src.height());
    }

    cv::Mat motion(const Source& src, double sigma, double angle)
    {
        // Core Image angles turn counter-clockwise with y up: (cos θ, −sin θ) in raster space.
        const cv::Point2d u(std::cos(angle), -std::sin(angle));
        if (sigma <= kDirectMotionSigma)
            return sparseConvolve(src, motionKernel(sigma, u));
        if (std::abs(u.y) >= std::abs(u.x))
            return motionAlongRows(src, sigma, u);
        // Mostly horizontal: the same along the columns of the transposed picture.
        cv::Mat transposed, out;
        cv::transpose(src.pixels(), transposed);
        cv::transpose(
            motionAlongRows(Source(transposed, src.replicates()), sigma, { u.y, u.x }), out);
        return out;
    }

} // namespace

// Core Image reference: inputRadius, a distance, default 20; inputAngle, radians, default 0.
// Measured against Core Image renders: a Gaussian smear along the angle, σ = radius.
std::optional<FilterImage> motionBlur(const FilterInputs& in)
{
    const FilterImage& image = *in.image(kCIInputImageKey);
    const double sigma = usableRadius(in.number(kCIInputRadiusKey), 0.5 * radiusCap(image));
    if (sigma <= 0)
        return image;
    const double angle = std::remainder(in.number(kCIInputAngleKey), 2 * std::numbers::pi);
    return image.withPixels(motion(Source(image), sigma, angle));
}

} // namespace engine::filters::blur
