// The plain program around a fuzz target: runs its entry point once for each input, the files
// named and every file in the folders named, in name order, and names the slowest. Like the
// fuzzer, it fails when the process's peak memory passes the fuzzer's limit, so an input that
// took too much memory stays a failure. CTest replays the seeds and the regression inputs with
// it; a crash found by the fuzzer is replayed the same way.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// libFuzzer's default -rss_limit_mb, which tools/fuzz.sh keeps.
constexpr long kPeakMemoryLimitMb = 2048;

long peakMemoryMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

std::vector<std::filesystem::path> inputsIn(const std::filesystem::path& place)
{
    if (!std::filesystem::is_directory(place))
        return { place };
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(place))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::vector<std::uint8_t>> contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one input, named first so that a crash follows its name; returns how long it took.
std::chrono::steady_clock::duration run(
    const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::printf("%s\n", file.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return std::chrono::steady_clock::now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    int replayed = 0;
    std::chrono::steady_clock::duration slowest {};
    std::string slowestInput;
    for (int i = 1; i < argc; ++i) {
        for (const std::filesystem::path& file : inputsIn(argv[i])) {
            const auto bytes = contentsOf(file);
            if (!bytes) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            if (const auto took = run(file, *bytes); took >= slowest) {
                slowest = took;
                slowestInput = file.string();
            }
            ++replayed;
            if (peakMemoryMb() > kPeakMemoryLimitMb) {
                std::fprintf(stderr, "peak memory %ld MB passed the limit of %ld MB with %s\n",
                    peakMemoryMb(), kPeakMemoryLimitMb, file.c_str());
                return 1;
            }
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    std::printf("%d inputs replayed; the slowest took %lld ms: %s\n", replayed,
        static_cast<long long>(ms), slowestInput.c_str());
    return replayed > 0 ? 0 : 1;
}
