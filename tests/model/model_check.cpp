// Runs a converted model with OpenCV dnn on one photo and writes the input blob and every
// output as raw float32 files, for check_conversion.py to compare against an evaluation of the
// original graph.
//
//   model_check MODEL.onnx PHOTO SIDE WORK_DIR [TIMED_RUNS]
//
// The photo is stretched to SIDE x SIDE; WORK_DIR/input.f32 is the 1x3xSIDExSIDE NCHW RGB blob
// in 0..1, WORK_DIR/NAME.f32 the output named NAME. With TIMED_RUNS, also prints the median
// time of that many forward passes.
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

bool writeRaw(const std::string& path, const cv::Mat& blob)
{
    CV_Assert(blob.isContinuous() && blob.depth() == CV_32F);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.ptr<float>()),
        static_cast<std::streamsize>(blob.total() * sizeof(float)));
    return static_cast<bool>(out);
}

void printMedian(cv::dnn::Net& net, const cv::Mat& blob, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        net.setInput(blob);
        const auto start = std::chrono::steady_clock::now();
        net.forward();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("forward pass: median %.2f ms, min %.2f ms over %d runs, %d threads\n",
        ms[ms.size() / 2], ms.front(), runs, cv::getNumThreads());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s MODEL.onnx PHOTO SIDE WORK_DIR [TIMED_RUNS]\n", argv[0]);
        return 2;
    }
    const std::string modelPath = argv[1], photoPath = argv[2], work = argv[4];
    const int side = std::atoi(argv[3]);
    const int timedRuns = argc == 6 ? std::atoi(argv[5]) : 0;

    const cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR); // BGR
    if (photo.empty() || side < 1) {
        std::fprintf(stderr, "cannot read %s, or no side given\n", photoPath.c_str());
        return 1;
    }
    // The whole photo stretched to the model's square, RGB in 0..1, NCHW.
    cv::Mat square;
    cv::resize(photo, square, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    const cv::Mat blob = cv::dnn::blobFromImage(square, 1.0 / 255.0, cv::Size(), cv::Scalar(),
        /*swapRB=*/true, /*crop=*/false, CV_32F);

    cv::dnn::Net net = cv::dnn::readNetFromONNX(modelPath);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    net.setInput(blob);
    const std::vector<std::string> names = net.getUnconnectedOutLayersNames();
    std::vector<cv::Mat> outputs;
    net.forward(outputs, names);

    bool written = writeRaw(work + "/input.f32", blob);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string shape;
        for (int d = 0; d < outputs[i].dims; ++d)
            shape += (d ? "x" : "") + std::to_string(outputs[i].size[d]);
        std::printf("output %s: %s\n", names[i].c_str(), shape.c_str());
        written = writeRaw(work + "/" + names[i] + ".f32", outputs[i]) && written;
    }
    if (!written) {
        std::fprintf(stderr, "cannot write into %s\n", work.c_str());
        return 1;
    }
    if (timedRuns > 0)
        printMedian(net, blob, timedRuns);
    return 0;
}
