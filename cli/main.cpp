// mistlens-cli: the engine from the command line.
#include "engine/EditorManager.h"
#include "engine/EffectCatalog.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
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

OUT is a file (.png or .jpg) for one input, or a folder for several; each input is then
written into it under its own name. Exit status: 0 all succeeded, 1 an input failed, 2 usage.
Options:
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

// Where one input's result goes: the output itself, or the same name inside the output folder.
fs::path outputFor(const Arguments& args, const fs::path& input)
{
    std::error_code ec;
    const bool intoFolder = args.inputs.size() > 1 || fs::is_directory(*args.output, ec);
    if (!intoFolder)
        return *args.output;
    fs::path name = input.filename();
    std::string ext = name.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
        name.replace_extension(".png");
    return *args.output / name;
}

// Runs `work` on every input; each failure is one line on stderr naming the file and the reason.
int forEachInput(const Arguments& args,
    const std::function<engine::Result<engine::Picture>(const engine::Picture&)>& work)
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
        const auto result = work(loaded.value());
        if (!result) {
            fail(result.error());
            continue;
        }
        const fs::path out = outputFor(args, input);
        if (const std::string error = engine::writePicture(out, result.value()); !error.empty())
            fail(out.string() + ": " + error);
    }
    return status;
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

    return forEachInput(args, [&](const engine::Picture& p) -> engine::Result<engine::Picture> {
        const engine::Picture picture = normalized(p);
        session.setImageWithImage(picture);
        engine::Picture rendered = session.blurImageWithImage(picture);
        // The session hands back its argument itself when the render fails.
        if (rendered.isSameAs(picture))
            return engine::Result<engine::Picture>::failure("the effect could not be rendered");
        return rendered;
    });
}

} // namespace

int main(int argc, char** argv)
{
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
        throw UsageError {"unknown command \"" + command + "\""};
    } catch (const UsageError& e) {
        std::cerr << "mistlens-cli: " << e.message << "\nTry 'mistlens-cli --help'.\n";
        return kExitUsage;
    }
}
