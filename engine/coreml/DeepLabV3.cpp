/*
 * Loads an ONNX segmentation network into OpenCV and runs it on one image at a time. The declared
 * input is checked before OpenCV parses the same bytes, which gives prediction a fixed size to
 * hold images against. A prediction converts the image to a float blob, runs the pass under the
 * network's mutex, then reduces the output to a probability or label map outside that lock. Copies
 * of the model share one Impl, and loadKept holds such copies in a process-wide map with a mutex
 * of its own.
 */
#include "engine/coreml/DeepLabV3.h"

#include "engine/coreml/OnnxInput.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#ifndef MISTLENS_MODEL_PATH
#error "MISTLENS_MODEL_PATH must name the bundled segmentation model"
#endif
#ifndef MISTLENS_INSTALLED_MODEL
#error "MISTLENS_INSTALLED_MODEL must name the model's place under the installation prefix"
#endif

namespace engine::coreml {
namespace {

    // The largest input side accepted from a model file; real segmenters take a few hundred.
    constexpr std::int64_t kMaxImageSide = 4096;

    using Dims = decltype(OnnxInput::dims);

    // Writes an unfixed dimension as a question mark, so an input with free height and width reads
    // 1x3x?x? in the failure text.
    std::string describe(const Dims& dims)
    {
        std::string out;
        for (const auto& d : dims)
            out += (out.empty() ? "" : "x") + (d ? std::to_string(*d) : std::string("?"));
        return out.empty() ? "no shape" : out;
    }

    // OpenCV's messages carry the source location over several lines; keep the description.
    std::string oneLine(const std::exception& e)
    {
        const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
        std::string message = cvError ? cvError->err : e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        return message;
    }

    std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return bytes;
    }

    // The model's output as a 2-D array: the probability map of a one-channel model, the
    // arg-max label of each pixel for a model of several classes (ties go to the lower label).
    Result<MultiArray> outputArray(const cv::Mat& out)
    {
        // An output shape that matches no branch leaves these at zero, so the single check below
        // refuses it too.
        int channels = 0, rows = 0, cols = 0;
        if (out.dims == 4 && out.size[0] == 1) {
            channels = out.size[1];
            rows = out.size[2];
            cols = out.size[3];
        } else if (out.dims == 3) {
            channels = out.size[0];
            rows = out.size[1];
            cols = out.size[2];
        } else if (out.dims == 2) {
            channels = 1;
            rows = out.size[0];
            cols = out.size[1];
        }
        // The planes are read through plain pointer offsets, which needs float elements without
        // gaps between rows.
        if (channels < 1 || rows < 1 || cols < 1 || out.depth() != CV_32F || !out.isContinuous()) {
            std::string shape;
            for (int i = 0; i < out.dims; ++i)
                shape += (i ? "x" : "") + std::to_string(out.size[i]);
            return Result<MultiArray>::failure(
                "the model gave an output of shape " + shape + "; 1xCxHxW float was expected");
        }
        const std::size_t plane = static_cast<std::size_t>(rows) * cols;
        const float* data = out.ptr<float>();
        if (channels == 1)
            return MultiArray({ rows, cols }, std::vector<float>(data, data + plane));

        std::vector<std::int32_t> labels(plane, 0);
        // Class 0 is the starting best, matching the zero-filled labels, so the loop begins at
        // class 1. The strict comparison settles ties: scores 0.2, 0.9, 0.9 give label 1.
        std::vector<float> best(data, data + plane);
        for (int c = 1; c < channels; ++c) {
            const float* scores = data + plane * c;
            for (std::size_t i = 0; i < plane; ++i)
                if (scores[i] > best[i]) {
                    best[i] = scores[i];
                    labels[i] = c;
                }
        }
        return MultiArray({ rows, cols }, std::move(labels));
    }

} // namespace

// The names and the size are set during load and only read afterwards, so they need no lock; the
// mutex guards net, whose input and buffers change with each pass.
struct DeepLabV3::Impl {
    cv::dnn::Net net;
    std::string inputName;
    std::string outputName;
    cv::Size inputSize;
    std::mutex running; // a network runs one forward pass at a time
};

DeepLabV3::DeepLabV3(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}
// Copies the pointer only, so both objects use the same network and the same mutex.
DeepLabV3::DeepLabV3(const DeepLabV3&) = default;
DeepLabV3& DeepLabV3::operator=(const DeepLabV3&) = default;
// A moved-from model has no Impl left; it may be assigned to or destroyed, but its other methods
// would dereference null.
DeepLabV3::DeepLabV3(DeepLabV3&&) noexcept = default;
DeepLabV3& DeepLabV3::operator=(DeepLabV3&&) noexcept = default;
DeepLabV3::~DeepLabV3() = default;

std::filesystem::path DeepLabV3::bundledModelURL()
{
    // An installed program lives in PREFIX/bin with its model under PREFIX; a program run from
    // the build folder uses the model setup converted in the source tree.
    std::error_code error;
    // On Linux this link names the running executable. For /usr/bin/app, taking the parent twice
    // gives /usr, to which the installed model's place is appended.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = program.parent_path().parent_path() / MISTLENS_INSTALLED_MODEL;
        if (std::filesystem::is_regular_file(installed, error))
            return installed;
    }
    // Returned without a check that it exists; load reports a missing file.
    return MISTLENS_MODEL_PATH;
}

std::filesystem::path DeepLabV3::modelURL(const platform::Preferences& preferences)
{
    const std::string chosen = preferences.stringForKey(platform::keys::kSegmentationModelPath);
    return chosen.empty() ? bundledModelURL() : std::filesystem::path(chosen);
}

Result<DeepLabV3> DeepLabV3::load(const std::filesystem::path& modelFile)
{
    using R = Result<DeepLabV3>;
    // The error_code overload reports file system errors without throwing, and a directory is
    // refused along with a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modelFile, ec))
        return R::failure("no model file at " + modelFile.string());
    const auto bytes = readFile(modelFile);
    if (!bytes)
        return R::failure("cannot read the model file " + modelFile.string());

    const auto input = readOnnxInput(*bytes);
    if (!input)
        return R::failure(modelFile.string() + " is not an ONNX model: " + input.error());
    const Dims& d = input->dims;
    // The length is tested before indexing and each dimension before it is dereferenced. The batch
    // may be 1 or left open, but height and width must be known: 1x3x513x513 passes, 1x3x?x513
    // does not.
    const bool fixedImage = d.size() == 4 && (!d[0] || *d[0] == 1) && d[1] && *d[1] == 3 && d[2]
        && *d[2] > 0 && *d[2] <= kMaxImageSide && d[3] && *d[3] > 0 && *d[3] <= kMaxImageSide;
    if (!fixedImage)
        return R::failure("the model's input \"" + input->name + "\" is " + describe(d)
            + "; a 1x3xHxW image of fixed size was expected");

    auto impl = std::make_shared<Impl>();
    impl->inputName = input->name;
    // cv::Size takes width first while the dimensions hold height first: 1x3x256x512 becomes 512
    // wide and 256 high.
    impl->inputSize = cv::Size(static_cast<int>(*d[3]), static_cast<int>(*d[2]));
    try {
        impl->net
            = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        const auto outputs = impl->net.getUnconnectedOutLayersNames();
        if (outputs.empty())
            return R::failure("the model has no output");
        // When a model has several outputs, only the first one listed is used.
        impl->outputName = outputs.front();
    } catch (const std::exception& e) {
        return R::failure("OpenCV cannot load " + modelFile.string() + ": " + oneLine(e));
    }
    return DeepLabV3(std::move(impl));
}

Result<DeepLabV3> DeepLabV3::loadKept(const std::filesystem::path& modelFile)
{
    // The file as it is now: a model written over it since it was kept is loaded again.
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::error_code error;
    // Braced initialisers run left to right, so the second sees an error from the first and skips
    // file_size, which could otherwise reset it.
    const Stamp now { std::filesystem::last_write_time(modelFile, error),
        error ? 0 : std::filesystem::file_size(modelFile, error) };
    if (error)
        return load(modelFile); // says why the file cannot be used

    static std::mutex keeping;
    static std::map<std::filesystem::path, std::pair<Stamp, DeepLabV3>> kept;
    // Held during the load as well, so two threads asking for the same new file load it once.
    // Callers asking for other files wait too.
    const std::lock_guard lock(keeping);
    if (const auto found = kept.find(modelFile); found != kept.end() && found->second.first == now)
        return found->second.second;
    auto loaded = load(modelFile);
    if (!loaded) {
        // Drops an entry whose stamp no longer matches. Models already handed out keep working, as
        // they share ownership of their network.
        kept.erase(modelFile);
        return loaded;
    }
    // The stamp was taken before loading, so a file rewritten during the load differs from it at
    // the next call and is loaded again.
    kept.insert_or_assign(modelFile, std::pair { now, loaded.value() });
    return loaded;
}

cv::Size DeepLabV3::inputSize() const
{
    return impl_->inputSize;
}

const std::string& DeepLabV3::outputName() const
{
    return impl_->outputName;
}

Result<DeepLabV3Output> DeepLabV3::prediction(const DeepLabV3Input& input)
{
    using R = Result<DeepLabV3Output>;
    const cv::Mat& image = input.image();
    if (image.type() != CV_8UC4 || image.size() != impl_->inputSize)
        return R::failure("the model's input must be an 8-bit BGRA image of "
            + std::to_string(impl_->inputSize.width) + "x"
            + std::to_string(impl_->inputSize.height));
    try {
        // NCHW, RGB in 0…1: the order and range the model was trained on.
        cv::Mat rgb;
        cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
        // The empty size keeps the image's own dimensions, and swapRB stays off because cvtColor
        // has already put red first. A byte of 51 becomes 0.2.
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(),
            /*swapRB=*/false, /*crop=*/false, CV_32F);
        cv::Mat out;
        {
            // Covers setInput and forward together: the input is stored in the shared network, so
            // another caller could otherwise replace it before the pass.
            const std::lock_guard turn(impl_->running);
            impl_->net.setInput(blob, impl_->inputName);
            // The network hands out its own output buffer, which the next caller's pass
            // overwrites: the copy is this caller's.
            out = impl_->net.forward(impl_->outputName).clone();
        }
        auto array = outputArray(out);
        if (!array)
            return R::failure(array.error());
        std::map<std::string, FeatureValue, std::less<>> features;
        // Filed under the model's own output name, so a lookup with outputName() finds it.
        features.emplace(impl_->outputName, FeatureValue::multiArray(std::move(array).value()));
        return DeepLabV3Output(std::make_shared<DictionaryFeatureProvider>(std::move(features)));
    } catch (const std::exception& e) {
        return R::failure("the model failed: " + oneLine(e));
    }
}

} // namespace engine::coreml
