// The segmentation model's input shape, read from the bytes of a model file.

#include "FuzzCheck.h"
#include "engine/coreml/OnnxInput.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = engine::coreml::readOnnxInput(std::span(data, size));
    if (input) {
        // Every name and dimension comes from the bytes: none can be longer than they are.
        FUZZ_CHECK(input->name.size() <= size);
        FUZZ_CHECK(input->dims.size() <= size);
    }
    return 0;
}
