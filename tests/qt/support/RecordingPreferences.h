#pragma once

#include "platform/Preferences.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

/// An in-memory store that also keeps every write, in order, so a test can see how often and
/// with what a key was written.
class RecordingPreferences final : public platform::Preferences {
public:
    /// The values written under `key`, oldest first.
    std::vector<platform::PreferenceValue> writesOf(std::string_view key) const;

protected:
    platform::PreferenceValue read(std::string_view key) const override;
    void write(std::string_view key, platform::PreferenceValue value) override;

private:
    platform::InMemoryPreferences store_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, platform::PreferenceValue>> writes_;
};
