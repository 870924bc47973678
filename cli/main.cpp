// mistlens-cli: the engine from the command line.
#include "cli/Batch.h"
#include "cli/FullResolution.h"
#include "cli/Progress.h"
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/codecs/Encoders.h"
#include "engine/coreml/DeepLabV3.h"
#include "engine/subject/NanoDet.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/core/utils/logger.hpp>

#include <any>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A number as the effect listing and the usage text write it: 0.7, 10, 1e+06.
std::string numberText(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string usage()
{
    const std::string intensityRange
        = numberText(engine::kIntensity.minimum) + "-" + numberText(engine::kIntensity.maximum);
    return R"(Usage: mistlens-cli COMMAND [ARGS]

Commands:
  effects                          print the twelve effects in strip order, each with its inputs
  normalize IN... -o OUT           bake the orientation in and cap the picture at 1024 pixels
  render IN... -o OUT --effect NAME --intensity X
                                   render the whole picture with an effect at intensity X ()"
        + intensityRange + R"()
  blur IN... -o OUT [--effect NAME] [--intensity X] [--model FILE] [--subject X,Y]
       [--clean-edges on|off]
                                   the automatic blur: find the subject with the segmentation
                                   model and render the rest with the effect ()"
        + std::string(engine::kDefaultEffectName) + R"(
                                   and )"
        + numberText(engine::kIntensity.initial)
        + R"( unless given); a .jpg OUT gets the editor's JPEG as it is
  mask IN... -o OUT [--model FILE] [--clean-edges on|off]
                                   write the subject mask the automatic blur uses: 8-bit gray,
                                   white subject, black background, at the normalised picture's
                                   size (into a folder as NAME.png)

OUT is a file (.png or .jpg) for one input, or a folder for several; each input is then
written into it under its own name. Nothing is replaced unless --overwrite is given: an output
that exists already, is one of the inputs, or is the output of two inputs is refused before
any work. Exit status: 0 all succeeded, 1 an input failed, 2 usage.
Options:
  --model FILE                     the ONNX segmentation model to use instead of the bundled one
  --overwrite                      replace existing outputs, the inputs themselves included
  --subject X,Y                    blur: the subject is the one under pixel X,Y of the upright
                                   photo (as a double-click in the editor picks it)
  --full-resolution                render and blur: write the result at the photo's full size,
                                   upright, with the photo's metadata (JPEG quality 95)
  --jobs N                         work on N inputs at once (default: one per core); the
                                   outputs and messages are the same whatever N
  --clean-edges on|off             blur and mask: on (the default), the mask follows the
                                   photo's edges and the background is rendered from background
                                   pixels alone, so no glow of the subject spreads around it;
                                   off, the whole picture is rendered behind the subject
  -h, --help                       show this text
  --quiet                          no progress line (drawn on a terminal for several inputs)
  --version                        print the version, the segmentation model and the object
                                   detector in use
)";
}

struct UsageError {
    std::string message;
};

struct Arguments {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    std::optional<std::string> effect;
    std::optional<float> intensity;
    std::optional<fs::path> model;
    std::optional<cv::Point2f> subject;
    bool overwrite = false;
    bool fullResolution = false;
    bool quiet = false;
    unsigned jobs = cli::defaultJobs();
    std::optional<bool> cleanEdges;
};

float parseIntensity(const std::string& text)
{
    float value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        throw UsageError { "--intensity takes a number, not \"" + text + "\"" };
    if (value < engine::kIntensity.minimum)
        throw UsageError { "--intensity must be at least " + numberText(engine::kIntensity.minimum)
            + " (got " + text + ")" };
    return value;
}

bool parseOnOff(const std::string& option, const std::string& text)
{
    if (text == "on" || text == "off")
        return text == "on";
    throw UsageError { option + " takes on or off, not \"" + text + "\"" };
}

// The session's preferences as the options set them.
void applyEdgeOption(platform::Preferences& preferences, const Arguments& args)
{
    if (args.cleanEdges)
        preferences.setBool(*args.cleanEdges, platform::keys::kCleanEdges);
}

unsigned parseJobs(const std::string& text)
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value == 0)
        throw UsageError { "--jobs takes a whole number of at least 1, not \"" + text + "\"" };
    return value;
}

cv::Point2f parseSubject(const std::string& text)
{
    float x = 0, y = 0;
    const auto comma = text.find(',');
    const char* end = text.data() + text.size();
    const auto first = std::from_chars(text.data(), text.data() + std::min(comma, text.size()), x);
    const auto second = comma == std::string::npos
        ? std::from_chars_result { text.data(), std::errc::invalid_argument }
        : std::from_chars(text.data() + comma + 1, end, y);
    if (first.ec != std::errc() || second.ec != std::errc() || second.ptr != end
        || first.ptr != text.data() + comma || x < 0 || y < 0)
        throw UsageError { "--subject takes X,Y in pixels, not \"" + text + "\"" };
    return { x, y };
}

Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError { a + " needs a value" };
            return args[++i];
        };
        if (a == "-o" || a == "--output")
            parsed.output = next();
        else if (a == "--effect")
            parsed.effect = next();
        else if (a == "--intensity")
            parsed.intensity = parseIntensity(next());
        else if (a == "--model")
            parsed.model = next();
        else if (a == "--subject")
            parsed.subject = parseSubject(next());
        else if (a == "--overwrite")
            parsed.overwrite = true;
        else if (a == "--full-resolution")
            parsed.fullResolution = true;
        else if (a == "--quiet")
            parsed.quiet = true;
        else if (a == "--jobs")
            parsed.jobs = parseJobs(next());
        else if (a == "--clean-edges")
            parsed.cleanEdges = parseOnOff(a, next());
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError { "unknown option " + a };
        else
            parsed.inputs.emplace_back(a);
    }
    if (parsed.inputs.empty())
        throw UsageError { "no input file given" };
    if (!parsed.output)
        throw UsageError { "no output given (-o OUT)" };
    return parsed;
}

// One input and where its result goes.
struct Job {
    fs::path input;
    fs::path output;
};

// The output itself, or the same name inside the output folder: there with `folderExtension`
// when one is given, else with the input's own type when it is one that can be written.
fs::path outputFor(
    const fs::path& output, bool intoFolder, const fs::path& input, const char* folderExtension)
{
    if (!intoFolder)
        return output;
    fs::path name = input.filename();
    if (folderExtension)
        name.replace_extension(folderExtension);
    else if (!engine::pictureTypeFor(name))
        name.replace_extension(".png");
    return output / name;
}

// The path with links and "." and ".." resolved, as far as it exists: two paths that name one
// file give the same.
fs::path resolved(const fs::path& path)
{
    std::error_code ec;
    fs::path where = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path, ec) : where;
}

// Refuses an output whose type or folder makes it impossible to write.
void checkWritable(const fs::path& output)
{
    if (!engine::pictureTypeFor(output))
        throw UsageError { "cannot write " + output.string() + ": the type \""
            + output.extension().string() + "\" is not supported (use .png or .jpg)" };
    std::error_code ec;
    const fs::path folder = output.has_parent_path() ? output.parent_path() : ".";
    if (!fs::is_directory(folder, ec))
        throw UsageError { "cannot write " + output.string() + ": the folder " + folder.string()
            + " does not exist" };
}

// Refuses, without --overwrite, an output that is one of the inputs, that another input's
// result takes already, or that exists.
void checkNothingReplaced(const std::vector<Job>& jobs)
{
    const std::string allow = "; give --overwrite to allow it";
    std::map<fs::path, const Job*> inputs, outputs;
    for (const Job& job : jobs)
        inputs.emplace(resolved(job.input), &job);
    for (const Job& job : jobs) {
        const fs::path where = resolved(job.output);
        const std::string out = job.output.string();
        if (const auto input = inputs.find(where); input != inputs.end())
            throw UsageError { out + " would replace the input " + input->second->input.string()
                + allow };
        if (const auto [other, fresh] = outputs.emplace(where, &job); !fresh)
            throw UsageError { other->second->input.string() + " and " + job.input.string()
                + " would both be written to " + out + allow };
        std::error_code ec;
        if (fs::exists(job.output, ec))
            throw UsageError { out + " exists already" + allow };
    }
}

// Where each input's result goes, all checked before any work starts.
std::vector<Job> planJobs(const Arguments& args, const char* folderExtension = nullptr)
{
    std::error_code ec;
    const bool intoFolder = fs::is_directory(*args.output, ec);
    if (args.inputs.size() > 1 && !intoFolder)
        throw UsageError { "with several inputs, -o must name an existing folder" };
    std::vector<Job> jobs;
    for (const fs::path& input : args.inputs) {
        if (fs::is_directory(input, ec))
            throw UsageError { input.string() + " is a folder: name the photos in it, e.g. "
                + (input / "*.jpg").string() };
        jobs.push_back({ input, outputFor(*args.output, intoFolder, input, folderExtension) });
    }
    for (const Job& job : jobs)
        checkWritable(job.output);
    if (!args.overwrite)
        checkNothingReplaced(jobs);
    return jobs;
}

// A line the engine logged while this thread worked on its input.
struct LogLine {
    platform::LogTag tag;
    std::string text;
};

// The engine's log lines of the input this thread works on. Every step of an input runs on the
// thread that took it (its session's dispatcher has no threads of its own), so the lines are
// that input's, said with its failure in input order whatever the number of jobs.
std::vector<LogLine>& inputLog()
{
    thread_local std::vector<LogLine> lines;
    return lines;
}

// The engine reports why a request ended without a result only in its log: the last line
// becomes the one-line reason, in place of the lines.
std::string because(const std::string& otherwise)
{
    std::vector<LogLine>& lines = inputLog();
    const std::string reason = lines.empty() ? otherwise : lines.back().text;
    lines.clear();
    return reason;
}

using Done = engine::Result<void>;

// What a command does with one loaded input: its result written to the job's output, or the
// reason it was not. Called on the thread that took the input; it keeps nothing for the next.
using InputTask = std::function<Done(const Job&, const engine::Picture& photo)>;

// A write's failure names the output.
Done written(const Job& job, const Done& write)
{
    return write ? write : Done::failure(job.output.string() + ": " + write.error());
}

// One input from start to end: its log lines, then a line naming it when it failed.
cli::Outcome processInput(const Job& job, int decodeAtLeast, const InputTask& task)
{
    inputLog().clear();
    const Done done = [&] {
        try {
            const auto loaded = engine::loadPicture(job.input, decodeAtLeast);
            return loaded ? task(job, loaded.value()) : Done::failure(loaded.error());
        } catch (const std::exception& e) {
            return Done::failure(e.what());
        }
    }();
    cli::Outcome outcome;
    for (const LogLine& line : inputLog())
        outcome.lines.push_back("[" + std::string(platform::tagName(line.tag)) + "] " + line.text);
    inputLog().clear();
    if (!done) {
        outcome.lines.push_back(job.input.string() + ": " + done.error());
        outcome.failed = true;
    }
    return outcome;
}

// Runs `task` on every input, --jobs of them at once, and says each input's failure (one line
// naming the file and the reason) on stderr in input order. A terminal also gets a progress
// line unless --quiet.
int forEachInput(const std::vector<Job>& jobs, const Arguments& args, const InputTask& task)
{
    // Work on the working picture needs no more pixels than its capped size: a JPEG is decoded
    // at the largest reduction that keeps it. The full resolution needs every pixel.
    const int decodeAtLeast = args.fullResolution ? 0 : engine::kMaxWorkingSide;
    const platform::ScopedLogSink sink([](platform::LogTag tag, std::string_view text) {
        inputLog().push_back({ tag, std::string(text) });
    });
    int status = kExitOk;
    cli::Progress progress(static_cast<int>(jobs.size()), !args.quiet);
    cli::runBatch(
        jobs.size(), args.jobs,
        [&](std::size_t i) { return processInput(jobs[i], decodeAtLeast, task); },
        [&](const cli::Outcome& outcome) {
            for (const std::string& line : outcome.lines)
                progress.say(line);
            if (outcome.failed)
                status = kExitFailed;
            progress.step();
        });
    return status;
}

// An output replaces a file only with --overwrite.
engine::Replace replacing(const Arguments& args)
{
    return args.overwrite ? engine::Replace::allowed : engine::Replace::never;
}

// The session's edit rendered on the photo at its full size, written with the photo's metadata.
Done writeFullResolution(
    const Job& job, engine::EditorManager& session, const engine::Picture& photo)
{
    cli::FullResolutionOutput full;
    const auto rendered = full.render(session, photo, job.input);
    if (!rendered)
        return Done::failure(rendered.error());
    return written(job, full.write(job.output, rendered.value()));
}

std::string valueText(const engine::filters::FilterValue& value)
{
    if (const auto* v = std::get_if<engine::filters::Vec2>(&value))
        return "(" + numberText(v->x) + ", " + numberText(v->y) + ")";
    if (const auto n = engine::filters::numberValue(value))
        return numberText(*n);
    return "none";
}

std::string rangeText(const engine::filters::InputSpec& input)
{
    const bool low = std::isfinite(input.minimum), high = std::isfinite(input.maximum);
    if (low && high)
        return numberText(input.minimum) + " to " + numberText(input.maximum);
    if (low)
        return "at least " + numberText(input.minimum);
    if (high)
        return "at most " + numberText(input.maximum);
    return "any";
}

// What the session gives an input, when it gives it anything.
std::string sessionText(const engine::EffectSpec& spec, std::string_view key)
{
    if (key == spec.intensityKey)
        return "; the intensity";
    for (const engine::SessionInput& input : spec.session)
        if (input.key == key)
            return input.source == engine::SessionValue::Fixed
                ? "; the editor sets " + valueText(input.fixed)
                : "; the editor sets it";
    return "";
}

// Each effect's name on a line of its own, then one indented line per input.
int commandEffects()
{
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    for (const engine::EffectSpec& spec : engine::effectSpecs()) {
        std::cout << spec.name << "\n";
        for (const engine::filters::InputSpec& input : spec.inputs)
            std::cout << "  " << input.key << ": " << input.meaning << "; default "
                      << valueText(input.defaultValue) << ", " << rangeText(input)
                      << sessionText(spec, input.key) << "\n";
        if (!registry.definition(spec.name))
            std::cerr << spec.name << ": not available in this build\n";
    }
    return kExitOk;
}

int commandNormalize(const Arguments& args)
{
    if (args.fullResolution)
        throw UsageError { "normalize takes no --full-resolution" };
    const auto jobs = planJobs(args);
    return forEachInput(jobs, args, [&args](const Job& job, const engine::Picture& photo) {
        return written(
            job, engine::writePicture(job.output, engine::workingPicture(photo), replacing(args)));
    });
}

void requireEffect(const std::string& effect)
{
    if (!engine::isEffectName(effect))
        throw UsageError { "unknown effect \"" + effect + "\" (see mistlens-cli effects)" };
    if (!engine::filters::FilterRegistry::builtIn().definition(effect))
        throw UsageError { "effect " + effect + " is not available in this build" };
}

// How long one picture may take to segment and composite before it counts as failed.
constexpr std::chrono::seconds kAutomaticBlurTimeout { 120 };

void chooseModel(platform::Preferences& preferences, const Arguments& args)
{
    if (args.model)
        preferences.setObject(args.model->string(), platform::keys::kSegmentationModelPath);
}

// The services of one input's session. Its main queue and its global jobs are served by the
// thread that works on the input, so inputs running at once share nothing but the model.
struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher { 0 };
    engine::EditorManager session { { preferences, notifications, dispatcher } };

    explicit Session(const Arguments& args)
    {
        chooseModel(preferences, args);
        applyEdgeOption(preferences, args);
    }

    void useEffect(const std::string& effect, float intensity)
    {
        preferences.setFloat(intensity, platform::keys::kBlurIntensity);
        session.setFilterWithFtlName(effect);
    }

    // Serves the queues until the session's requests have nothing left in flight: an automatic
    // request may composite twice, first with the person model's subject, then with the
    // detector's. Whether it ended in time shows in what the caller looks at.
    void settle()
    {
        (void)dispatcher.runUntil(
            [&] { return session.segmentationsInFlight() == 0; }, kAutomaticBlurTimeout);
    }
};

int commandRender(const Arguments& args)
{
    if (!args.effect)
        throw UsageError { "render needs --effect NAME (see mistlens-cli effects)" };
    if (!args.intensity)
        throw UsageError { "render needs --intensity X" };
    requireEffect(*args.effect);
    const auto jobs = planJobs(args);
    return forEachInput(jobs, args, [&args](const Job& job, const engine::Picture& photo) {
        Session s(args);
        s.useEffect(*args.effect, *args.intensity);
        const engine::Picture picture = engine::workingPicture(photo);
        s.session.setImageWithImage(picture);
        if (args.fullResolution)
            return writeFullResolution(job, s.session, photo);
        const auto rendered = s.session.renderSessionPicture(picture);
        if (!rendered)
            return Done::failure(rendered.error());
        return written(job, engine::writePicture(job.output, rendered.value(), replacing(args)));
    });
}

// The model is loaded for every picture; trying it once first turns a bad model into one
// message instead of one per input.
bool modelLoads(const Arguments& args)
{
    platform::InMemoryPreferences preferences;
    chooseModel(preferences, args);
    const auto model
        = engine::coreml::DeepLabV3::loadKept(engine::coreml::DeepLabV3::modelURL(preferences));
    if (!model)
        std::cerr << "mistlens-cli: cannot use the segmentation model: " << model.error() << "\n";
    return static_cast<bool>(model);
}

// The automatic blur of one input, written: at full resolution, or as the editor's composite (a
// JPEG output gets the bytes the editor hands on, encoded once).
// The subject under `point` (pixels of `photo` upright) made the subject of `picture`, its
// working copy in the session: `composite` becomes the new result, or stays when no subject is
// there (the engine's log line, said with this input's lines, tells so).
void pickSubject(Session& s, std::optional<engine::FinalImage>& composite, cv::Point2f point,
    const engine::Picture& photo, const engine::Picture& picture)
{
    const double toSession = static_cast<double>(picture.pixelSize().width)
        / std::max(1.0, photo.size().width * photo.scale());
    auto automatic = std::move(composite);
    composite.reset();
    s.session.selectSubjectAt(point * static_cast<float>(toSession));
    s.settle();
    if (!composite)
        composite = std::move(automatic);
}

Done blurInput(
    const Arguments& args, const std::string& effect, const Job& job, const engine::Picture& photo)
{
    Session s(args);
    s.useEffect(effect, args.intensity.value_or(engine::kIntensity.initial));
    std::optional<engine::FinalImage> composite;
    const platform::ScopedObserver observer(s.notifications, engine::kGetBlurredImageNotification,
        [&](const platform::Notification& n) {
            composite = std::any_cast<engine::FinalImage>(
                n.userInfo.at(std::string(engine::kFinalImageKey)));
        });
    const engine::Picture picture = engine::workingPicture(photo);
    s.session.setImageWithImage(picture);
    s.session.DoImageBlurWithImage(picture);
    s.settle();
    if (!composite)
        return Done::failure(
            "no blurred picture: " + because("the segmentation did not finish in time"));
    if (args.subject)
        pickSubject(s, composite, *args.subject, photo, picture);
    if (args.fullResolution)
        return writeFullResolution(job, s.session, photo);
    if (engine::pictureTypeFor(job.output) != engine::PictureType::jpeg)
        return written(
            job, engine::writePicture(job.output, composite->picture(), replacing(args)));
    const std::vector<std::uint8_t>& bytes = composite->jpegBytes();
    if (bytes.empty())
        return written(job, Done::failure("the blurred picture could not be encoded"));
    return written(job, engine::writeFileAtomically(job.output, bytes, replacing(args)));
}

int commandBlur(const Arguments& args)
{
    const std::string effect = args.effect.value_or(std::string(engine::kDefaultEffectName));
    requireEffect(effect);
    const auto jobs = planJobs(args);
    if (!modelLoads(args))
        return kExitFailed;
    return forEachInput(jobs, args, [&](const Job& job, const engine::Picture& photo) {
        return blurInput(args, effect, job, photo);
    });
}

// The quality of a mask written as JPEG.
constexpr int kMaskJpegQuality = 95;

// A mask is written as 8-bit gray (its weights are the same in every colour channel), in the
// type of the file's extension; lossless PNG is what a folder of masks gets.
Done writeMask(const fs::path& out, const engine::Picture& mask, engine::Replace replace)
{
    const bool jpeg = engine::pictureTypeFor(out) == engine::PictureType::jpeg;
    cv::Mat gray;
    cv::extractChannel(mask.pixels(), gray, 1);
    const auto bytes = jpeg ? engine::codecs::encodeJpegBytes(gray, kMaskJpegQuality)
                            : engine::codecs::encodePngBytes(gray);
    if (!bytes)
        return Done::failure("cannot encode the mask: " + bytes.error());
    return engine::writeFileAtomically(out, bytes.value(), replace);
}

int commandMask(const Arguments& args)
{
    if (args.effect || args.intensity)
        throw UsageError { "mask takes no --effect or --intensity" };
    if (args.fullResolution)
        throw UsageError { "mask takes no --full-resolution" };
    if (args.subject)
        throw UsageError { "mask takes no --subject" };
    const auto jobs = planJobs(args, ".png");
    if (!modelLoads(args))
        return kExitFailed;

    return forEachInput(jobs, args, [&args](const Job& job, const engine::Picture& photo) {
        // A session per picture: a mask it holds is then this picture's.
        Session s(args);
        const engine::Picture picture = engine::workingPicture(photo);
        s.session.setImageWithImage(picture);
        // Any action but blur stops at the mask.
        s.session.performAction(picture, engine::BackgroundActionType::none);
        s.settle();
        if (!s.session.maskImage())
            return Done::failure("no mask: " + because("the segmentation did not finish in time"));
        return written(job, writeMask(job.output, *s.session.maskImage(), replacing(args)));
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Failures are reported in one line each, with their reason; OpenCV's own diagnostics would
    // only repeat them at length.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage();
        return kExitUsage;
    }
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::cout << usage();
            return kExitOk;
        }
    if (args.front() == "--version") {
        std::cout << "mistlens-cli " << MISTLENS_VERSION
                  << "\nmodel: " << engine::coreml::DeepLabV3::bundledModelURL().string()
                  << "\ndetector: " << engine::subject::NanoDet::bundledModelURL().string() << "\n";
        return kExitOk;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "effects") {
            if (!rest.empty())
                throw UsageError { "effects takes no arguments" };
            return commandEffects();
        }
        if (command == "normalize")
            return commandNormalize(parseArguments(rest));
        if (command == "render")
            return commandRender(parseArguments(rest));
        if (command == "blur")
            return commandBlur(parseArguments(rest));
        if (command == "mask")
            return commandMask(parseArguments(rest));
        throw UsageError { "unknown command \"" + command + "\"" };
    } catch (const UsageError& e) {
        std::cerr << "mistlens-cli: " << e.message << "\nTry 'mistlens-cli --help'.\n";
        return kExitUsage;
    }
}
