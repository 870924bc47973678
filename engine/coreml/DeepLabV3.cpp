#include "engine/coreml/DeepLabV3.h"

#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>

#ifndef MISTLENS_MODEL_PATH
#error "MISTLENS_MODEL_PATH must name the bundled segmentation model"
#endif

namespace engine::coreml {
namespace {

    // The largest input side accepted from a model file; real segmenters take a few hundred.
    constexpr std::int64_t kMaxImageSide = 4096;

    // ---- The model's input shape, read from the ONNX file ----------------------------------
    //
    // OpenCV's importer keeps the declared input shape to itself, so the few fields needed are
    // read here from the protobuf encoding: ModelProto.graph (7); GraphProto.initializer (5,
    // TensorProto.name 8) and .input (11, ValueInfoProto: name 1, type 2); TypeProto.tensor_type
    // (1); Tensor.shape (2); TensorShapeProto.dim (1); Dimension.dim_value (1) or dim_param (2).

    class ProtoReader {
    public:
        explicit ProtoReader(std::span<const std::uint8_t> bytes)
            : p_(bytes.data())
            , end_(bytes.data() + bytes.size())
        {
        }
        bool ok() const { return ok_; }

        /// The next field's number and wire type; false at the end or on damaged data.
        bool next(std::uint64_t& field, int& wire)
        {
            if (!ok_ || p_ == end_)
                return false;
            const std::uint64_t key = varint();
            field = key >> 3;
            wire = static_cast<int>(key & 7);
            return ok_;
        }
        std::uint64_t varint()
        {
            std::uint64_t value = 0;
            for (int shift = 0; shift < 64; shift += 7) {
                if (p_ == end_)
                    break;
                const std::uint8_t b = *p_++;
                value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
                if (!(b & 0x80))
                    return value;
            }
            ok_ = false;
            return 0;
        }
        std::span<const std::uint8_t> bytes()
        {
            const std::uint64_t n = varint();
            if (!ok_ || n > static_cast<std::uint64_t>(end_ - p_)) {
                ok_ = false;
                return {};
            }
            const std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(n));
            p_ += n;
            return out;
        }
        void skip(int wire)
        {
            switch (wire) {
            case 0:
                varint();
                return;
            case 1:
                advance(8);
                return;
            case 2:
                bytes();
                return;
            case 5:
                advance(4);
                return;
            default:
                ok_ = false;
            }
        }

    private:
        void advance(std::ptrdiff_t n)
        {
            if (end_ - p_ < n)
                ok_ = false;
            else
                p_ += n;
        }
        const std::uint8_t* p_;
        const std::uint8_t* end_;
        bool ok_ = true;
    };

    std::string text(std::span<const std::uint8_t> bytes)
    {
        return {bytes.begin(), bytes.end()};
    }

    // One declared dimension: its size, or nothing when it is symbolic or left open.
    using Dims = std::vector<std::optional<std::int64_t>>;

    struct GraphInput {
        std::string name;
        Dims dims;
    };

    std::optional<std::int64_t> readDimension(std::span<const std::uint8_t> bytes)
    {
        ProtoReader r(bytes);
        std::optional<std::int64_t> size;
        std::uint64_t field;
        int wire;
        while (r.next(field, wire)) {
            if (field == 1 && wire == 0)
                size = static_cast<std::int64_t>(r.varint());
            else
                r.skip(wire);
        }
        return size;
    }

    // ValueInfoProto → name and dims of a tensor type.
    GraphInput readValueInfo(std::span<const std::uint8_t> bytes)
    {
        GraphInput input;
        ProtoReader info(bytes);
        std::uint64_t field;
        int wire;
        while (info.next(field, wire)) {
            if (field == 1 && wire == 2) {
                input.name = text(info.bytes());
            } else if (field == 2 && wire == 2) {
                ProtoReader type(info.bytes());
                while (type.next(field, wire)) {
                    if (field != 1 || wire != 2) {
                        type.skip(wire);
                        continue;
                    }
                    ProtoReader tensor(type.bytes());
                    while (tensor.next(field, wire)) {
                        if (field != 2 || wire != 2) {
                            tensor.skip(wire);
                            continue;
                        }
                        ProtoReader shape(tensor.bytes());
                        while (shape.next(field, wire)) {
                            if (field == 1 && wire == 2)
                                input.dims.push_back(readDimension(shape.bytes()));
                            else
                                shape.skip(wire);
                        }
                    }
                }
            } else {
                info.skip(wire);
            }
        }
        return input;
    }

    std::string tensorName(std::span<const std::uint8_t> bytes)
    {
        ProtoReader r(bytes);
        std::uint64_t field;
        int wire;
        while (r.next(field, wire)) {
            if (field == 8 && wire == 2)
                return text(r.bytes());
            r.skip(wire);
        }
        return {};
    }

    // The graph's real input: the first declared input that is not a weight. Nothing when the
    // bytes are not an ONNX model with such an input.
    std::optional<GraphInput> modelInput(std::span<const std::uint8_t> model)
    {
        ProtoReader r(model);
        std::uint64_t field;
        int wire;
        std::optional<std::span<const std::uint8_t>> graph;
        while (r.next(field, wire)) {
            if (field == 7 && wire == 2)
                graph = r.bytes();
            else
                r.skip(wire);
        }
        if (!r.ok() || !graph)
            return std::nullopt;

        ProtoReader g(*graph);
        std::vector<GraphInput> inputs;
        std::set<std::string, std::less<>> weights;
        while (g.next(field, wire)) {
            if (field == 11 && wire == 2)
                inputs.push_back(readValueInfo(g.bytes()));
            else if (field == 5 && wire == 2)
                weights.insert(tensorName(g.bytes()));
            else
                g.skip(wire);
        }
        if (!g.ok())
            return std::nullopt;
        for (GraphInput& input : inputs)
            if (!weights.contains(input.name))
                return std::move(input);
        return std::nullopt;
    }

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
            return MultiArray({rows, cols}, std::vector<float>(data, data + plane));

        std::vector<std::int32_t> labels(plane, 0);
        std::vector<float> best(data, data + plane);
        for (int c = 1; c < channels; ++c) {
            const float* scores = data + plane * c;
            for (std::size_t i = 0; i < plane; ++i)
                if (scores[i] > best[i]) {
                    best[i] = scores[i];
                    labels[i] = c;
                }
        }
        return MultiArray({rows, cols}, std::move(labels));
    }

} // namespace

struct DeepLabV3::Impl {
    cv::dnn::Net net;
    std::string inputName;
    std::string outputName;
    cv::Size inputSize;
};

DeepLabV3::DeepLabV3(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}
DeepLabV3::DeepLabV3(DeepLabV3&&) noexcept = default;
DeepLabV3& DeepLabV3::operator=(DeepLabV3&&) noexcept = default;
DeepLabV3::~DeepLabV3() = default;

std::filesystem::path DeepLabV3::bundledModelURL()
{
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modelFile, ec))
        return R::failure("no model file at " + modelFile.string());
    const auto bytes = readFile(modelFile);
    if (!bytes)
        return R::failure("cannot read the model file " + modelFile.string());

    const auto input = modelInput(*bytes);
    if (!input)
        return R::failure(modelFile.string() + " is not an ONNX model");
    const Dims& d = input->dims;
    const bool fixedImage = d.size() == 4 && (!d[0] || *d[0] == 1) && d[1] && *d[1] == 3 && d[2]
        && *d[2] > 0 && *d[2] <= kMaxImageSide && d[3] && *d[3] > 0 && *d[3] <= kMaxImageSide;
    if (!fixedImage)
        return R::failure("the model's input \"" + input->name + "\" is " + describe(d)
            + "; a 1x3xHxW image of fixed size was expected");

    auto impl = std::make_unique<Impl>();
    impl->inputName = input->name;
    impl->inputSize = cv::Size(static_cast<int>(*d[3]), static_cast<int>(*d[2]));
    try {
        impl->net
            = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        const auto outputs = impl->net.getUnconnectedOutLayersNames();
        if (outputs.empty())
            return R::failure("the model has no output");
        impl->outputName = outputs.front();
    } catch (const std::exception& e) {
        return R::failure("OpenCV cannot load " + modelFile.string() + ": " + oneLine(e));
    }
    return DeepLabV3(std::move(impl));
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
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(),
            /*swapRB=*/false, /*crop=*/false, CV_32F);
        impl_->net.setInput(blob, impl_->inputName);
        const cv::Mat out = impl_->net.forward(impl_->outputName);
        auto array = outputArray(out);
        if (!array)
            return R::failure(array.error());
        std::map<std::string, FeatureValue, std::less<>> features;
        features.emplace(impl_->outputName, FeatureValue::multiArray(std::move(array).value()));
        return DeepLabV3Output(std::make_shared<DictionaryFeatureProvider>(std::move(features)));
    } catch (const std::exception& e) {
        return R::failure("the model failed: " + oneLine(e));
    }
}

} // namespace engine::coreml
