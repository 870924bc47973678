// mistlens-cli as a user runs it: exit statuses, messages, and what is (not) written.
#include "cli/CliRun.h"
#include "engine/ImageFile.h"
#include "engine/PhotoMetadata.h"
#include "support/Fixtures.h"
#include "support/PhonePhoto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test::CliRun;
using test::runCli;

// Returns text rather than a path, ready to go into an argument list.
std::string fixture(const std::string& name)
{
    return test::fixturePath(name).string();
}

} // namespace

TEST(Cli, HelpAndEffects)
{
    const CliRun help = runCli({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("render"), std::string::npos);
    EXPECT_NE(help.output.find("--overwrite"), std::string::npos);

    EXPECT_NE(help.output.find("intensity X (0-50)"), std::string::npos);
    // The newline after the name pins where the help text breaks its line, not just that the
    // effect is mentioned.
    EXPECT_NE(help.output.find("(CIGaussianBlur\n"), std::string::npos);

    const CliRun effects = runCli({ "effects" });
    EXPECT_EQ(effects.status, 0);
    // The names start their lines, in strip order; each input follows on an indented line.
    std::vector<std::string> names;
    // Input lines are indented, so a line that does not begin with a space is an effect's name.
    // Both the set of effects and their order are fixed by the comparison below.
    std::istringstream lines(effects.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ' ')
            names.push_back(line);
    EXPECT_EQ(names,
        (std::vector<std::string> { "CIGaussianBlur", "CICMYKHalftone", "CIHexagonalPixellate",
            "CICrystallize", "CIMotionBlur", "CIZoomBlur", "CIPixellate", "CIPointillize",
            "CIBoxBlur", "CIDiscBlur", "CIBokehBlur", "CIDotScreen" }));
    // The newline and indent tie inputRadius to CIGaussianBlur as its first input; searching for
    // the input's name alone could match another effect.
    EXPECT_NE(effects.output.find("CIGaussianBlur\n  inputRadius: "), std::string::npos)
        << effects.output;
    // Running on into the next effect's name shows that this description closes the CIGaussianBlur
    // entry.
    EXPECT_NE(effects.output.find("; default 10, at least 0; the intensity\nCICMYKHalftone\n"),
        std::string::npos);
    EXPECT_NE(effects.output.find("  inputSoftness: "), std::string::npos);
    EXPECT_NE(effects.output.find("; default 1, 0 to 10; the editor sets 1\nCIDotScreen\n"),
        std::string::npos);
}

TEST(Cli, NormalizeBakesTheOrientationInAndCapsTheSize)
{
    test::TempDir dir;
    const CliRun run = runCli(
        { "normalize", fixture("orientation/orientation_8.jpg"), "-o", (dir / "up.png").string() });
    ASSERT_EQ(run.status, 0) << run.output;
    const auto out = engine::loadPicture(dir / "up.png");
    ASSERT_TRUE(out);
    // Orientation 8 is stored on its side, so a width of 180 and a height of 120 show that the
    // turn went into the pixels.
    EXPECT_EQ(out->pixelSize(), cv::Size(180, 120));
    const auto reference = engine::loadPicture(fixture("orientation/orientation_1.jpg"));
    // The two fixtures are separate lossy JPEGs, so they are compared by mean difference and not
    // byte by byte. A picture turned the wrong way could have the right size and still differ
    // here.
    EXPECT_LT(test::meanDifference(out->pixels(), reference->pixels()), 15.0);
}

TEST(Cli, RenderWritesTheEffectAtTheNormalisedSize)
{
    test::TempDir dir;
    const CliRun run = runCli({ "render", fixture("photo_1024x768.jpg"), "-o",
        (dir / "out.jpg").string(), "--effect", "CIBoxBlur", "--intensity", "25" });
    ASSERT_EQ(run.status, 0) << run.output;
    const auto out = engine::loadPicture(dir / "out.jpg");
    ASSERT_TRUE(out);
    // The photo is already 1024 wide, so normalising leaves its size alone.
    EXPECT_EQ(out->pixelSize(), cv::Size(1024, 768));
    // A clear difference from the input shows that the effect was applied and the photo not merely
    // copied.
    EXPECT_GT(test::meanDifference(out->pixels(), test::photo1024x768().pixels()), 3.0);
}

TEST(Cli, RenderAtFullResolutionWritesEachPhotoUprightAtItsSizeWithItsOwnMetadata)
{
    test::TempDir dir;
    // Several inputs need an output folder that exists already; a missing one is refused as a
    // usage error.
    fs::create_directory(dir / "out");
    const std::string phone = test::phonePhoto().string();
    const CliRun run
        = runCli({ "render", phone, fixture("photo_1024x768.jpg"), "-o", (dir / "out").string(),
            "--effect", "CIPixellate", "--intensity", "10", "--full-resolution" });
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");

    // The result keeps its input's file name inside the output folder.
    const auto upright = engine::loadPicture(dir / "out" / "iphone4s_orientation_6.jpg");
    ASSERT_TRUE(upright) << upright.error();
    EXPECT_EQ(upright->pixelSize(), cv::Size(1020, 1360));
    // The pixels are already upright, so the stored orientation must say so too; otherwise a
    // viewer would turn the picture a second time.
    EXPECT_EQ(upright->orientation(), engine::Orientation::up);
    test::expectPhonePhotoMetadataFor(
        engine::PhotoMetadata::read(dir / "out" / "iphone4s_orientation_6.jpg"), { 1020, 1360 });
    // The next photo has no metadata, and gets none of the one before.
    EXPECT_TRUE(engine::PhotoMetadata::read(dir / "out" / "photo_1024x768.jpg").empty());

    // Without the flag: the normalised size, as before.
    const CliRun working = runCli({ "render", phone, "-o", (dir / "working.jpg").string(),
        "--effect", "CIPixellate", "--intensity", "10" });
    ASSERT_EQ(working.status, 0) << working.output;
    const auto normalised = engine::loadPicture(dir / "working.jpg");
    ASSERT_TRUE(normalised) << normalised.error();
    // The longer side goes from 1360 to 1024, and 1020 * 1024 / 1360 = 768.
    EXPECT_EQ(normalised->pixelSize(), cv::Size(768, 1024));
}

TEST(Cli, SeveralInputsGoIntoTheFolderAndOneFailureFailsTheRunWithoutStoppingIt)
{
    test::TempDir dir;
    fs::create_directory(dir / "out");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // run. The .jpg name shows that content, not extension, decides what counts as a photo.
    std::ofstream(dir / "notes.jpg") << "not a photo";
    // The bad file stands between two good ones, so the second good output proves that the run
    // went on after the failure.
    const CliRun run = runCli({ "render", fixture("orientation/orientation_1.jpg"),
        (dir / "notes.jpg").string(), fixture("formats/gray16.png"), "-o", (dir / "out").string(),
        "--effect", "CIGaussianBlur", "--intensity", "5" });
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "orientation_1.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out" / "gray16.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "notes.jpg"));
    EXPECT_NE(run.output.find("notes.jpg: not an image"), std::string::npos) << run.output;
}

// A progress line for several inputs on a terminal only; a failure is still its own line there.
TEST(Cli, ProgressIsDrawnOnATerminalForSeveralInputsUnlessQuiet)
{
    test::TempDir dir;
    std::ofstream(dir / "notes.jpg") << "not a photo";
    // Builds one command line from its parts: normalize, the inputs, -o with the folder, then the
    // options. The inputs are taken by value because the vector is turned into that argument list.
    const auto normalise = [&](std::vector<std::string> inputs, const std::string& folder,
                               std::vector<std::string> options, test::Stderr stderrTo) {
        // Each run writes to a new folder; a shared one would hold the earlier outputs and the
        // next run would be refused.
        fs::create_directory(dir / folder);
        inputs.insert(inputs.end(), { "-o", (dir / folder).string() });
        inputs.insert(inputs.end(), options.begin(), options.end());
        // Inserted last but at the front, since the command has to be the first argument.
        inputs.insert(inputs.begin(), "normalize");
        return runCli(inputs, stderrTo);
    };
    const std::vector<std::string> three { fixture("orientation/orientation_1.jpg"),
        (dir / "notes.jpg").string(), fixture("formats/gray16.png") };

    const CliRun terminal = normalise(three, "a", {}, test::Stderr::terminal);
    EXPECT_EQ(terminal.status, 1);
    // The count reaches three although one photo fails, so failures count as finished work.
    EXPECT_NE(terminal.err.find("] 3/3"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("photos/s"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("notes.jpg: not an image"), std::string::npos) << terminal.err;

    // Each run takes away one condition for the progress line: b has no terminal, c asks for
    // quiet, and d has a single input.
    for (const CliRun& run : { normalise(three, "b", {}, test::Stderr::pipe),
             normalise(three, "c", { "--quiet" }, test::Stderr::terminal),
             normalise({ three.front() }, "d", {}, test::Stderr::terminal) }) {
        EXPECT_EQ(run.err.find("/3"), std::string::npos) << run.err;
        // The single-input run would show 1/1 rather than a count of three, so it needs its own
        // search.
        EXPECT_EQ(run.err.find("] 1/1"), std::string::npos) << run.err;
    }
}

TEST(Cli, VersionNamesTheModelsInUse)
{
    const CliRun version = runCli({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mistlens-cli ", 0), 0u) << version.out;
    // The model path is a compile-time string literal, joined to the prefix by the compiler. The
    // program must report this same path when no --model is given.
    EXPECT_NE(version.out.find("model: " MISTLENS_MODEL_PATH), std::string::npos) << version.out;
    // The detector lies beside the segmentation model.
    const std::string detector
        = (fs::path(MISTLENS_MODEL_PATH).parent_path() / "NanoDet.onnx").string();
    EXPECT_NE(version.out.find("detector: " + detector + "\n"), std::string::npos) << version.out;
}

TEST(Cli, AFailedInputLeavesAnExistingOutputUntouched)
{
    test::TempDir dir;
    // Arbitrary text stands in for an earlier result, so any rewrite, even an empty one, would
    // show.
    std::ofstream(dir / "out.png") << "precious";
    std::ofstream(dir / "empty.jpg");
    // With --overwrite the existing file is no reason to refuse. The run gets as far as the empty
    // input and fails with status 1, and the old output has to survive that.
    const CliRun run = runCli({ "normalize", (dir / "empty.jpg").string(), "-o",
        (dir / "out.png").string(), "--overwrite" });
    EXPECT_EQ(run.status, 1);
    std::ifstream in(dir / "out.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// A command line that must be refused. The argument PHOTO is a placeholder which the test replaces
// with a real photo's path, so the refusal cannot come from a missing input.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CliUsage : public ::testing::TestWithParam<UsageCase> { };

TEST_P(CliUsage, IsRefusedWithOneClearLineAndStatus2)
{
    // Copied because the parameter is constant and the placeholders are replaced in place.
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "PHOTO")
            a = fixture("photo_1024x768.jpg");
    const CliRun run = runCli(args);
    // Status 2 marks a command that was refused as given, whereas 1 means that the work started
    // and a photo or model failed.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

// The less obvious cases: -3 must be read as the intensity's value and not as an option, and nan
// must be refused although common number parsers accept it.
INSTANTIATE_TEST_SUITE_P(Cli, CliUsage,
    ::testing::Values(UsageCase { "NoCommand", {}, "Usage" },
        UsageCase { "UnknownCommand", { "sharpen" }, "unknown command" },
        UsageCase { "UnknownEffect",
            { "render", "PHOTO", "-o", "x.png", "--effect", "CIBlur", "--intensity", "5" },
            "unknown effect" },
        UsageCase { "NegativeIntensity",
            { "render", "PHOTO", "-o", "x.png", "--effect", "CIBoxBlur", "--intensity", "-3" },
            "at least 0" },
        UsageCase { "TextIntensity",
            { "render", "PHOTO", "-o", "x.png", "--effect", "CIBoxBlur", "--intensity", "lots" },
            "takes a number" },
        UsageCase { "NaNIntensity",
            { "render", "PHOTO", "-o", "x.png", "--effect", "CIBoxBlur", "--intensity", "nan" },
            "takes a number" },
        UsageCase {
            "NoJobs", { "normalize", "PHOTO", "-o", "x.png", "--jobs", "0" }, "at least 1" },
        UsageCase {
            "TextJobs", { "normalize", "PHOTO", "-o", "x.png", "--jobs", "all" }, "at least 1" },
        UsageCase { "MissingOutput", { "normalize", "PHOTO" }, "no output" },
        UsageCase { "SeveralInputsIntoAFile", { "normalize", "PHOTO", "PHOTO", "-o", "x.png" },
            "existing folder" },
        UsageCase { "NormalizeFullResolution",
            { "normalize", "PHOTO", "-o", "x.png", "--full-resolution" },
            "takes no --full-resolution" },
        UsageCase { "MaskFullResolution", { "mask", "PHOTO", "-o", "x.png", "--full-resolution" },
            "takes no --full-resolution" }),
    [](const auto& p) { return std::string(p.param.name); });

// A folder's starting state, a command run on it and the files it may change. For a refusal the
// written list is empty, so the folder must stay exactly as it was.
struct OutputCase {
    const char* name;
    std::vector<std::string> files; // made before the run: photos, and folders ending in "/"
    std::vector<std::string> args; // "%NAME" is NAME in the run's folder; "%" the folder itself
    int status;
    const char* message; // in what the run says, for a refusal
    std::vector<std::string> written; // the files the run makes or replaces
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliOutputs : public ::testing::TestWithParam<OutputCase> { };

// Every file under `folder` and its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder)
{
    // Keys are paths relative to the folder, so equal names in different subfolders stay distinct.
    // Folders themselves are left out, and a new empty one would go unnoticed.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            contents[fs::relative(entry.path(), folder).string()]
                = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return contents;
}

// Outputs are checked before any work: a refused run changes nothing, and a run only writes
// the files it names, replacing one only with --overwrite.
TEST_P(CliOutputs, AreCheckedBeforeAnyWorkAndReplaceOnlyWithOverwrite)
{
    const OutputCase& c = GetParam();
    test::TempDir dir;
    for (const std::string& file : c.files) {
        // For x/p.jpg the parent is x; for a name ending in a slash, such as out/, it is out
        // itself. One call thus prepares both kinds of entry.
        fs::create_directories((dir / file).parent_path());
        // Each file is a copy of the same JPEG whatever its extension, so an out.png made here
        // holds JPEG bytes and changes visibly once a real result replaces it.
        if (file.back() != '/')
            fs::copy_file(fixture("orientation/orientation_1.jpg"), dir / file);
    }
    std::vector<std::string> args = c.args;
    // The percent sign is replaced by the run's folder: %a.jpg becomes a.jpg inside it. Joining
    // does not simplify the path, so %sub/../a.jpg reaches the program as a different spelling of
    // the same file.
    for (std::string& a : args)
        if (a.front() == '%')
            a = (dir.path() / a.substr(1)).string();
    // Taken after the files are made and before the run, so any later difference is the program's
    // doing.
    const auto before = contentsOf(dir.path());

    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, c.status) << run.output;
    // Successful cases have an empty message, which is found in any text, so the check has effect
    // for refusals alone.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    auto after = contentsOf(dir.path());
    for (const std::string& name : c.written) {
        // Asserted first, because looking up a missing name with [] below would insert an empty
        // entry.
        ASSERT_TRUE(after.count(name)) << name << " was not written";
        // A replaced file must differ from its old bytes, and a new one must not be empty.
        EXPECT_NE(after[name], before.count(name) ? before.at(name) : "")
            << name << " is unchanged";
        EXPECT_TRUE(engine::loadPicture(dir / name)) << name;
        // Removing the expected files leaves in after just those that the run was not to touch.
        after.erase(name);
    }
    auto untouched = before;
    for (const std::string& name : c.written)
        untouched.erase(name);
    // Compares names and bytes together, so a changed photo, a deleted file and a leftover
    // temporary file all fail here.
    EXPECT_EQ(after, untouched) << "files changed that the run was not to write";
}

// 236 + 4 = 240 characters, within the 255-byte limit of common Linux file systems. Just 15 are
// left, so a temporary name made by adding a longer suffix to this one could not be created.
const std::string kLongName = std::string(236, 'n') + ".png";

// Name clashes are judged on the final output paths: an input folder given as output leads back to
// a.jpg itself, and masking a.jpg there leads to a.png. The cases with a missing model expect the
// output message, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(Cli, CliOutputs,
    ::testing::Values(
        OutputCase { "OutputIsTheInput", { "a.jpg" }, { "normalize", "%a.jpg", "-o", "%a.jpg" }, 2,
            "a.jpg would replace the input", {} },
        OutputCase { "OutputFolderHoldsTheInput", { "a.jpg" }, { "normalize", "%a.jpg", "-o", "%" },
            2, "would replace the input", {} },
        OutputCase { "OutputIsTheInputByAnotherPath", { "a.jpg", "sub/" },
            { "normalize", "%a.jpg", "-o", "%sub/../a.jpg" }, 2, "would replace the input", {} },
        OutputCase { "TwoInputsOfOneName", { "x/p.jpg", "y/p.jpg", "out/" },
            { "normalize", "%x/p.jpg", "%y/p.jpg", "-o", "%out" }, 2, "would both be written to",
            {} },
        OutputCase { "ThreeTypesOfOneName", { "photo.webp", "photo.tiff", "photo.png", "out/" },
            { "render", "%photo.webp", "%photo.tiff", "%photo.png", "-o", "%out", "--effect",
                "CIBoxBlur", "--intensity", "5" },
            2, "would both be written to", {} },
        OutputCase { "OutputExists", { "a.jpg", "out.png" },
            { "normalize", "%a.jpg", "-o", "%out.png" }, 2,
            "out.png exists already; give --overwrite", {} },
        OutputCase { "UnsupportedOutputType", { "a.jpg" },
            { "normalize", "%a.jpg", "-o", "%out.gif" }, 2, "the type \".gif\" is not supported",
            {} },
        OutputCase { "InputIsAFolder", { "photos/a.jpg", "out/" },
            { "blur", "%photos", "-o", "%out" }, 2, "photos is a folder: name the photos in it",
            {} },
        OutputCase { "MissingOutputFolder", { "a.jpg" },
            { "normalize", "%a.jpg", "-o", "%nowhere/out.png" }, 2, "nowhere/out.png: the folder",
            {} },
        // The model is not loaded, nor found missing, before the outputs are checked.
        OutputCase { "BlurChecksBeforeTheModel", { "a.jpg" },
            { "blur", "%a.jpg", "-o", "%a.jpg", "--model", "%missing.onnx" }, 2,
            "would replace the input", {} },
        OutputCase { "MaskChecksBeforeTheModel", { "a.jpg", "a.png" },
            { "mask", "%a.jpg", "-o", "%", "--model", "%missing.onnx" }, 2, "a.png exists already",
            {} },
        OutputCase { "OverwriteReplacesAnOutput", { "a.jpg", "out.png" },
            { "normalize", "%a.jpg", "-o", "%out.png", "--overwrite" }, 0, "", { "out.png" } },
        OutputCase { "OverwriteReplacesTheInput", { "a.jpg" },
            { "normalize", "%a.jpg", "-o", "%a.jpg", "--overwrite" }, 0, "", { "a.jpg" } },
        OutputCase { "LongOutputName", { "a.jpg" },
            { "normalize", "%a.jpg", "-o", "%" + kLongName }, 0, "", { kLongName } }),
    [](const auto& p) { return std::string(p.param.name); });
