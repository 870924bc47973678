#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test {

/// A tiny segmentation model for tests: one 1×1 convolution without bias from the input
/// "input" (1 × inputs × height × width) to the output "scores" (1 × outputs × height × width),
/// scores[o] = Σ weights[o][i] · input[i]. With three inputs (R, G, B) and three outputs of the
/// identity matrix, the arg-max label of a pixel is its strongest colour channel.
struct ConvolutionModel {
    int height = 0;
    int width = 0;
    std::vector<std::vector<float>> weights; // [outputs][inputs]
    bool symbolicSize = false; // declare height and width as named, open dimensions
};

/// The model encoded as an ONNX file (opset 13).
std::vector<std::uint8_t> onnxModel(const ConvolutionModel& model);
/// Writes it to `path`.
void writeOnnxModel(const std::filesystem::path& path, const ConvolutionModel& model);

} // namespace test
