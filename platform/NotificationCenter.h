#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// The user information of a notification: values by text key ("FinalImage" → JPEG bytes).
using UserInfo = std::map<std::string, std::any, std::less<>>;

struct Notification {
    std::string name;
    UserInfo userInfo;
};

/// Named notifications delivered synchronously, on the posting thread, to every observer of
/// that name in the order they were added. Observers may be added and removed from any thread,
/// also from inside a delivery.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    [[nodiscard]] Token addObserver(std::string_view name, Observer observer);
    void removeObserver(Token token);
    void post(std::string_view name, UserInfo userInfo = {});

    /// The process-wide centre the app and the command-line tool use.
    static NotificationCenter& defaultCenter();

private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

/// Removes its observer when it goes out of scope.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(
        NotificationCenter& center, std::string_view name, NotificationCenter::Observer observer)
        : center_(&center)
        , token_(center.addObserver(name, std::move(observer)))
    {
    }
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;
    ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
    ScopedObserver& operator=(ScopedObserver&& other) noexcept
    {
        if (this != &other) {
            reset();
            center_ = std::exchange(other.center_, nullptr);
            token_ = other.token_;
        }
        return *this;
    }
    ~ScopedObserver() { reset(); }

    void reset()
    {
        if (center_)
            center_->removeObserver(token_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

} // namespace platform
