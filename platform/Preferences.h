#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

/// A value as the store keeps it. `std::monostate` is "never written".
using PreferenceValue = std::variant<std::monostate, bool, long long, double, std::string>;

/// The per-user preferences store. Safe to use from any thread.
///
/// A key that was never written, or that holds a value of another kind that does not convert,
/// reads as 0, NO or 0.0. Numbers convert between kinds the way a number object does: a float
/// read as an integer is truncated, any non-zero number reads as YES.
class Preferences {
public:
    virtual ~Preferences() = default;

    long long integerForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    std::string stringForKey(std::string_view key) const;
    PreferenceValue objectForKey(std::string_view key) const { return read(key); }

    void setInteger(long long value, std::string_view key) { write(key, value); }
    void setBool(bool value, std::string_view key) { write(key, value); }
    void setFloat(float value, std::string_view key) { write(key, static_cast<double>(value)); }
    void setObject(PreferenceValue value, std::string_view key) { write(key, std::move(value)); }
    void removeObjectForKey(std::string_view key) { write(key, std::monostate {}); }

protected:
    virtual PreferenceValue read(std::string_view key) const = 0;
    /// Writing `std::monostate` removes the key.
    virtual void write(std::string_view key, PreferenceValue value) = 0;
};

/// Preferences kept in memory: the command-line tool and the tests use it.
class InMemoryPreferences final : public Preferences {
protected:
    PreferenceValue read(std::string_view key) const override;
    void write(std::string_view key, PreferenceValue value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue, std::less<>> values_;
};

} // namespace platform
