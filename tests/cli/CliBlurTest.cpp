// mistlens-cli blur and mask: the automatic blur from the command line, with the real model.
#include "engine/ImageFile.h"
#include "support/Fixtures.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

namespace {

struct CliRun {
    int status;
    std::string output; // stdout and stderr together
};

CliRun mistlensCli(const std::vector<std::string>& args)
{
    std::string command = "'" MISTLENS_CLI "'";
    for (const std::string& a : args) {
        command += " '";
        for (char c : a)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "cannot start " + command};
    std::string output;
    std::array<char, 4096> buffer {};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

const std::string kPhoto = test::fixturePath("segmentation/coco_000000000370.jpg").string();

// Any registered effect that visibly changes the background will do.
const std::vector<std::string> kEffect {"--effect", "CIPixellate", "--intensity", "12"};

cv::Mat referencePerson()
{
    const auto reference
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.png"));
    return reference ? test::maskBytes(reference->pixels()) >= 128 : cv::Mat();
}

TEST(CliBlur, WritesThePhotoSharpOnTheSubjectAndRenderedAround)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    std::vector<std::string> args {"blur", kPhoto, "-o", (dir / "out.jpg").string()};
    args.insert(args.end(), kEffect.begin(), kEffect.end());
    const CliRun run = mistlensCli(args);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");

    const auto out = engine::loadPicture(dir / "out.jpg");
    const auto photo = engine::loadPicture(kPhoto);
    ASSERT_TRUE(out && photo);
    ASSERT_EQ(out->pixelSize(), cv::Size(480, 640));
    // Inside the child's outline the photo itself; well outside it, the effect.
    const cv::Mat person = referencePerson();
    cv::Mat farOutside;
    cv::erode(~person, farOutside, cv::Mat(), cv::Point(-1, -1), 20);
    cv::Mat inside;
    cv::erode(person, inside, cv::Mat(), cv::Point(-1, -1), 10);
    cv::Mat diff;
    cv::absdiff(out->pixels(), photo->pixels(), diff);
    EXPECT_LT(cv::mean(diff, inside)[1], 2.0);
    EXPECT_GT(cv::mean(diff, farOutside)[1], 4.0);
}

TEST(CliBlur, MaskCoversTheSubject)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    const CliRun run = mistlensCli({"mask", kPhoto, "-o", (dir / "mask.png").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto mask = engine::loadPicture(dir / "mask.png");
    ASSERT_TRUE(mask) << mask.error();
    ASSERT_EQ(mask->pixelSize(), cv::Size(480, 640));
    // The session's own mask (measured 0.737 there; the held broccoli counts as subject).
    EXPECT_GT(test::intersectionOverUnion(mask->pixels(), referencePerson()), 0.70);
}

struct ModelTrouble {
    std::string name;
    std::string command;
    std::function<std::string(const test::TempDir&)> model;
    std::string message;
};

void PrintTo(const ModelTrouble& c, std::ostream* os)
{
    *os << c.name;
}

class CliBlurModel : public ::testing::TestWithParam<ModelTrouble> { };

TEST_P(CliBlurModel, FailsWithOneLineAndStatus1)
{
    const test::TempDir dir;
    std::vector<std::string> args {GetParam().command, kPhoto, "-o", (dir / "out.png").string(),
        "--model", GetParam().model(dir)};
    if (GetParam().command == "blur")
        args.insert(args.end(), kEffect.begin(), kEffect.end());
    const CliRun run = mistlensCli(args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(CliBlur, CliBlurModel,
    ::testing::Values(
        ModelTrouble {"BlurMissingModel", "blur",
            [](const test::TempDir& d) { return (d / "none.onnx").string(); }, "no model file"},
        ModelTrouble {"MaskNotAModel", "mask", [](const test::TempDir&) { return kPhoto; },
            "not an ONNX model"}),
    [](const auto& tested) { return tested.param.name; });

TEST(CliBlur, HelpAndUsage)
{
    const CliRun help = mistlensCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("blur IN... -o OUT [--effect NAME] [--intensity X] [--model FILE]"),
        std::string::npos);
    EXPECT_NE(help.output.find("mask IN... -o OUT [--model FILE]"), std::string::npos);

    const CliRun maskWithEffect
        = mistlensCli({"mask", kPhoto, "-o", "x.png", "--effect", "CIPixellate"});
    EXPECT_EQ(maskWithEffect.status, 2) << maskWithEffect.output;
    const CliRun unknownEffect = mistlensCli({"blur", kPhoto, "-o", "x.png", "--effect", "CIBlur"});
    EXPECT_EQ(unknownEffect.status, 2) << unknownEffect.output;
    EXPECT_NE(unknownEffect.output.find("unknown effect"), std::string::npos);
}

} // namespace
