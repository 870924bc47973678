#pragma once

#include "engine/Result.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

/// Subjects that are not people: the objects an object detector finds in a picture.
namespace engine::subject {

/// One object found: its box in the picture's pixels, its class (a COCO class number, 0 for a
/// person) and the detector's confidence in 0…1.
struct Detection {
    cv::Rect2f box;
    int classId = 0;
    float score = 0;
};

/// The English name of COCO class `classId` ("person", "cat", …); "object" for another number.
std::string_view className(int classId);

/// The NanoDet object detector (80 COCO classes), an ONNX model run with OpenCV's dnn module. Its
/// contract: one input 1 × 3 × H × W, BGR normalised by the mean and deviation it was trained
/// with; for each of its strides an output 1 × N × 80 of
/// class probabilities and one 1 × N × 4·B of box-side distributions (B bins of one stride each,
/// left, top, right, bottom from the cell's centre), N being the cells of that stride's grid.
///
/// Copies share the loaded network; it runs one detection at a time (callers on other threads
/// wait their turn), on any thread.
class NanoDet {
public:
    /// The detector the app ships, beside the bundled segmentation model.
    static std::filesystem::path bundledModelURL();
    /// Loads the model. Fails, with a one-line reason, as `coreml::DeepLabV3::load` does, and when
    /// its outputs do not pair up as above. Never throws. Any thread.
    static Result<NanoDet> load(const std::filesystem::path& modelFile);
    /// As load, each model file loaded once and kept (`coreml::loadKeptModel`).
    static Result<NanoDet> loadKept(const std::filesystem::path& modelFile);

    /// The objects in `bgra` (8-bit BGRA, any size; the whole picture is stretched to the model's
    /// input) whose score is at least `minScore`, boxes in `bgra`'s pixels, overlapping boxes of
    /// one class reduced to the best (non-maximum suppression), best first. Fails with a one-line
    /// reason; never throws.
    Result<std::vector<Detection>> detect(const cv::Mat& bgra, float minScore = 0.35f) const;

private:
    struct Impl;
    explicit NanoDet(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace engine::subject
