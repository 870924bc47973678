#pragma once

#include "engine/Result.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/SegmentationRequest.h"
#include "engine/subject/NanoDet.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace engine::subject {

/// The main subject among `detections` in a picture of `size`: the one with the highest score
/// weighted by its size (the fourth root of its share of the picture, so that a table or a sofa
/// behind the subject does not win by its size alone) and by its closeness to
/// the centre. Nothing when there are none.
std::optional<Detection> mainSubject(const std::vector<Detection>& detections, cv::Size size);

/// Where to look for the subject under `point` of a picture of `size`: the smallest detection
/// box that holds the point (`person` when it is a person's), or (`detected` false) a box of a
/// third of the picture's shorter side grown around the point when none does.
struct SubjectBox {
    cv::Rect box;
    bool detected = false;
    bool person = false;
};
SubjectBox boxAt(const std::vector<Detection>& detections, cv::Point2f point, cv::Size size);

/// The subject inside `box` of `bgra` (8-bit BGRA) as a probability map of `bgra`'s size
/// (CV_32F, 0…1, 0 outside the box): the person model run on the box's surroundings, its
/// region then cut out along the picture's own edges with GrabCut (seeded from the model's
/// probabilities and from the box's middle; unless the box holds a `person`, the model's
/// certainty counts only in the box's middle). Any thread; fails with a one-line reason, also
/// when the cut holds less than 5 % of the box (nothing there stands out from its surroundings).
Result<cv::Mat> segmentInBox(
    coreml::DeepLabV3& segmenter, const cv::Mat& bgra, cv::Rect box, bool person);

/// The automatic subject of `bgra`, given the person model's map of the whole picture. When the
/// detector finds a clear person (a score of 0.4 or more), that map made sharper: the person model
/// run again on each detected person's surroundings (where it sees them larger), the regions that
/// touch no detected person taken out, and what the people sit on, ride or sit at (vehicles,
/// ridden animals, furniture) taken out too: by its box, and where it overlaps them by its
/// colours. What they hold stays. Else the main detection segmented in its box, grown to take in
/// the boxes that hold most of it (but people's, and those of what bears people or things); or
/// the map as it is when there is none, it is a person, or the cut fails. The person model alone
/// cannot tell: it half-recognises many objects, often confidently. `detector` may be absent
/// (the map is then kept). The result shares `personProbability`'s pixels when it is that map.
/// Any thread.
cv::Mat automaticSubject(coreml::DeepLabV3& segmenter, const NanoDet* detector, const cv::Mat& bgra,
    const cv::Mat& personProbability);

/// The subject under `point` (picture pixels): the box of `boxAt` segmented. Nothing when no
/// subject lies under the point (the segmented region misses it). Any thread.
std::optional<cv::Mat> subjectAt(
    coreml::DeepLabV3& segmenter, const NanoDet* detector, const cv::Mat& bgra, cv::Point2f point);

} // namespace engine::subject

namespace engine::subject {

/// Whether `anotherSubject` could choose another subject than `results` show: they are the person
/// model's probability map (float, two dimensions) of `bgra`, an 8-bit BGRA bitmap. Cheap; any
/// thread.
bool mayChooseAnotherSubject(const cv::Mat& bgra, const coreml::SegmentationResults& results);

/// The automatic subject of `bgra` when it is not the one `results` (the person model's map)
/// show: `automaticSubject`'s map (of `bgra`'s size) as results, with the detector beside the
/// bundled segmentation model. Nothing when the person model's subject stays, also when the
/// detector is missing or fails (one log line). Any thread.
std::optional<coreml::SegmentationResults> anotherSubject(
    coreml::DeepLabV3& segmenter, const cv::Mat& bgra, const coreml::SegmentationResults& results);

/// A probability map (CV_32F, 0…1) as the results of a segmentation request.
coreml::SegmentationResults resultsOf(const cv::Mat& probability);

/// The detector the app ships, loaded once; nothing (and one log line) when it cannot be loaded.
std::optional<NanoDet> bundledDetector();

} // namespace engine::subject
