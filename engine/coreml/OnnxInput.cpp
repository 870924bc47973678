/*
 * Walks the protobuf bytes of an ONNX model by hand to find the first graph input that is not also
 * listed as a weight. readOnnxInput cuts the graph out of the model, goes through it once to
 * gather inputs and weight names, and compares the two afterwards. Nested messages are passed down
 * as views into the caller's buffer, each read by its own ProtoReader, while the result owns
 * copies. A reader that meets damage stays failed, which tells a loop that broke off from one that
 * reached the end.
 */
#include "engine/coreml/OnnxInput.h"

#include <functional>
#include <set>

namespace engine::coreml {
namespace {

    // OpenCV's importer keeps the declared input shape to itself, so the few fields needed are
    // read here from the protobuf encoding of onnx.proto.
    namespace field {
        // Field numbers count per message, so the same value recurs with other meanings: 1 is a
        // name in ValueInfoProto but the tensor type in TypeProto. Use each only on a reader over
        // its own message.
        constexpr std::uint64_t kModelGraph = 7; // ModelProto.graph
        constexpr std::uint64_t kGraphInitializer = 5; // GraphProto.initializer: the weights
        constexpr std::uint64_t kGraphInput = 11; // GraphProto.input
        constexpr std::uint64_t kTensorName = 8; // TensorProto.name
        constexpr std::uint64_t kValueInfoName = 1; // ValueInfoProto.name
        constexpr std::uint64_t kValueInfoType = 2; // ValueInfoProto.type
        constexpr std::uint64_t kTypeTensor = 1; // TypeProto.tensor_type
        constexpr std::uint64_t kTensorShape = 2; // TypeProto.Tensor.shape
        constexpr std::uint64_t kShapeDim = 1; // TensorShapeProto.dim
        constexpr std::uint64_t kDimValue = 1; // TensorShapeProto.Dimension.dim_value
    } // namespace field

    namespace wire {
        constexpr int kVarint = 0;
        constexpr int kFixed64 = 1;
        constexpr int kLengthDelimited = 2;
        constexpr int kFixed32 = 5;
    } // namespace wire

    using Bytes = std::span<const std::uint8_t>;

    // A forward cursor over one message that borrows its bytes. After next() succeeds the value
    // must be consumed by exactly one of varint(), bytes() or skip(), or the following next()
    // would take value bytes for a key.
    class ProtoReader {
    public:
        explicit ProtoReader(Bytes bytes)
            : p_(bytes.data())
            , end_(bytes.data() + bytes.size())
        {
        }
        bool ok() const { return ok_; }

        /// The next field's number and wire type; false at the end or on damaged data.
        bool next(std::uint64_t& number, int& wireType)
        {
            if (!ok_ || p_ == end_)
                return false;
            // Key 0x3a, for example, is 58: 58 >> 3 gives field 7 and 58 & 7 gives wire type 2,
            // the graph in a ModelProto.
            const std::uint64_t key = varint();
            number = key >> 3;
            wireType = static_cast<int>(key & 7);
            return ok_;
        }
        // Seven bits per byte, lowest group first, the high bit meaning that more follow: 0xac
        // 0x02 gives 44 + (2 << 7) = 300. Ending inside a number, or ten bytes that all ask for
        // more, fails the reader and yields 0.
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
        Bytes bytes()
        {
            const std::uint64_t n = varint();
            // Compared with the bytes left rather than by adding n to p_, since a huge n would
            // take the pointer out of range.
            if (!ok_ || n > static_cast<std::uint64_t>(end_ - p_)) {
                ok_ = false;
                return {};
            }
            const Bytes out(p_, static_cast<std::size_t>(n));
            p_ += n;
            return out;
        }
        void skip(int wireType)
        {
            switch (wireType) {
            case wire::kVarint:
                varint();
                return;
            case wire::kFixed64:
                advance(8);
                return;
            case wire::kLengthDelimited:
                bytes();
                return;
            case wire::kFixed32:
                advance(4);
                return;
            default:
                ok_ = false;
            }
        }

        /// Calls `read` with the contents of every length-delimited field `wanted`, skipping the
        /// others.
        template <typename Read> void forEach(std::uint64_t wanted, Read&& read)
        {
            std::uint64_t number;
            int wireType;
            while (next(number, wireType)) {
                // A wanted number with another wire type is skipped by its actual type, which
                // keeps the cursor on a field boundary.
                if (number == wanted && wireType == wire::kLengthDelimited)
                    read(bytes());
                else
                    skip(wireType);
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

    std::string text(Bytes bytes)
    {
        return { bytes.begin(), bytes.end() };
    }

    // A size given more than once takes the last value; a symbolic name is skipped and leaves
    // nothing. A declared 0 stays distinct from nothing.
    std::optional<std::int64_t> readDimension(Bytes bytes)
    {
        ProtoReader r(bytes);
        std::optional<std::int64_t> size;
        std::uint64_t number;
        int wireType;
        while (r.next(number, wireType)) {
            if (number == field::kDimValue && wireType == wire::kVarint)
                size = static_cast<std::int64_t>(r.varint());
            else
                r.skip(wireType);
        }
        return size;
    }

    // TypeProto → the dims of its tensor's shape, added to `input`.
    void readTensorDims(Bytes type, OnnxInput& input)
    {
        // Dims are appended in stored order, so their index is the axis. A type without a tensor
        // or shape adds none.
        ProtoReader(type).forEach(field::kTypeTensor, [&](Bytes tensor) {
            ProtoReader(tensor).forEach(field::kTensorShape, [&](Bytes shape) {
                ProtoReader(shape).forEach(
                    field::kShapeDim, [&](Bytes dim) { input.dims.push_back(readDimension(dim)); });
            });
        });
    }

    // ValueInfoProto → name and dims of a tensor type.
    OnnxInput readValueInfo(Bytes bytes)
    {
        OnnxInput input;
        ProtoReader info(bytes);
        std::uint64_t number;
        int wireType;
        while (info.next(number, wireType)) {
            if (number == field::kValueInfoName && wireType == wire::kLengthDelimited) {
                input.name = text(info.bytes());
            } else if (number == field::kValueInfoType && wireType == wire::kLengthDelimited) {
                readTensorDims(info.bytes(), input);
            } else {
                info.skip(wireType);
            }
        }
        return input;
    }

    // Stops at the first name; data stored ahead of it is stepped over by its length, not copied.
    std::string tensorName(Bytes bytes)
    {
        ProtoReader r(bytes);
        std::uint64_t number;
        int wireType;
        while (r.next(number, wireType)) {
            if (number == field::kTensorName && wireType == wire::kLengthDelimited)
                return text(r.bytes());
            r.skip(wireType);
        }
        return {};
    }

} // namespace

Result<OnnxInput> readOnnxInput(Bytes model)
{
    using Input = Result<OnnxInput>;
    ProtoReader r(model);
    std::optional<Bytes> graph;
    r.forEach(field::kModelGraph, [&graph](Bytes bytes) { graph = bytes; });
    // forEach also stops on damage, so this must come before the graph is judged missing.
    if (!r.ok())
        return Input::failure("it is not a protocol buffer");
    if (!graph)
        return Input::failure("it holds no graph");

    ProtoReader g(*graph);
    std::vector<OnnxInput> inputs;
    // Models may list weights among the inputs too. Names are gathered from the whole graph before
    // comparing, so the order of the two fields does not matter.
    std::set<std::string, std::less<>> weights;
    std::uint64_t number;
    int wireType;
    while (g.next(number, wireType)) {
        if (number == field::kGraphInput && wireType == wire::kLengthDelimited)
            inputs.push_back(readValueInfo(g.bytes()));
        else if (number == field::kGraphInitializer && wireType == wire::kLengthDelimited)
            weights.insert(tensorName(g.bytes()));
        else
            g.skip(wireType);
    }
    if (!g.ok())
        return Input::failure("its graph is damaged");
    // With inputs "w" and "image" and a weight "w", this returns "image".
    for (OnnxInput& input : inputs)
        if (!weights.contains(input.name))
            return std::move(input);
    return Input::failure("its graph takes no input besides its weights");
}

} // namespace engine::coreml
