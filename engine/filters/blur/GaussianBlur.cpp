// CIGaussianBlur: a Gaussian of the radius as standard deviation; wide ones on a reduced copy.
#include "engine/filters/Renderers.h"
#include "engine/filters/blur/BlurSupport.h"

namespace engine::filters::blur {
namespace {

    // Gaussian: a radius at or below this is the identity (it moves no pixel by 1/2^20). Ours.
    constexpr double kIdentitySigma = 0.05;
    // Gaussian: weights are cut at ±⌈3σ⌉. Measured against Core Image renders: the weights fade
    // out by about ±3σ.
    constexpr double kGaussianCutInSigmas = 3.0;

} // namespace

// Core Image reference: inputRadius, a scalar, default 10; the radius is the Gaussian's
// standard deviation. Radius 0 returns the input unchanged.
std::optional<FilterImage> gaussianBlur(const FilterInputs& in)
{
    const FilterImage& image = *in.image(kCIInputImageKey);
    const double sigma = usableRadius(in.number(kCIInputRadiusKey), radiusCap(image));
    if (sigma <= kIdentitySigma)
        return image;
    const Source src(image);
    const int reach = static_cast<int>(std::ceil(kGaussianCutInSigmas * sigma));
    const std::vector<float> exact = gaussianWeights(sigma, reach);
    const int f = std::max(1, static_cast<int>(sigma / kCellsPerSigma));
    if (f == 1)
        return image.withPixels(separableBlur(src, exact));
    // On cells the kernel makes up what reduction and enlargement do not already blur.
    const int cellReach = (reach + f - 1) / f;
    const double cellSigma
        = sigmaForMoment((secondMoment(exact) - resamplingMoment(f)) / (f * f), cellReach);
    const Grid g = reduce(src, f, reach + f);
    const cv::Mat blurred
        = separableBlur(Source(g.cells, true), gaussianWeights(cellSigma, cellReach));
    return image.withPixels(enlarge(blurred, g, image.pixels().size()));
}

} // namespace engine::filters::blur
