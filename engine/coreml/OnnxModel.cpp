/*
 * Turns an ONNX file into a ready OpenCV network, refusing files whose input is not one
 * fixed-size, three-channel image. loadOnnxImageModel reads the whole file into memory, checks the
 * declared input through readOnnxInput, and only then lets OpenCV parse the same bytes, so the
 * checked shape and the network come from one reading of the file.
 */
#include "engine/coreml/OnnxModel.h"

#include "engine/coreml/OnnxInput.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace engine::coreml {
namespace {

    // The largest input side accepted from a model file; real models take a few hundred.
    constexpr std::int64_t kMaxImageSide = 4096;

    using Dims = decltype(OnnxInput::dims);

    // An open dimension prints as ?, so an open batch size followed by 3, 224, 224 gives
    // ?x3x224x224.
    std::string describe(const Dims& dims)
    {
        std::string out;
        for (const auto& d : dims)
            out += (out.empty() ? "" : "x") + (d ? std::to_string(*d) : std::string("?"));
        return out.empty() ? "no shape" : out;
    }

    std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        // Stream-buffer iterators deliver raw bytes; formatted ones would drop those that look
        // like whitespace.
        std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return bytes;
    }

} // namespace

std::string oneLine(const std::exception& e)
{
    // err is the bare description, while what() of a cv::Exception also carries the function, file
    // and line.
    const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
    std::string message = cvError ? cvError->err : e.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message;
}

Result<OnnxImageModel> loadOnnxImageModel(const std::filesystem::path& modelFile)
{
    using R = Result<OnnxImageModel>;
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
    // The batch size may be open or 1; the rest must be declared. Each is tested for presence
    // before its value is read, and the upper bound lets both sides fit an int.
    const bool fixedImage = d.size() == 4 && (!d[0] || *d[0] == 1) && d[1] && *d[1] == 3 && d[2]
        && *d[2] > 0 && *d[2] <= kMaxImageSide && d[3] && *d[3] > 0 && *d[3] <= kMaxImageSide;
    if (!fixedImage)
        return R::failure("the model's input \"" + input->name + "\" is " + describe(d)
            + "; a 1x3xHxW image of fixed size was expected");

    OnnxImageModel model;
    model.inputName = input->name;
    // Dimensions run batch, channels, height, width, but cv::Size takes the width first.
    model.inputSize = cv::Size(static_cast<int>(*d[3]), static_cast<int>(*d[2]));
    try {
        model.net
            = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        model.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        model.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        model.outputNames = model.net.getUnconnectedOutLayersNames();
        if (model.outputNames.empty())
            return R::failure("the model has no output");
    } catch (const std::exception& e) {
        return R::failure("OpenCV cannot load " + modelFile.string() + ": " + oneLine(e));
    }
    return model;
}

} // namespace engine::coreml
