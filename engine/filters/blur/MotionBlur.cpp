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
    constexpr double kDirectMotionSigma = 3.0;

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
    // crossing with row 0, from firstLine on. Along the lines, rows are averaged in blocks of f
    // rows (the reduced copy) and the blocks blurred by the Gaussian `along`.
    struct MotionLines {
        double s = 0;
        int f = 1;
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
        m.f = std::max(1, static_cast<int>(sigmaRows / kCellsPerSigma));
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

    // Blocks of f rows, per line.
    cv::Mat lineBlocks(const Source& src, const MotionLines& m)
    {
        const int f = m.f, lines = m.lines;
        cv::Mat blocked(m.blocks, lines, CV_32FC4);
        inBands(m.blocks, [&](int m0, int m1) {
            std::vector<float> span(static_cast<std::size_t>(lines + 1) * kCh);
            for (int k = m0; k < m1; ++k) {
                float* b = blocked.ptr<float>(k);
                std::fill(b, b + lines * kCh, 0.f);
                for (int y = m.rowOrigin + k * f; y < m.rowOrigin + (k + 1) * f; ++y) {
                    const double shift = m.s * y;
                    const double whole = std::floor(shift);
                    const float frac = static_cast<float>(shift - whole);
                    src.span(y, m.firstLine + static_cast<int>(whole), lines + 1, span.data());
                    addScaled(b, span.data(), (1.f - frac) / f, lines * kCh);
                    addScaled(b, span.data() + kCh, frac / f, lines * kCh);
                }
            }
        });
        return blocked;
    }

    // The Gaussian along the lines, over blocks.
    cv::Mat blurAlongLines(const cv::Mat& blocked, const MotionLines& m)
    {
        cv::Mat blurred(m.blocks, m.lines, CV_32FC4);
        inBands(m.blocks, [&](int m0, int m1) {
            for (int k = m0; k < m1; ++k) {
                float* o = blurred.ptr<float>(k);
                std::fill(o, o + m.lines * kCh, 0.f);
                for (int j = -m.blockReach; j <= m.blockReach; ++j)
                    addScaled(o, blocked.ptr<float>(std::clamp(k + j, 0, m.blocks - 1)),
                        m.along[static_cast<std::size_t>(j + m.blockReach)], m.lines * kCh);
            }
        });
        return blurred;
    }

    // Each pixel: its line's value, between blocks and between neighbouring lines.
    cv::Mat readLines(const cv::Mat& blurred, const MotionLines& m, int width, int height)
    {
        cv::Mat out(height, width, CV_32FC4);
        inBands(height, [&](int y0, int y1) {
            std::vector<float> blend(static_cast<std::size_t>(m.lines) * kCh);
            for (int y = y0; y < y1; ++y) {
                const CellPosition v = cellPosition(y, m.rowOrigin, m.f);
                const float* a = blurred.ptr<float>(v.i0);
                const float* b = blurred.ptr<float>(v.i0 + 1);
                blendInto(blend.data(), a, b, v.weight, m.lines * kCh);
                const double line = -m.s * y - m.firstLine; // + x: the pixel's line, as an index
                const double whole = std::floor(line);
                const float frac = static_cast<float>(line - whole);
                const float* p = blend.data() + static_cast<int>(whole) * kCh;
                float* o = out.ptr<float>(y);
                blendInto(o, p, p + kCh, frac, width * kCh);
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
