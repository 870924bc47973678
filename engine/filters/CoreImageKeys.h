/*
 * Holds the text keys under which filter values are declared, set and read; Filter::setValue logs
 * a key that the filter does not declare and drops its value, so callers and filter definitions
 * should share these constants.
 */
#pragma once

#include <string_view>

/// Input and output keys of the filters, spelled as the Core Image filter reference spells them.
namespace engine::filters {

// Filter::outputImage gives nullopt without rendering while this input is absent or holds an empty
// image.
inline constexpr std::string_view kCIInputImageKey = "inputImage";
inline constexpr std::string_view kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr std::string_view kCIInputMaskImageKey = "inputMaskImage";
// Not looked up among the stored values: Filter::valueForKey tests for it first and calls
// outputImage, so each read with a usable input image renders again.
inline constexpr std::string_view kCIOutputImageKey = "outputImage";
inline constexpr std::string_view kCIInputRadiusKey = "inputRadius";
inline constexpr std::string_view kCIInputWidthKey = "inputWidth";
inline constexpr std::string_view kCIInputCenterKey = "inputCenter";
inline constexpr std::string_view kCIInputScaleKey = "inputScale";
inline constexpr std::string_view kCIInputAngleKey = "inputAngle";
inline constexpr std::string_view kCIInputSharpnessKey = "inputSharpness";
inline constexpr std::string_view kCIInputTransformKey = "inputTransform";
inline constexpr std::string_view kCIInputAmountKey = "inputAmount";
inline constexpr std::string_view kCIInputRingAmountKey = "inputRingAmount";
inline constexpr std::string_view kCIInputRingSizeKey = "inputRingSize";
inline constexpr std::string_view kCIInputSoftnessKey = "inputSoftness";
inline constexpr std::string_view kCIInputGCRKey = "inputGCR";
inline constexpr std::string_view kCIInputUCRKey = "inputUCR";

} // namespace engine::filters
