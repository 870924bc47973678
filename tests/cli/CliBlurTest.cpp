// mistlens-cli blur and mask: the automatic blur from the command line, with the real model.
#include "cli/CliRun.h"
#include "engine/ImageFile.h"
#include "engine/PhotoMetadata.h"
#include "support/Fixtures.h"
#include "support/PhonePhoto.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace {

using test::CliRun;
using test::runCli;

// Held as a string because command-line arguments are strings. The MaskNotAModel case also passes
// this JPEG as the --model file.
const std::string kPhoto = test::fixturePath("segmentation/coco_000000000370.jpg").string();

// Any registered effect that visibly changes the background will do.
const std::vector<std::string> kEffect { "--effect", "CIPixellate", "--intensity", "12" };

// Loads the reference mask and compares it with 128, which gives an 8-bit matrix of 255 on the
// person and 0 elsewhere. That form serves directly as an OpenCV mask, and ~ turns it into the
// exact background mask. An unreadable reference gives an empty matrix.
cv::Mat referencePerson()
{
    const auto reference
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000370.png"));
    return reference ? test::maskBytes(reference->pixels()) >= 128 : cv::Mat();
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    // Binary mode and stream-buffer iterators keep the bytes as they are, whitespace included. A
    // file that cannot be opened yields an empty vector rather than an error.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A PNG's bit depth and colour type, from its header chunk; {0, 0} when it is not a PNG.
std::pair<int, int> pngDepthAndColourType(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> b = fileBytes(path);
    // The size is tested first, so the signature letters and offsets 24 and 25 can be read from a
    // short or empty file without leaving the buffer.
    if (b.size() < 26 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G')
        return { 0, 0 };
    // The signature takes 8 bytes, the chunk length and type 4 each, and width and height 4 each:
    // 8 + 8 + 8 = 24. Bit depth is therefore at 24 and colour type at 25.
    return { b[24], b[25] };
}

// True when every quantisation table of a JPEG holds only 1s: what quality 100 writes.
bool jpegAtFullQuality(const std::vector<std::uint8_t>& b)
{
    // Stays false until a table has been read to its end, so an empty file or one without tables
    // does not count as full quality.
    bool seen = false;
    // Starts after the two-byte start marker and steps from segment to segment, stopping where a
    // segment does not begin with 0xFF. The two length bytes are big-endian and count themselves
    // but not the marker.
    for (std::size_t i = 2; i + 4 < b.size() && b[i] == 0xFF;) {
        const std::size_t length = (std::size_t(b[i + 2]) << 8) | b[i + 3];
        if (b[i + 1] == 0xDA) // the image data follows
            break;
        if (b[i + 1] == 0xDB) {
            // One segment may hold several tables back to back, so p walks from the first byte
            // after the length field to the segment's end.
            for (std::size_t p = i + 4; p < i + 2 + length && p < b.size();) {
                // The high four bits of a table's first byte give its precision: zero means 64
                // one-byte entries, otherwise 64 two-byte big-endian ones. A table thus takes 65
                // or 129 bytes with its leading byte.
                const bool wide = (b[p] >> 4) != 0;
                for (std::size_t k = 0; k < 64; ++k) {
                    const std::size_t at = p + 1 + (wide ? 2 * k : k);
                    const int q = wide ? (b[at] << 8) | b[at + 1] : b[at];
                    if (q != 1)
                        return false;
                }
                p += 1 + (wide ? 128 : 64);
                seen = true;
            }
        }
        // The length leaves out the two marker bytes, hence the extra 2. With one 8-bit table the
        // length is 2 + 1 + 64 = 67, and the next segment starts 69 bytes on.
        i += 2 + length;
    }
    return seen;
}

TEST(CliBlur, WritesThePhotoSharpOnTheSubjectAndRenderedAround)
{
    // Stops the test here with a clear cause when the model is absent; otherwise the run below
    // would fail with a less direct message.
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    std::vector<std::string> args { "blur", kPhoto, "-o", (dir / "out.jpg").string() };
    args.insert(args.end(), kEffect.begin(), kEffect.end());
    const CliRun run = runCli(args);
    ASSERT_EQ(run.status, 0) << run.output;
    // The output field joins stdout and stderr, so this one check shows that a successful run
    // prints nothing on either.
    EXPECT_EQ(run.output, "");

    // The editor's composite, not a second encoding of it.
    EXPECT_TRUE(jpegAtFullQuality(fileBytes(dir / "out.jpg")));
    const auto out = engine::loadPicture(dir / "out.jpg");
    const auto photo = engine::loadPicture(kPhoto);
    ASSERT_TRUE(out && photo);
    ASSERT_EQ(out->pixelSize(), cv::Size(480, 640));
    // Inside the child's outline the photo itself; well outside it, the effect.
    const cv::Mat person = referencePerson();
    cv::Mat farOutside;
    // Twenty passes with the default 3x3 kernel strip 20 pixels from the background where it meets
    // the person. The band in which the model's outline and the reference may differ is left out
    // of the measurement.
    cv::erode(~person, farOutside, cv::Mat(), cv::Point(-1, -1), 20);
    cv::Mat inside;
    // Ten passes shrink the person by 10 pixels all round, so soft edge pixels do not count
    // against the sharp subject.
    cv::erode(person, inside, cv::Mat(), cv::Point(-1, -1), 10);
    cv::Mat diff;
    cv::absdiff(out->pixels(), photo->pixels(), diff);
    // Index 1 picks one colour channel, green, as the measure. The limit is above zero because the
    // output is a JPEG and even untouched pixels shift a little when encoded again.
    EXPECT_LT(cv::mean(diff, inside)[1], 2.0);
    EXPECT_GT(cv::mean(diff, farOutside)[1], 4.0);
}

TEST(CliBlur, AtFullResolutionWritesThePhotoAtItsUprightSizeWithItsMetadata)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    const std::string phone = test::phonePhoto().string();
    const auto out = dir / "out.jpg";
    // No effect or intensity is given, so this run also covers the command's defaults.
    const CliRun run = runCli({ "blur", phone, "-o", out.string(), "--full-resolution" });
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const auto picture = engine::loadPicture(out);
    ASSERT_TRUE(picture) << picture.error();
    // The size is the upright one, taller than wide. The metadata check below is given the same
    // size, so the picture and its recorded dimensions must agree.
    EXPECT_EQ(picture->pixelSize(), cv::Size(1020, 1360));
    test::expectPhonePhotoMetadataFor(engine::PhotoMetadata::read(out), { 1020, 1360 });
}

TEST(CliBlur, MasksEachInputAsGrayPng)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    // With a folder after -o, each result takes its input's name with the extension .png, as the
    // two names in the loop show.
    const CliRun run = runCli({ "mask", kPhoto, test::fixturePath("photo_1024x768.jpg").string(),
        "-o", dir.path().string() });
    ASSERT_EQ(run.status, 0) << run.output;
    for (const auto& [name, size] : { std::pair { "coco_000000000370.png", cv::Size(480, 640) },
             std::pair { "photo_1024x768.png", cv::Size(1024, 768) } }) {
        // Adds the file name to any failure inside the loop, which would otherwise not tell which
        // of the two masks was wrong.
        SCOPED_TRACE(name);
        EXPECT_EQ(pngDepthAndColourType(dir / name), std::make_pair(8, 0)); // 8-bit gray
        const auto mask = engine::loadPicture(dir / name);
        ASSERT_TRUE(mask) << mask.error();
        EXPECT_EQ(mask->pixelSize(), size);
    }
    // The session's own mask (measured 0.737 there; the held broccoli counts as subject).
    const auto mask = engine::loadPicture(dir / "coco_000000000370.png");
    ASSERT_TRUE(mask);
    // Intersection over union is the shared area divided by the combined area, so a mask that is
    // too large lowers it just as one that is too small does.
    EXPECT_GT(test::intersectionOverUnion(mask->pixels(), referencePerson()), 0.70);
}

TEST(CliBlur, CleanEdgesSwitchTheBackgroundAndTheMaskAndAreOnUnlessTurnedOff)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    const std::string family = test::fixturePath("segmentation/coco_000000000790.jpg").string();
    const auto reference
        = engine::loadPicture(test::fixturePath("segmentation/coco_000000000790.png"));
    const auto photo = engine::loadPicture(family);
    ASSERT_TRUE(reference && photo);
    // Each command with the option on, off and not given; the outputs named after it.
    const auto run = [&](const std::string& command, const std::string& setting) {
        // The setting becomes part of the file name, so the six runs do not collide: blur with no
        // setting writes blur_unset.png, and mask with off writes mask_off.png.
        std::vector<std::string> args { command, family, "-o",
            (dir / (command + "_" + (setting.empty() ? "unset" : setting) + ".png")).string() };
        // The effect options go to blur alone, because mask refuses --effect as a usage error.
        if (command == "blur")
            args.insert(args.end(), { "--effect", "CIZoomBlur", "--intensity", "5" });
        // An empty setting leaves the option out altogether, which is how the default is
        // exercised.
        if (!setting.empty())
            args.insert(args.end(), { "--clean-edges", setting });
        const CliRun done = runCli(args);
        EXPECT_EQ(done.status, 0) << done.output;
    };
    for (const std::string command : { "blur", "mask" })
        for (const std::string setting : { "on", "off", "" })
            run(command, setting);

    // Measures an output against the original photo and the reference mask. An output that cannot
    // be loaded gives -1.0 in place of a ratio.
    const auto halo = [&](const std::string& file) {
        const auto out = engine::loadPicture(dir / file);
        return out ? test::haloRatio(photo->pixels(), out->pixels(), reference->pixels()) : -1.0;
    };
    EXPECT_LE(halo("blur_on.png"), 1.05);
    // Comparing the two runs with a margin of 0.1 shows that the option itself makes the
    // difference, and not just that the result with it on is good.
    EXPECT_GT(halo("blur_off.png"), halo("blur_on.png") + 0.1);
    // Equal bytes for the unset and the on run prove the default. This relies on two runs with the
    // same input and settings encoding to identical files.
    EXPECT_EQ(fileBytes(dir / "blur_unset.png"), fileBytes(dir / "blur_on.png"));
    EXPECT_EQ(fileBytes(dir / "mask_unset.png"), fileBytes(dir / "mask_on.png"));
    // Without this difference, the equality above would also hold if mask ignored the option.
    EXPECT_NE(fileBytes(dir / "mask_off.png"), fileBytes(dir / "mask_on.png"));

    // A value other than on or off is a usage error with status 2, unlike a photo that fails,
    // which gives status 1.
    const CliRun wrong
        = runCli({ "blur", family, "-o", (dir / "x.png").string(), "--clean-edges", "maybe" });
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--clean-edges takes on or off"), std::string::npos) << wrong.err;
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folderContents(const std::filesystem::path& dir)
{
    // The map orders files by name, so two folders compare equal whatever order the directory
    // iterator returns their entries in.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.emplace(entry.path().filename().string(), fileBytes(entry.path()));
    return files;
}

// The parameter is an argument list with the command first and its options after it; the test adds
// the inputs, the output folder and the job count.
class CliJobs : public ::testing::TestWithParam<std::vector<std::string>> { };

TEST_P(CliJobs, TwoAtOnceWriteTheSameFilesAndSayTheSameAsOneAtATime)
{
    ASSERT_TRUE(test::modelIsPresent());
    const test::TempDir dir;
    // A truncated JPEG among real ones: it fails, the others are written all the same.
    const auto truncated = dir / "truncated.jpg";
    std::vector<std::uint8_t> bytes = fileBytes(kPhoto);
    // Half of the file keeps the JPEG's beginning, so it is recognised as a JPEG and fails as a
    // damaged one, not as an unknown type.
    bytes.resize(bytes.size() / 2);
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the program opens it.
    std::ofstream(truncated, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::vector<std::string> inputs { kPhoto,
        test::fixturePath("orientation/orientation_6.jpg").string(), truncated.string(),
        test::fixturePath("photo_1024x768.jpg").string() };

    // Holds the one-job run at index 0 and the two-job run at index 1, as the checks below assume.
    std::vector<CliRun> runs;
    // The same text names the output folder and sets the job count, so the results of the two runs
    // stay apart.
    for (const std::string jobs : { "1", "2" }) {
        std::filesystem::create_directory(dir / jobs);
        std::vector<std::string> args = GetParam();
        // Inputs go directly after the command word. The first case becomes: blur, the four
        // inputs, --effect CIZoomBlur, -o with the folder, --jobs 1.
        args.insert(args.begin() + 1, inputs.begin(), inputs.end());
        for (const std::string& more :
            { std::string("-o"), (dir / jobs).string(), std::string("--jobs"), jobs })
            args.push_back(more);
        runs.push_back(runCli(args));
    }
    EXPECT_EQ(runs[0].status, 1) << runs[0].output;
    EXPECT_EQ(runs[1].status, runs[0].status);
    // Searching backwards from position 0 and finding a match at 0 means that the text starts with
    // this prefix, so the failure must be the first thing on stderr.
    EXPECT_EQ(runs[0].err.rfind(truncated.string() + ": truncated or damaged JPEG", 0), 0u)
        << runs[0].err;
    // Messages have to match in content and order, even though two jobs may finish their photos in
    // a different order.
    EXPECT_EQ(runs[1].output, runs[0].output);
    const auto one = folderContents(dir / "1");
    // Four inputs less the truncated one leave three files. A partial result for the failed photo
    // would raise the count.
    EXPECT_EQ(one.size(), inputs.size() - 1);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the files' bytes into the test
    // log.
    EXPECT_TRUE(folderContents(dir / "2") == one);
}

// The command word becomes the test's name. GoogleTest needs names within a suite to be unique, so
// a second case for the same command would need another naming rule.
INSTANTIATE_TEST_SUITE_P(CliBlur, CliJobs,
    ::testing::Values(std::vector<std::string> { "blur", "--effect", "CIZoomBlur" },
        std::vector<std::string> { "render", "--effect", "CIDiscBlur", "--intensity", "25" },
        std::vector<std::string> { "mask" }),
    [](const auto& tested) { return tested.param.front(); });

// One way for a model to be unusable. The path comes from a function because the temporary folder
// it may point into does not exist until the test runs.
struct ModelTrouble {
    std::string name;
    std::string command;
    std::function<std::string(const test::TempDir&)> model;
    std::string message;
};

// GoogleTest finds this overload by argument type and prints the case's name; without it the
// failure text would show the struct as raw bytes.
void PrintTo(const ModelTrouble& c, std::ostream* os)
{
    *os << c.name;
}

class CliBlurModel : public ::testing::TestWithParam<ModelTrouble> { };

TEST_P(CliBlurModel, FailsWithOneLineAndStatus1)
{
    // No check for the installed model is needed here, since each case names its own model file.
    const test::TempDir dir;
    std::vector<std::string> args { GetParam().command, kPhoto, "-o", (dir / "out.png").string(),
        "--model", GetParam().model(dir) };
    if (GetParam().command == "blur")
        args.insert(args.end(), kEffect.begin(), kEffect.end());
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 1) << run.output;
    // One newline across stdout and stderr together means one line in all, so a library's own
    // diagnostics leaking through would fail the test.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(CliBlur, CliBlurModel,
    ::testing::Values(
        ModelTrouble { "BlurMissingModel", "blur",
            [](const test::TempDir& d) { return (d / "none.onnx").string(); }, "no model file" },
        ModelTrouble { "MaskNotAModel", "mask", [](const test::TempDir&) { return kPhoto; },
            "not an ONNX model" }),
    [](const auto& tested) { return tested.param.name; });

TEST(CliBlur, SubjectOptionKeepsOnlyThePickedSubjectSharp)
{
    ASSERT_TRUE(test::modelIsPresent());
    const std::string two = test::fixturePath("segmentation/coco_000000000165.jpg").string();
    const test::TempDir dir;
    // Each call writes the same out.png, so --overwrite is needed: without it the second run would
    // be refused because the file exists.
    const auto blurWith = [&](const std::string& point) {
        std::vector<std::string> args { "blur", two, "-o", (dir / "out.png").string(),
            "--overwrite", "--subject", point };
        args.insert(args.end(), kEffect.begin(), kEffect.end());
        return runCli(args);
    };
    const auto photo = engine::loadPicture(two); // 640 x 536, a person on each side
    ASSERT_TRUE(photo);
    // The rectangles cover x from 20 to 200 and from 460 to 620, both with y from 200 to 450. The
    // picked point (530, 320) lies in the right one.
    const cv::Rect left(20, 200, 180, 250), right(460, 200, 160, 250);
    // Reads out.png afresh on each call, so it describes the latest run. Measurements of one run
    // must be taken before the next blurWith call.
    const auto changeIn = [&](cv::Rect region) {
        const auto out = engine::loadPicture(dir / "out.png");
        cv::Mat diff;
        cv::absdiff(out.value().pixels()(region), photo->pixels()(region), diff);
        return cv::mean(diff)[1];
    };

    const CliRun picked = blurWith("530,320");
    ASSERT_EQ(picked.status, 0) << picked.output;
    const double pickedRight = changeIn(right);
    EXPECT_LT(pickedRight, 4.0);
    // The person who was not picked must change clearly more than the picked one, so a run that
    // blurred neither would fail here.
    EXPECT_GT(changeIn(left), pickedRight + 4.0);

    // On empty background the automatic result stays, with a word why.
    const CliRun nothing = blurWith("630,20");
    ASSERT_EQ(nothing.status, 0) << nothing.output;
    EXPECT_NE(nothing.err.find("no subject at (630, 20)"), std::string::npos) << nothing.err;
    // With no subject at the point, both people stay sharp, as in the automatic result.
    EXPECT_LT(changeIn(left), 4.0);
    EXPECT_LT(changeIn(right), 4.0);

    // A single number is not a point, so the option is refused as a usage error.
    EXPECT_EQ(blurWith("530").status, 2);
}

TEST(CliBlur, HelpAndUsage)
{
    const CliRun help = runCli({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("blur IN... -o OUT [--effect NAME] [--intensity X] [--model FILE]"),
        std::string::npos);
    EXPECT_NE(help.output.find("mask IN... -o OUT [--model FILE]"), std::string::npos);

    const CliRun maskWithEffect
        = runCli({ "mask", kPhoto, "-o", "x.png", "--effect", "CIPixellate" });
    EXPECT_EQ(maskWithEffect.status, 2) << maskWithEffect.output;
    // CIBlur looks like the registered names but is not one of them, so it must be refused rather
    // than matched loosely.
    const CliRun unknownEffect = runCli({ "blur", kPhoto, "-o", "x.png", "--effect", "CIBlur" });
    EXPECT_EQ(unknownEffect.status, 2) << unknownEffect.output;
    EXPECT_NE(unknownEffect.output.find("unknown effect"), std::string::npos);
}

} // namespace
