/*
 * Holds observers in one list, in the order they were added, and delivers by copying the matching
 * ones under the lock and calling them after it is released. Tokens count up from 1 and identify
 * an entry for removal.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, Observer observer)
{
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    entries_.push_back({ token, std::string(name), std::move(observer) });
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(std::string_view name, UserInfo userInfo)
{
    // Deliver outside the lock, so an observer may add or remove observers.
    std::vector<std::pair<Token, Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.name == name)
                targets.emplace_back(e.token, e.observer);
    }
    const Notification notification { std::string(name), std::move(userInfo) };
    for (const auto& [token, observer] : targets) {
        // An earlier observer may have removed this one since the copy was made, and the token
        // check then skips it. Observers added during the delivery are not in the copy and wait
        // for the next post.
        bool stillObserving = false;
        {
            std::lock_guard lock(mutex_);
            stillObserving = std::any_of(entries_.begin(), entries_.end(),
                [t = token](const Entry& e) { return e.token == t; });
        }
        if (stillObserving)
            observer(notification);
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

} // namespace platform
