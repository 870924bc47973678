#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

using platform::Notification;
using platform::NotificationCenter;

// Each test's centre ends with the test, so the observers it keeps need no token to be removed:
// their tokens are dropped with (void).

TEST(NotificationCenter, DeliversSynchronouslyToObserversOfThatNameInOrder)
{
    NotificationCenter center;
    std::vector<std::string> seen;
    (void)center.addObserver("GetBlurredIimage", [&](const Notification& n) {
        seen.push_back("first:" + std::any_cast<std::string>(n.userInfo.at("FinalImage")));
    });
    (void)center.addObserver(
        "GetBlurredIimage", [&](const Notification&) { seen.push_back("second"); });
    (void)center.addObserver(
        "NotificationToRefreshAdView", [&](const Notification&) { seen.push_back("other"); });

    center.post("GetBlurredIimage", { { "FinalImage", std::string("jpeg") } });
    EXPECT_EQ(seen, (std::vector<std::string> { "first:jpeg", "second" })); // before post returned
}

TEST(NotificationCenter, DeliversOnThePostingThread)
{
    NotificationCenter center;
    std::thread::id deliveredOn;
    (void)center.addObserver(
        "n", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post("n"); });
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, RemovedObserversHearNothingEvenWhenRemovedDuringADelivery)
{
    NotificationCenter center;
    int first = 0, second = 0;
    NotificationCenter::Token secondToken = 0;
    (void)center.addObserver("n", [&](const Notification&) {
        ++first;
        center.removeObserver(secondToken);
    });
    secondToken = center.addObserver("n", [&](const Notification&) { ++second; });
    center.post("n");
    center.post("n");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ScopedObserverStopsWithItsScope)
{
    NotificationCenter center;
    int calls = 0;
    {
        platform::ScopedObserver observer(center, "n", [&](const Notification&) { ++calls; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}
