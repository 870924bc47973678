#pragma once

#include "engine/Result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace engine::coreml {

/// A model loaded once per file and kept for the process: `load(modelFile)` runs the first time
/// and again only when the file's modification time or size has changed since. A failed load
/// is not kept. One cache per model type; any thread.
template <class Model, class Load>
Result<Model> loadKeptModel(const std::filesystem::path& modelFile, Load load)
{
    // The file as it is now: a model written over it since it was kept is loaded again.
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::error_code error;
    const Stamp now { std::filesystem::last_write_time(modelFile, error),
        error ? 0 : std::filesystem::file_size(modelFile, error) };
    if (error)
        return load(modelFile); // says why the file cannot be used

    static std::mutex keeping;
    static std::map<std::filesystem::path, std::pair<Stamp, Model>> kept;
    const std::lock_guard lock(keeping);
    if (const auto found = kept.find(modelFile); found != kept.end() && found->second.first == now)
        return found->second.second;
    Result<Model> loaded = load(modelFile);
    if (!loaded) {
        kept.erase(modelFile);
        return loaded;
    }
    kept.insert_or_assign(modelFile, std::pair { now, loaded.value() });
    return loaded;
}

} // namespace engine::coreml
