/*
 * Encodes a one-convolution ONNX model directly as protobuf bytes, without an ONNX library.
 * Messages are built from the inside out: a parent copies the finished bytes of its child behind
 * their length, so nothing added to a child later reaches the parent. onnxModel checks and
 * flattens the weights, then nests tensor, node and graph up to the model; writeOnnxModel puts the
 * same bytes in a file.
 */
#include "support/OnnxWriter.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace test {
namespace {

    // Just enough of the protobuf encoding for an ONNX model: varints, and length-delimited
    // strings and messages.
    class Proto {
    public:
        // Calling this again with the same field appends another entry instead of replacing the
        // first; repeated fields such as the tensor's dimensions are written that way.
        Proto& number(std::uint32_t field, std::uint64_t value)
        {
            key(field, 0);
            varint(value);
            return *this;
        }
        Proto& text(std::uint32_t field, std::string_view value)
        {
            key(field, 2);
            varint(value.size());
            bytes_.insert(bytes_.end(), value.begin(), value.end());
            return *this;
        }
        Proto& message(std::uint32_t field, const Proto& value)
        {
            key(field, 2);
            varint(value.bytes_.size());
            bytes_.insert(bytes_.end(), value.bytes_.begin(), value.bytes_.end());
            return *this;
        }
        const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    private:
        void key(std::uint32_t field, int wire)
        {
            // The low three bits hold the wire type and the rest the field number: field 2,
            // length-delimited, gives 2 << 3 | 2 = 0x12. From field 16 on the key needs two bytes,
            // hence the varint.
            varint((static_cast<std::uint64_t>(field) << 3) | wire);
        }
        void varint(std::uint64_t v)
        {
            // Seven bits go out at a time, lowest first, with the top bit set while more follow:
            // 300 becomes 0xAC 0x02. Zero skips the loop and still writes its one byte.
            while (v >= 0x80) {
                bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
                v >>= 7;
            }
            bytes_.push_back(static_cast<std::uint8_t>(v));
        }
        std::vector<std::uint8_t> bytes_;
    };

    constexpr std::uint64_t kFloat = 1; // TensorProto.DataType FLOAT

    Proto fixed(std::uint64_t size)
    {
        return Proto().number(1, size);
    }
    Proto open(std::string_view name)
    {
        return Proto().text(2, name);
    }

    // ValueInfoProto of a float tensor.
    Proto tensorInfo(std::string_view name, const std::vector<Proto>& dims)
    {
        Proto shape;
        for (const Proto& d : dims)
            shape.message(1, d);
        const Proto tensor = Proto().number(1, kFloat).message(2, shape);
        return Proto().text(1, name).message(2, Proto().message(1, tensor));
    }

} // namespace

std::vector<std::uint8_t> onnxModel(const ConvolutionModel& model)
{
    if (model.weights.empty() || model.weights.front().empty())
        throw std::invalid_argument("onnxModel: no weights");
    const std::size_t outputs = model.weights.size();
    const std::size_t inputs = model.weights.front().size();

    std::string raw;
    // Rows are laid end to end, so weight [o][i] starts at byte 4 · (o · inputs + i), which
    // matches the dimensions outputs, inputs, 1, 1 written below. A row of another length would
    // shift the rows after it.
    for (const auto& row : model.weights) {
        if (row.size() != inputs)
            throw std::invalid_argument("onnxModel: ragged weights");
        for (float w : row) {
            char b[sizeof(float)];
            std::memcpy(b, &w, sizeof b); // ONNX raw data is little-endian, as this machine
            raw.append(b, sizeof b);
        }
    }
    Proto weights;
    for (std::uint64_t d :
        { std::uint64_t(outputs), std::uint64_t(inputs), std::uint64_t(1), std::uint64_t(1) })
        weights.number(1, d);
    weights.number(2, kFloat).text(8, "weights").text(9, raw);

    const Proto height
        = model.symbolicSize ? open("height") : fixed(static_cast<std::uint64_t>(model.height));
    const Proto width
        = model.symbolicSize ? open("width") : fixed(static_cast<std::uint64_t>(model.width));
    // AttributeProto kernel_shape: ints (8) 1, 1 of type INTS (20 = 7); OpenCV wants it spelled
    // out.
    const Proto kernel = Proto().text(1, "kernel_shape").number(8, 1).number(8, 1).number(20, 7);
    // Node, initializer and graph declarations are linked by name alone, so "input", "weights" and
    // "scores" must be spelled alike in all of them. Operator inputs are positional: the data
    // comes first, then the weights.
    const Proto conv = Proto()
                           .text(1, "input")
                           .text(1, "weights")
                           .text(2, "scores")
                           .text(3, "conv")
                           .text(4, "Conv")
                           .message(5, kernel);
    const Proto graph
        = Proto()
              .message(1, conv)
              .text(2, "tiny")
              .message(5, weights)
              .message(11, tensorInfo("input", { fixed(1), fixed(inputs), height, width }))
              .message(12, tensorInfo("scores", { fixed(1), fixed(outputs), height, width }));
    const Proto opset = Proto().text(1, "").number(2, 13);
    return Proto()
        .number(1, 7)
        .text(2, "mistlens-tests")
        .message(7, graph)
        .message(8, opset)
        .bytes();
}

void writeOnnxModel(const std::filesystem::path& path, const ConvolutionModel& model)
{
    // Encoding comes before opening, so a model that is refused throws while an existing file is
    // still untouched.
    const auto bytes = onnxModel(model);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state, so this one test covers both opening
    // and writing.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace test
