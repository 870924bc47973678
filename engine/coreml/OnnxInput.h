#pragma once

#include "engine/Result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine::coreml {

/// A graph input declared in an ONNX model: its name and the declared size of each dimension,
/// nothing for a dimension that is symbolic or left open.
struct OnnxInput {
    std::string name;
    std::vector<std::optional<std::int64_t>> dims;
};

/// The model's real input: the first input of its graph that is not one of its weights, read
/// from the model file's bytes. A failure saying why when the bytes are not an ONNX model with
/// such an input. Reads only the few fields it needs and never trusts a length; any thread.
Result<OnnxInput> readOnnxInput(std::span<const std::uint8_t> model);

} // namespace engine::coreml
