// mistlens-cli: the engine from the command line.
#include "cli/FullResolution.h"
#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/EffectCatalog.h"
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage: mistlens-cli COMMAND [ARGS]

Commands:
  effects                          print the twelve effect names in strip order
  normalize IN... -o OUT           bake the orientation in and cap the picture at 1024 pixels
  render IN... -o OUT --effect NAME --intensity X
                                   render the whole picture with an effect at intensity X (0-50)
  blur IN... -o OUT [--effect NAME] [--intensity X] [--model FILE]
                                   the automatic blur: find the subject with the segmentation
                                   model and render the rest with the effect (CIGaussianBlur
                                   and 5 unless given); a .jpg OUT gets the editor's JPEG as it is
  mask IN... -o OUT [--model FILE]
                                   write the subject mask the automatic blur uses: 8-bit gray,
                                   white subject, black background, at the normalised picture's
                                   size (into a folder as NAME.png)

OUT is a file (.png or .jpg) for one input, or a folder for several; each input is then
written into it under its own name. Exit status: 0 all succeeded, 1 an input failed, 2 usage.
Options:
  --model FILE                     the ONNX segmentation model to use instead of the bundled one
  --full-resolution                render and blur: write the result at the photo's full size,
                                   upright, with the photo's metadata (JPEG quality 95)
  -h, --help                       show this text
)";

struct UsageError {
    std::string message;
};

struct Arguments {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    std::optional<std::string> effect;
    std::optional<float> intensity;
    std::optional<fs::path> model;
    bool fullResolution = false;
};

float parseIntensity(const std::string& text)
{
    float value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        throw UsageError {"--intensity takes a number, not \"" + text + "\""};
    if (value < 0)
        throw UsageError {"--intensity must not be negative (got " + text + ")"};
    return value;
}

Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError {a + " needs a value"};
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
        else if (a == "--full-resolution")
            parsed.fullResolution = true;
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError {"unknown option " + a};
        else
            parsed.inputs.emplace_back(a);
    }
    if (parsed.inputs.empty())
        throw UsageError {"no input file given"};
    if (!parsed.output)
        throw UsageError {"no output given (-o OUT)"};
    return parsed;
}

// Where one input's result goes: the output itself, or the same name inside the output folder;
// there with `folderExtension` when one is given, else with the input's own type when it is one
// that can be written.
fs::path outputFor(const Arguments& args, const fs::path& input, const char* folderExtension)
{
    std::error_code ec;
    const bool intoFolder = args.inputs.size() > 1 || fs::is_directory(*args.output, ec);
    if (!intoFolder)
        return *args.output;
    fs::path name = input.filename();
    std::string ext = name.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folderExtension)
        name.replace_extension(folderExtension);
    else if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
        name.replace_extension(".png");
    return *args.output / name;
}

using Writer = std::function<std::string(const fs::path& out, const engine::Picture& result)>;
using Work = std::function<engine::Result<engine::Picture>(const engine::Picture&)>;
using WorkOnFile
    = std::function<engine::Result<engine::Picture>(const fs::path& input, const engine::Picture&)>;

std::string writeByExtension(const fs::path& out, const engine::Picture& result)
{
    return engine::writePicture(out, result);
}

// Runs `work` on every input and writes each result with `write`; each failure is one line on
// stderr naming the file and the reason.
int forEachInput(const Arguments& args, const WorkOnFile& work,
    const Writer& write = writeByExtension, const char* folderExtension = nullptr)
{
    std::error_code ec;
    if (args.inputs.size() > 1 && !fs::is_directory(*args.output, ec)) {
        std::cerr << "mistlens-cli: with several inputs, -o must name an existing folder\n";
        return kExitUsage;
    }
    int status = kExitOk;
    for (const fs::path& input : args.inputs) {
        const auto fail = [&](const std::string& reason) {
            std::cerr << input.string() << ": " << reason << "\n";
            status = kExitFailed;
        };
        const auto loaded = engine::loadPicture(input);
        if (!loaded) {
            fail(loaded.error());
            continue;
        }
        const auto result = work(input, loaded.value());
        if (!result) {
            fail(result.error());
            continue;
        }
        const fs::path out = outputFor(args, input, folderExtension);
        if (const std::string error = write(out, result.value()); !error.empty())
            fail(out.string() + ": " + error);
    }
    return status;
}

int forEachInput(const Arguments& args, const Work& work, const Writer& write = writeByExtension,
    const char* folderExtension = nullptr)
{
    return forEachInput(
        args, [&](const fs::path&, const engine::Picture& p) { return work(p); }, write,
        folderExtension);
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

engine::Picture normalized(const engine::Picture& picture)
{
    return engine::GpuOptimizedImage(engine::fixOrientation(picture));
}

int commandEffects()
{
    const auto& registry = engine::filters::FilterRegistry::builtIn();
    for (std::string_view name : engine::kEffectNames) {
        std::cout << name << "\n";
        if (!registry.definition(name))
            std::cerr << name << ": not available in this build\n";
    }
    return kExitOk;
}

int commandNormalize(const Arguments& args)
{
    if (args.fullResolution)
        throw UsageError {"normalize takes no --full-resolution"};
    return forEachInput(args, [](const engine::Picture& p) -> engine::Result<engine::Picture> {
        return normalized(p);
    });
}

int commandRender(const Arguments& args)
{
    if (!args.effect)
        throw UsageError {"render needs --effect NAME (see mistlens-cli effects)"};
    if (!args.intensity)
        throw UsageError {"render needs --intensity X"};
    if (!engine::isEffectName(*args.effect))
        throw UsageError {"unknown effect \"" + *args.effect + "\" (see mistlens-cli effects)"};
    if (!engine::filters::FilterRegistry::builtIn().definition(*args.effect))
        throw UsageError {"effect " + *args.effect + " is not available in this build"};

    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::RunLoopDispatcher dispatcher;
    engine::EditorManager session({preferences, notifications, dispatcher});
    preferences.setFloat(*args.intensity, platform::keys::kBlurIntensity);
    session.setFilterWithFtlName(*args.effect);

    cli::FullResolutionOutput full;
    const auto work = [&](const fs::path& input,
                          const engine::Picture& p) -> engine::Result<engine::Picture> {
        const engine::Picture picture = normalized(p);
        session.setImageWithImage(picture);
        if (args.fullResolution)
            return full.render(session, p, input);
        engine::Picture rendered = session.blurImageWithImage(picture);
        // The session hands back its argument itself when the render fails.
        if (rendered.isSameAs(picture))
            return engine::Result<engine::Picture>::failure("the effect could not be rendered");
        return rendered;
    };
    return forEachInput(args, work, writerFor(args, full, writeByExtension));
}

// How long one picture may take to segment and composite before it counts as failed.
constexpr std::chrono::seconds kAutomaticBlurTimeout {120};
// The intensity the auto-blur editor starts its slider at.
constexpr float kDefaultBlurIntensity = 5;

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
    platform::ScopedLogSink sink_ {[this](platform::LogTag, std::string_view text) {
        std::lock_guard lock(mutex_);
        line_ = text;
    }};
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
    engine::EditorManager session {{preferences, notifications, dispatcher}};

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
        = engine::coreml::DeepLabV3::load(engine::coreml::DeepLabV3::modelURL(preferences));
    if (!model)
        std::cerr << "mistlens-cli: cannot use the segmentation model: " << model.error() << "\n";
    return static_cast<bool>(model);
}

void requireEffect(const std::string& effect)
{
    if (!engine::isEffectName(effect))
        throw UsageError {"unknown effect \"" + effect + "\" (see mistlens-cli effects)"};
    if (!engine::filters::FilterRegistry::builtIn().definition(effect))
        throw UsageError {"effect " + effect + " is not available in this build"};
}

int commandBlur(const Arguments& args)
{
    const std::string effect = args.effect.value_or(std::string(engine::kDefaultEffectName));
    requireEffect(effect);
    Session s(args);
    s.preferences.setFloat(
        args.intensity.value_or(kDefaultBlurIntensity), platform::keys::kBlurIntensity);
    s.session.setFilterWithFtlName(effect);
    if (!modelLoads(args))
        return kExitFailed;

    LastLogLine log;
    std::optional<std::vector<std::uint8_t>> jpeg;
    const platform::ScopedObserver observer(s.notifications, engine::kGetBlurredImageNotification,
        [&](const platform::Notification& n) {
            jpeg = std::any_cast<std::vector<std::uint8_t>>(
                n.userInfo.at(std::string(engine::kFinalImageKey)));
        });

    cli::FullResolutionOutput full;
    const auto work = [&](const fs::path& input,
                          const engine::Picture& p) -> engine::Result<engine::Picture> {
        const engine::Picture picture = normalized(p);
        jpeg.reset();
        log.take();
        s.session.setImageWithImage(picture);
        s.session.DoImageBlurWithImage(picture);
        s.waitFor([&] { return jpeg.has_value(); });
        if (!jpeg)
            return engine::Result<engine::Picture>::failure(
                "no blurred picture: " + because(log, "the segmentation did not finish in time"));
        if (args.fullResolution)
            return full.render(s.session, p, input);
        return engine::decodePicture(*jpeg);
    };
    // A JPEG output gets the bytes the editor receives, not a second encoding.
    const auto write = [&](const fs::path& out, const engine::Picture& result) -> std::string {
        std::string ext = out.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((ext == ".jpg" || ext == ".jpeg") && jpeg)
            return engine::writeFileAtomically(out, *jpeg);
        return engine::writePicture(out, result);
    };
    return forEachInput(args, work, writerFor(args, full, write));
}

// A mask is written as 8-bit gray (its weights are the same in every colour channel), in the
// type of the file's extension; lossless PNG is what a folder of masks gets.
std::string writeMask(const fs::path& out, const engine::Picture& mask)
{
    std::string ext = out.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
        return "unsupported output type \"" + ext + "\" (use .png or .jpg)";
    cv::Mat gray;
    cv::extractChannel(mask.pixels(), gray, 1);
    std::vector<std::uint8_t> bytes;
    try {
        if (!cv::imencode(ext, gray, bytes))
            return "cannot encode the mask";
    } catch (const cv::Exception& e) {
        return "cannot encode the mask: " + e.err;
    }
    return engine::writeFileAtomically(out, bytes);
}

int commandMask(const Arguments& args)
{
    if (args.effect || args.intensity)
        throw UsageError {"mask takes no --effect or --intensity"};
    if (args.fullResolution)
        throw UsageError {"mask takes no --full-resolution"};
    if (!modelLoads(args))
        return kExitFailed;

    LastLogLine log;
    return forEachInput(args, [&](const engine::Picture& p) -> engine::Result<engine::Picture> {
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
    }, writeMask, ".png");
}

} // namespace

int main(int argc, char** argv)
{
    // Failures are reported in one line each, with their reason; OpenCV's own diagnostics would
    // only repeat them at length.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return kExitOk;
        }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "effects") {
            if (!rest.empty())
                throw UsageError {"effects takes no arguments"};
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
        throw UsageError {"unknown command \"" + command + "\""};
    } catch (const UsageError& e) {
        std::cerr << "mistlens-cli: " << e.message << "\nTry 'mistlens-cli --help'.\n";
        return kExitUsage;
    }
}
