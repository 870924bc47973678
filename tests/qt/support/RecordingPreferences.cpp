/*
 * Logs a copy of a written value under the lock, then passes the value on to the in-memory store
 * that serves the reads.
 */
#include "RecordingPreferences.h"

std::vector<platform::PreferenceValue> RecordingPreferences::writesOf(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    std::vector<platform::PreferenceValue> values;
    for (const auto& [k, v] : writes_)
        if (k == key)
            values.push_back(v);
    return values;
}

platform::PreferenceValue RecordingPreferences::read(std::string_view key) const
{
    return store_.objectForKey(key);
}

void RecordingPreferences::write(std::string_view key, platform::PreferenceValue value)
{
    {
        // The log takes its copy first, because the value is moved away below.
        std::lock_guard lock(mutex_);
        writes_.emplace_back(std::string(key), value);
    }
    store_.setObject(std::move(value), key);
}
