#pragma once

#include <optional>
#include <string>
#include <utility>

namespace engine {

/// A value, or the reason there is none: a one-line message meant for the user. How the engine
/// reports a failure at its boundaries; a result that is ignored is a warning.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : value_(std::move(value))
    {
    }
    static Result failure(std::string reason) { return Result(Failed {}, std::move(reason)); }

    explicit operator bool() const { return value_.has_value(); }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    struct Failed { };
    Result(Failed, std::string reason)
        : error_(std::move(reason))
    {
    }
    std::optional<T> value_;
    std::string error_;
};

/// Success, or the reason for the failure.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    static Result failure(std::string reason)
    {
        Result r;
        r.failed_ = true;
        r.error_ = std::move(reason);
        return r;
    }

    explicit operator bool() const { return !failed_; }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

} // namespace engine
