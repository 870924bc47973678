// mistlens-cli: the engine from the command line.
#include "cli/FullResolution.h"
#include "cli/Progress.h"
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectSpec.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/coreml/DeepLabV3.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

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
#include <mutex>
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
                                   the automatic blur: find the subject with the segmentation
                                   model and render the rest with the effect ()"
        + std::string(engine::kDefaultEffectName) + R"(
                                   and )"
        + numberText(engine::kIntensity.initial)
        + R"( unless given); a .jpg OUT gets the editor's JPEG as it is
  mask IN... -o OUT [--model FILE]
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
  -h, --help                       show this text
  --quiet                          no progress line (drawn on a terminal for several inputs)
  --version                        print the version and the segmentation model in use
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
    for (const fs::path& input : args.inputs)
        jobs.push_back({ input, outputFor(*args.output, intoFolder, input, folderExtension) });
    for (const Job& job : jobs)
        checkWritable(job.output);
    if (!args.overwrite)
        checkNothingReplaced(jobs);
    return jobs;
}

using Writer
    = std::function<engine::Result<void>(const fs::path& out, const engine::Picture& result)>;
using Work = std::function<engine::Result<engine::Picture>(const engine::Picture&)>;
using WorkOnFile
    = std::function<engine::Result<engine::Picture>(const fs::path& input, const engine::Picture&)>;

// Runs `work` on every input and writes each result with `write`; each failure is one line on
// stderr naming the file and the reason. A terminal also gets a progress line unless --quiet.
int forEachInput(const std::vector<Job>& jobs, const Arguments& args, const WorkOnFile& work,
    const Writer& write)
{
    // Work on the working picture needs no more pixels than its capped size: a JPEG is decoded
    // at the largest reduction that keeps it. The full resolution needs every pixel.
    const int decodeAtLeast = args.fullResolution ? 0 : engine::kMaxWorkingSide;
    // The reason one input failed, or nothing when it was written.
    const auto failure = [&](const Job& job) -> std::optional<std::string> {
        const auto loaded = engine::loadPicture(job.input, decodeAtLeast);
        if (!loaded)
            return loaded.error();
        const auto result = work(job.input, loaded.value());
        if (!result)
            return result.error();
        if (const auto written = write(job.output, result.value()); !written)
            return job.output.string() + ": " + written.error();
        return std::nullopt;
    };
    int status = kExitOk;
    cli::Progress progress(static_cast<int>(jobs.size()), !args.quiet);
    for (const Job& job : jobs) {
        if (const auto reason = failure(job)) {
            progress.say(job.input.string() + ": " + *reason);
            status = kExitFailed;
        }
        progress.step();
    }
    return status;
}

int forEachInput(
    const std::vector<Job>& jobs, const Arguments& args, const Work& work, const Writer& write)
{
    return forEachInput(
        jobs, args, [&](const fs::path&, const engine::Picture& p) { return work(p); }, write);
}

// The writer of --full-resolution outputs, or `otherwise`.
Writer writerFor(const Arguments& args, const cli::FullResolutionOutput& full, Writer otherwise)
{
    if (!args.fullResolution)
        return otherwise;
    return [&full](const fs::path& out, const engine::Picture& result) {
        return full.write(out, result);
    };
}

// An output replaces a file only with --overwrite.
engine::Replace replacing(const Arguments& args)
{
    return args.overwrite ? engine::Replace::allowed : engine::Replace::never;
}

// Writes by the output's extension.
Writer pictureWriter(const Arguments& args)
{
    return [replace = replacing(args)](const fs::path& out, const engine::Picture& result) {
        return engine::writePicture(out, result, replace);
    };
}

engine::Picture normalized(const engine::Picture& picture)
{
    return engine::GpuOptimizedImage(engine::fixOrientation(picture));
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
    return forEachInput(
        jobs, args,
        [](const engine::Picture& p) -> engine::Result<engine::Picture> { return normalized(p); },
        pictureWriter(args));
}

void requireEffect(const std::string& effect)
{
    if (!engine::isEffectName(effect))
        throw UsageError { "unknown effect \"" + effect + "\" (see mistlens-cli effects)" };
    if (!engine::filters::FilterRegistry::builtIn().definition(effect))
        throw UsageError { "effect " + effect + " is not available in this build" };
}

int commandRender(const Arguments& args)
{
    if (!args.effect)
        throw UsageError { "render needs --effect NAME (see mistlens-cli effects)" };
    if (!args.intensity)
        throw UsageError { "render needs --intensity X" };
    requireEffect(*args.effect);
    const auto jobs = planJobs(args);

    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher;
    engine::EditorManager session({ preferences, notifications, dispatcher });
    preferences.setFloat(*args.intensity, platform::keys::kBlurIntensity);
    session.setFilterWithFtlName(*args.effect);

    cli::FullResolutionOutput full;
    const auto work
        = [&](const fs::path& input, const engine::Picture& p) -> engine::Result<engine::Picture> {
        const engine::Picture picture = normalized(p);
        session.setImageWithImage(picture);
        if (args.fullResolution)
            return full.render(session, p, input);
        return session.renderSessionPicture(picture);
    };
    return forEachInput(jobs, args, work, writerFor(args, full, pictureWriter(args)));
}

// How long one picture may take to segment and composite before it counts as failed.
constexpr std::chrono::seconds kAutomaticBlurTimeout { 120 };

// The engine reports why a request ended without a result only in its log; the last line is
// kept to say so in the one-line failure message.
class LastLogLine {
public:
    std::string take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(line_, std::string());
    }

private:
    std::mutex mutex_;
    std::string line_;
    platform::ScopedLogSink sink_ { [this](platform::LogTag, std::string_view text) {
        std::lock_guard lock(mutex_);
        line_ = text;
    } };
};

std::string because(LastLogLine& log, const std::string& otherwise)
{
    const std::string line = log.take();
    return line.empty() ? otherwise : line;
}

void chooseModel(platform::Preferences& preferences, const Arguments& args)
{
    if (args.model)
        preferences.setObject(args.model->string(), platform::keys::kSegmentationModelPath);
}

// The services of one session, with the main queue served by this thread.
struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };

    explicit Session(const Arguments& args) { chooseModel(preferences, args); }

    // Serves the main queue until `done` or until the request has nothing left in flight.
    void waitFor(const std::function<bool()>& done)
    {
        dispatcher.runUntil(
            [&] { return done() || session.segmentationsInFlight() == 0; }, kAutomaticBlurTimeout);
    }
};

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

// The subject under `point` (pixels of `photo` upright) made the subject of `picture`, its
// normalised copy in the session: `composite` becomes the new result, or stays when no subject
// is there (said on standard error).
void pickSubject(Session& s, std::optional<engine::FinalImage>& composite, cv::Point2f point,
    const engine::Picture& photo, const engine::Picture& picture, LastLogLine& log,
    const fs::path& input)
{
    const double toSession = static_cast<double>(picture.pixelSize().width)
        / std::max(1.0, photo.size().width * photo.scale());
    auto automatic = std::move(composite);
    composite.reset();
    log.take();
    s.session.selectSubjectAt(point * static_cast<float>(toSession));
    s.waitFor([&] { return composite.has_value(); });
    if (!composite) {
        std::cerr << "mistlens-cli: " << input.string() << ": "
                  << because(log, "no subject found there") << "\n";
        composite = std::move(automatic);
    }
}

int commandBlur(const Arguments& args)
{
    const std::string effect = args.effect.value_or(std::string(engine::kDefaultEffectName));
    requireEffect(effect);
    const auto jobs = planJobs(args);
    Session s(args);
    s.preferences.setFloat(
        args.intensity.value_or(engine::kIntensity.initial), platform::keys::kBlurIntensity);
    s.session.setFilterWithFtlName(effect);
    if (!modelLoads(args))
        return kExitFailed;

    LastLogLine log;
    std::optional<engine::FinalImage> composite;
    const platform::ScopedObserver observer(s.notifications, engine::kGetBlurredImageNotification,
        [&](const platform::Notification& n) {
            composite = std::any_cast<engine::FinalImage>(
                n.userInfo.at(std::string(engine::kFinalImageKey)));
        });

    cli::FullResolutionOutput full;
    const auto work
        = [&](const fs::path& input, const engine::Picture& p) -> engine::Result<engine::Picture> {
        const engine::Picture picture = normalized(p);
        composite.reset();
        log.take();
        s.session.setImageWithImage(picture);
        s.session.DoImageBlurWithImage(picture);
        s.waitFor([&] { return composite.has_value(); });
        if (!composite)
            return engine::Result<engine::Picture>::failure(
                "no blurred picture: " + because(log, "the segmentation did not finish in time"));
        if (args.subject)
            pickSubject(s, composite, *args.subject, p, picture, log, input);
        if (args.fullResolution)
            return full.render(s.session, p, input);
        return composite->picture();
    };
    // A JPEG output gets the bytes the editor hands on, encoded once.
    const Writer writePicture = pictureWriter(args);
    const auto write
        = [&](const fs::path& out, const engine::Picture& result) -> engine::Result<void> {
        if (engine::pictureTypeFor(out) != engine::PictureType::jpeg || !composite
            || args.fullResolution)
            return writePicture(out, result);
        const std::vector<std::uint8_t>& bytes = composite->jpegBytes();
        if (bytes.empty())
            return engine::Result<void>::failure("the blurred picture could not be encoded");
        return engine::writeFileAtomically(out, bytes, replacing(args));
    };
    return forEachInput(jobs, args, work, writerFor(args, full, write));
}

// A mask is written as 8-bit gray (its weights are the same in every colour channel), in the
// type of the file's extension; lossless PNG is what a folder of masks gets.
engine::Result<void> writeMask(
    const fs::path& out, const engine::Picture& mask, engine::Replace replace)
{
    using Written = engine::Result<void>;
    const bool jpeg = engine::pictureTypeFor(out) == engine::PictureType::jpeg;
    cv::Mat gray;
    cv::extractChannel(mask.pixels(), gray, 1);
    std::vector<std::uint8_t> bytes;
    try {
        if (!cv::imencode(jpeg ? ".jpg" : ".png", gray, bytes))
            return Written::failure("cannot encode the mask");
    } catch (const cv::Exception& e) {
        return Written::failure("cannot encode the mask: " + e.err);
    }
    return engine::writeFileAtomically(out, bytes, replace);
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

    LastLogLine log;
    const auto write = [replace = replacing(args)](const fs::path& out,
                           const engine::Picture& mask) { return writeMask(out, mask, replace); };
    return forEachInput(
        jobs, args,
        [&](const engine::Picture& p) -> engine::Result<engine::Picture> {
            // A session per picture: a mask it holds is then this picture's.
            Session s(args);
            const engine::Picture picture = normalized(p);
            log.take();
            s.session.setImageWithImage(picture);
            // Any action but blur stops at the mask.
            s.session.performAction(picture, engine::BackgroundActionType::none);
            s.waitFor([&] { return s.session.maskImage().has_value(); });
            if (!s.session.maskImage())
                return engine::Result<engine::Picture>::failure(
                    "no mask: " + because(log, "the segmentation did not finish in time"));
            return *s.session.maskImage();
        },
        write);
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
                  << "\nmodel: " << engine::coreml::DeepLabV3::bundledModelURL().string() << "\n";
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
