// Runs the converted segmentation model with OpenCV dnn on one photo and writes the input blob
// and the output map as raw float32 files, for check_conversion.py to compare against an
// evaluation of the original graph.
//
//   model_check MODEL.onnx PHOTO INPUT.f32 OUTPUT.f32 [TIMED_RUNS]
//
// INPUT.f32 is the 1x3x256x256 NCHW RGB blob in 0..1, OUTPUT.f32 the 1x1x256x256 map.
// With TIMED_RUNS, also prints the median time of that many forward passes.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 256;

bool writeRaw(const std::string& path, const cv::Mat& blob)
{
    CV_Assert(blob.isContinuous() && blob.depth() == CV_32F);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.ptr<float>()),
        static_cast<std::streamsize>(blob.total() * sizeof(float)));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(
            stderr, "usage: %s MODEL.onnx PHOTO INPUT.f32 OUTPUT.f32 [TIMED_RUNS]\n", argv[0]);
        return 2;
    }
    const std::string modelPath = argv[1], photoPath = argv[2], inputPath = argv[3],
                      outputPath = argv[4];
    const int timedRuns = argc == 6 ? std::atoi(argv[5]) : 0;

    const cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR); // BGR
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s\n", photoPath.c_str());
        return 1;
    }
    // The whole photo stretched to the model's square, RGB in 0..1, NCHW.
    cv::Mat square;
    cv::resize(photo, square, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
    const cv::Mat blob = cv::dnn::blobFromImage(square, 1.0 / 255.0, cv::Size(), cv::Scalar(),
        /*swapRB=*/true, /*crop=*/false, CV_32F);

    cv::dnn::Net net = cv::dnn::readNetFromONNX(modelPath);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    net.setInput(blob);
    const cv::Mat mask = net.forward().clone();

    const std::vector<int> expected { 1, 1, kSide, kSide };
    if (mask.dims != 4 || !std::equal(expected.begin(), expected.end(), mask.size.p)) {
        std::string shape;
        for (int i = 0; i < mask.dims; ++i)
            shape += (i ? "x" : "") + std::to_string(mask.size[i]);
        std::fprintf(stderr, "unexpected output shape %s, expected 1x1x%dx%d\n", shape.c_str(),
            kSide, kSide);
        return 1;
    }
    if (!writeRaw(inputPath, blob) || !writeRaw(outputPath, mask)) {
        std::fprintf(stderr, "cannot write %s or %s\n", inputPath.c_str(), outputPath.c_str());
        return 1;
    }

    if (timedRuns > 0) {
        std::vector<double> ms;
        for (int i = 0; i < timedRuns; ++i) {
            net.setInput(blob);
            const auto start = std::chrono::steady_clock::now();
            net.forward();
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("forward pass: median %.2f ms, min %.2f ms over %d runs, %d threads\n",
            ms[ms.size() / 2], ms.front(), timedRuns, cv::getNumThreads());
    }
    return 0;
}
