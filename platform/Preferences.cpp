/*
 * Turns stored variants into the type a caller asks for, and keeps such variants in a
 * mutex-guarded map. The typed getters go through `read`, which returns by value, and share one
 * helper for numeric conversion, so a missing key and a kind that does not convert end in the same
 * default.
 */
#include "platform/Preferences.h"

#include <cmath>
#include <limits>

namespace platform {
namespace {

    // A stored number as a double; text and absent values are 0.
    double numberOf(const PreferenceValue& value)
    {
        if (const auto* b = std::get_if<bool>(&value))
            return *b ? 1.0 : 0.0;
        if (const auto* i = std::get_if<long long>(&value))
            return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&value))
            return std::isfinite(*d) ? *d : 0.0;
        return 0.0;
    }

} // namespace

long long Preferences::integerForKey(std::string_view key) const
{
    const PreferenceValue value = read(key);
    // Integers are returned directly, because a double would round some values beyond 2^53.
    if (const auto* i = std::get_if<long long>(&value))
        return *i;
    const double d = numberOf(value);
    constexpr double kLimit = 9.2e18; // inside the range of long long
    // Casting a double outside the range of long long is undefined, so the result is clamped
    // first: 1e19 gives the largest long long, while -2.7 passes through and becomes -2.
    if (d >= kLimit || d <= -kLimit)
        return d > 0 ? std::numeric_limits<long long>::max()
                     : std::numeric_limits<long long>::min();
    return static_cast<long long>(d); // truncates, as a number object does
}

bool Preferences::boolForKey(std::string_view key) const
{
    // A stored 0.4 is YES here although it reads as the integer 0.
    return numberOf(read(key)) != 0.0;
}

float Preferences::floatForKey(std::string_view key) const
{
    return static_cast<float>(numberOf(read(key)));
}

std::string Preferences::stringForKey(std::string_view key) const
{
    const PreferenceValue value = read(key);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return {};
}

PreferenceValue InMemoryPreferences::read(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    return it == values_.end() ? PreferenceValue {} : it->second;
}

void InMemoryPreferences::write(std::string_view key, PreferenceValue value)
{
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<std::monostate>(value))
        values_.erase(std::string(key));
    else
        values_.insert_or_assign(std::string(key), std::move(value));
}

} // namespace platform
