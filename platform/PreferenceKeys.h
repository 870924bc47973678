#pragma once

#include <string_view>

/// Every key of the per-user preferences store, in one place. Values written by one screen are
/// read by another, so the spellings below must not change.
namespace platform::keys {

/// 32-bit float, 0 to 50: the strength of the background effect. Absent reads 0.0.
inline constexpr std::string_view kBlurIntensity = "BlurIntensity";
/// Integer: 1 once photo-library access was granted.
inline constexpr std::string_view kPhotoLibraryPermission = "MistlensPhotoLibraryPermission";
/// Boolean: hand-off flag of the photo intake.
inline constexpr std::string_view kPickedImageNumber = "pickedImageNumber";
/// Integer written as a number object: the remote switch of the review request.
inline constexpr std::string_view kRateUsModeCount = "RateUs_Mode_Count";
/// Integer: 1 once the share screen has asked for a review.
inline constexpr std::string_view kRateUsValue = "RateUsValue";
/// Text: the segmentation model file chosen by the user (empty: the bundled model).
inline constexpr std::string_view kSegmentationModelPath = "SegmentationModelPath";
/// Boolean: Save and Share write the photo at its full resolution. Absent reads YES here (the
/// share screen asks through `objectForKey`).
inline constexpr std::string_view kSaveFullResolution = "SaveFullResolution";
/// Boolean: the automatic blur keeps the subject's edges clean: its mask follows the photo's edges
/// and the background is rendered from background pixels alone, so no glow of the subject's colours
/// spreads around it. Absent reads YES here (the engine asks through `objectForKey`).
inline constexpr std::string_view kCleanEdges = "CleanEdges";

} // namespace platform::keys
