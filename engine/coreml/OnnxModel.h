#pragma once

#include "engine/Result.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace engine::coreml {

/// An ONNX model that takes one image, loaded into OpenCV's dnn module on its CPU backend.
struct OnnxImageModel {
    cv::dnn::Net net;
    std::string inputName;
    cv::Size inputSize; // of the input image, in pixels
    std::vector<std::string> outputNames;
};

/// Loads an ONNX model whose input is one 1 × 3 × H × W image of fixed size. Fails, with a
/// one-line reason, when the file is missing or unreadable, is not an ONNX model OpenCV can run,
/// has another input or no output. Never throws. Any thread.
Result<OnnxImageModel> loadOnnxImageModel(const std::filesystem::path& modelFile);

/// An exception's message on one line (OpenCV's carry the source location over several).
std::string oneLine(const std::exception& e);

} // namespace engine::coreml
