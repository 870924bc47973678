/*
 * Turns an 8-bit BGRA picture into a list of scored boxes by running an ONNX network and decoding
 * its raw outputs. Loading makes one trial pass and works out from the output shapes which scores
 * belong to which box sides; those pairs are stored as indices and serve every later detection. A
 * detection stretches and normalises the picture, runs the network, decodes each grid into the
 * same list and then thins that list class by class. Copies share the network and the pairs. The
 * pairs are written only while loading, so reading them takes no lock, whereas each pass through
 * the network does.
 */
#include "engine/subject/NanoDet.h"

#include "engine/coreml/DeepLabV3.h"
#include "engine/coreml/KeptModel.h"
#include "engine/coreml/OnnxModel.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace engine::subject {
namespace {

    constexpr int kClasses = 80;
    // The detector was trained on BGR pixels (0…255) less these means, over these deviations.
    const cv::Scalar kMean(103.53, 116.28, 123.675);
    const cv::Scalar kDeviation(57.375, 57.12, 58.395);
    // Overlap (intersection over union) above which the weaker of two boxes of a class goes.
    constexpr float kSuppressionOverlap = 0.5f;

    // The position is the class number, since `decodeLevel` uses the index of the best score as
    // `classId`. The spelling matters too: `bearsPeople` in Subject.cpp compares these names as
    // text.
    constexpr std::array<std::string_view, kClasses> kClassNames = { "person", "bicycle", "car",
        "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light", "fire hydrant",
        "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow",
        "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie",
        "suitcase", "frisbee", "skis", "snowboard", "sports ball", "kite", "baseball bat",
        "baseball glove", "skateboard", "surfboard", "tennis racket", "bottle", "wine glass", "cup",
        "fork", "knife", "spoon", "bowl", "banana", "apple", "sandwich", "orange", "broccoli",
        "carrot", "hot dog", "pizza", "donut", "cake", "chair", "couch", "potted plant", "bed",
        "dining table", "toilet", "tv", "laptop", "mouse", "remote", "keyboard", "cell phone",
        "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors",
        "teddy bear", "hair drier", "toothbrush" };

    // One stride of the detector: where its two outputs are and how its grid lies.
    struct Level {
        std::size_t scores = 0; // index of the 1 x N x 80 output
        std::size_t sides = 0; // index of the 1 x N x 4B output
        int stride = 0; // input pixels per cell
        int columns = 0;
        int bins = 0; // B
    };

    int cellsOf(const cv::Mat& out)
    {
        return out.dims == 3 && out.size[0] == 1 ? out.size[1] : 0;
    }
    int widthOf(const cv::Mat& out)
    {
        return out.dims == 3 ? out.size[2] : 0;
    }

    // Pairs each score output with the side output of the same grid.
    std::vector<Level> levelsOf(const std::vector<cv::Mat>& outs, cv::Size input)
    {
        std::vector<Level> levels;
        for (std::size_t s = 0; s < outs.size(); ++s) {
            if (widthOf(outs[s]) != kClasses)
                continue;
            const int cells = cellsOf(outs[s]);
            for (std::size_t b = 0; b < outs.size(); ++b) {
                const int width = widthOf(outs[b]);
                // Boxes for 20 bins would also be 80 wide and look like scores, so such an output
                // is never paired.
                if (b == s || cellsOf(outs[b]) != cells || width == kClasses || width % 4 != 0)
                    continue;
                // Square cells tile the input, so the stride is the root of the input area per
                // cell: 416 x 416 with 2704 cells gives 173056 / 2704 = 64, stride 8.
                const int stride = static_cast<int>(
                    std::lround(std::sqrt(static_cast<double>(input.area()) / cells)));
                // Rounding can hide a mismatch, so the grid is rebuilt exactly: 2700 cells would
                // also round to stride 8, but 52 x 52 is 2704 and the pair is refused.
                if (stride < 1 || input.width % stride != 0
                    || (input.width / stride) * (input.height / stride) != cells)
                    continue;
                levels.push_back({ s, b, stride, input.width / stride, width / 4 });
            }
        }
        return levels;
    }

    // The expected distance of a distribution over bins 0…B-1 (softmax of the logits).
    float expectedBin(const float* logits, int bins)
    {
        // Subtracting the largest logit makes the largest exponential 1, so large logits cannot
        // overflow and the ratio is unchanged. Two equal peaks at bins 2 and 3, the rest
        // negligible, give 2.5.
        const float top = *std::max_element(logits, logits + bins);
        float sum = 0, weighted = 0;
        for (int i = 0; i < bins; ++i) {
            const float e = std::exp(logits[i] - top);
            sum += e;
            weighted += e * static_cast<float>(i);
        }
        return weighted / sum;
    }

    // Appends at most one detection per cell, for its best class. Boxes are not clipped to the
    // picture, so callers that index pixels must clip them.
    void decodeLevel(const Level& level, const std::vector<cv::Mat>& outs, float minScore,
        cv::Vec2f scale, std::vector<Detection>& found)
    {
        const cv::Mat& scores = outs[level.scores];
        const cv::Mat& sides = outs[level.sides];
        const int cells = cellsOf(scores);
        for (int i = 0; i < cells; ++i) {
            const float* row = scores.ptr<float>(0, i);
            const int best = static_cast<int>(std::max_element(row, row + kClasses) - row);
            if (row[best] < minScore)
                continue;
            const float* dist = sides.ptr<float>(0, i);
            std::array<float, 4> d {};
            // Sides come as left, top, right, bottom, and bins count strides: an expected bin of
            // 2.5 at stride 8 is 20 input pixels.
            for (int k = 0; k < 4; ++k)
                d[k] = expectedBin(dist + k * level.bins, level.bins) * level.stride;
            const int column = i % level.columns; // the cell's place in its level's grid
            const int line = i / level.columns;
            const float cx = (static_cast<float>(column) + 0.5f) * level.stride;
            const float cy = (static_cast<float>(line) + 0.5f) * level.stride;
            const cv::Rect2f box(cv::Point2f((cx - d[0]) * scale[0], (cy - d[1]) * scale[1]),
                cv::Point2f((cx + d[2]) * scale[0], (cy + d[3]) * scale[1]));
            found.push_back({ box, best, row[best] });
        }
    }

    // Non-maximum suppression within each class; the kept boxes best first.
    std::vector<Detection> suppressed(const std::vector<Detection>& all)
    {
        // `NMSBoxes` knows nothing of classes, so each class is passed separately; otherwise a
        // rider could remove the bicycle beneath.
        std::map<int, std::vector<std::size_t>> byClass;
        for (std::size_t i = 0; i < all.size(); ++i)
            byClass[all[i].classId].push_back(i);
        std::vector<Detection> kept;
        for (const auto& [classId, members] : byClass) {
            std::vector<cv::Rect2d> boxes;
            std::vector<float> scores;
            for (const std::size_t i : members) {
                boxes.emplace_back(all[i].box);
                scores.push_back(all[i].score);
            }
            std::vector<int> keep;
            // Two 100 x 100 boxes shifted by 20 pixels overlap by 8000 / 12000 = 0.67, so the
            // weaker goes; shifted by 40 they overlap by 0.43 and both stay.
            cv::dnn::NMSBoxes(boxes, scores, 0.f, kSuppressionOverlap, keep);
            // `keep` holds positions within this class's lists, not within `all`: with members 3
            // and 7, a kept 1 means `all[7]`.
            for (const int k : keep)
                kept.push_back(all[members[static_cast<std::size_t>(k)]]);
        }
        // The boxes were gathered in class order, so they need sorting by score;
        // `peopleSeenCloser` relies on it when it stops after a few people.
        std::sort(kept.begin(), kept.end(),
            [](const Detection& a, const Detection& b) { return a.score > b.score; });
        return kept;
    }

} // namespace

std::string_view className(int classId)
{
    return classId >= 0 && classId < kClasses ? kClassNames[static_cast<std::size_t>(classId)]
                                              : std::string_view("object");
}

struct NanoDet::Impl {
    coreml::OnnxImageModel model;
    std::vector<Level> levels;
    std::mutex running; // a network runs one forward pass at a time

    std::vector<cv::Mat> forward(const cv::Mat& blob)
    {
        // The lock spans both setting the input and running, or another thread could replace the
        // input in between.
        const std::lock_guard turn(running);
        model.net.setInput(blob, model.inputName);
        std::vector<cv::Mat> outs;
        // Outputs arrive in the order of `outputNames`, which keeps the indices in `levels` valid
        // from one pass to the next.
        model.net.forward(outs, model.outputNames);
        return outs;
    }
};

NanoDet::NanoDet(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

std::filesystem::path NanoDet::bundledModelURL()
{
    return coreml::DeepLabV3::bundledModelURL().parent_path() / "NanoDet.onnx";
}

Result<NanoDet> NanoDet::load(const std::filesystem::path& modelFile)
{
    auto loaded = coreml::loadOnnxImageModel(modelFile);
    if (!loaded)
        return Result<NanoDet>::failure(loaded.error());
    auto impl = std::make_shared<Impl>();
    impl->model = loaded.value();
    try {
        // The outputs' shapes tell the grids apart; a blank picture shows them.
        const int size[] = { 1, 3, impl->model.inputSize.height, impl->model.inputSize.width };
        impl->levels = levelsOf(
            impl->forward(cv::Mat(4, size, CV_32F, cv::Scalar(0))), impl->model.inputSize);
    } catch (const std::exception& e) {
        return Result<NanoDet>::failure("the detector failed: " + coreml::oneLine(e));
    }
    // Each grid uses two outputs, so three levels need exactly six; with eight outputs and three
    // levels, loading fails.
    if (impl->levels.empty() || impl->levels.size() * 2 != impl->model.outputNames.size())
        return Result<NanoDet>::failure(
            modelFile.string() + " does not give class scores and boxes for every grid");
    return NanoDet(std::move(impl));
}

Result<NanoDet> NanoDet::loadKept(const std::filesystem::path& modelFile)
{
    return coreml::loadKeptModel<NanoDet>(modelFile, &NanoDet::load);
}

Result<std::vector<Detection>> NanoDet::detect(const cv::Mat& bgra, float minScore) const
{
    using R = Result<std::vector<Detection>>;
    if (bgra.empty() || bgra.type() != CV_8UC4)
        return R::failure("the detector takes an 8-bit BGRA picture");
    const cv::Size input = impl_->model.inputSize;
    try {
        cv::Mat scaled, bgr;
        cv::resize(bgra, scaled, input, 0, 0, cv::INTER_AREA);
        cv::cvtColor(scaled, bgr, cv::COLOR_BGRA2BGR);
        // Converted to float first, because 8-bit subtraction would clamp values below the mean to
        // 0.
        bgr.convertTo(bgr, CV_32FC3);
        cv::subtract(bgr, kMean, bgr);
        cv::divide(bgr, kDeviation, bgr);
        // With its default arguments this only rearranges the pixels into 1 x 3 x H x W: no
        // scaling, and the channels stay in BGR order.
        const cv::Mat blob = cv::dnn::blobFromImage(bgr);
        const std::vector<cv::Mat> outs = impl_->forward(blob);
        // Width and height scale separately because the stretch ignores proportions: a 1664 x 832
        // picture on a 416 x 416 input gives 4 and 2.
        const cv::Vec2f scale(static_cast<float>(bgra.cols) / static_cast<float>(input.width),
            static_cast<float>(bgra.rows) / static_cast<float>(input.height));
        std::vector<Detection> found;
        // All grids are decoded before suppression, since neighbouring strides can report the same
        // object.
        for (const Level& level : impl_->levels)
            decodeLevel(level, outs, minScore, scale, found);
        return suppressed(found);
    } catch (const std::exception& e) {
        return R::failure("the detector failed: " + coreml::oneLine(e));
    }
}

} // namespace engine::subject
