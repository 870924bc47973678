#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(ManualDispatcher, RunsNothingUntilToldAndThenInTheChosenOrder)
{
    platform::ManualDispatcher dispatcher;
    std::vector<int> order;
    dispatcher.asyncGlobal([&] { dispatcher.asyncMain([&] { order.push_back(1); }); });
    dispatcher.asyncGlobal([&] { dispatcher.asyncMain([&] { order.push_back(2); }); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(dispatcher.pendingGlobal(), 2u);

    dispatcher.runGlobal(1); // the second job finishes first
    dispatcher.runGlobal(0);
    dispatcher.drainMain();
    EXPECT_EQ(order, (std::vector<int> { 2, 1 }));
}

TEST(ManualDispatcher, DrainAllRunsJobsThatAddJobs)
{
    platform::ManualDispatcher dispatcher;
    int steps = 0;
    dispatcher.asyncMain([&] {
        ++steps;
        dispatcher.asyncGlobal([&] {
            ++steps;
            dispatcher.asyncMain([&] { ++steps; });
        });
    });
    dispatcher.drainAll();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(dispatcher.pendingMain() + dispatcher.pendingGlobal(), 0u);
}

TEST(RunLoopDispatcher, GlobalJobsRunElsewhereAndTheirCompletionsOnTheLoopThread)
{
    platform::RunLoopDispatcher dispatcher;
    const auto loopThread = std::this_thread::get_id();
    std::thread::id globalThread, completionThread;
    std::atomic<bool> done = false;
    dispatcher.asyncGlobal([&] {
        globalThread = std::this_thread::get_id();
        dispatcher.asyncMain([&] {
            completionThread = std::this_thread::get_id();
            done = true;
        });
    });
    ASSERT_TRUE(dispatcher.runUntil([&] { return done.load(); }, 10s));
    EXPECT_NE(globalThread, loopThread);
    EXPECT_EQ(completionThread, loopThread);
}

TEST(RunLoopDispatcher, RunUntilGivesUpAtTheTimeout)
{
    platform::RunLoopDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.runUntil([] { return false; }, 20ms));
}

TEST(RunLoopDispatcher, WithoutWorkersTheLoopRunsGlobalJobsAfterTheMainOnes)
{
    platform::RunLoopDispatcher dispatcher(0);
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::string> order;
    std::thread::id globalThread;
    dispatcher.asyncGlobal([&] {
        globalThread = std::this_thread::get_id();
        order.push_back("global");
        dispatcher.asyncMain([&] { order.push_back("its completion"); });
    });
    dispatcher.asyncMain([&] { order.push_back("main"); });
    ASSERT_TRUE(dispatcher.runUntil([&] { return order.size() == 3; }, 10s));
    EXPECT_EQ(globalThread, loopThread);
    EXPECT_EQ(order, (std::vector<std::string> { "main", "global", "its completion" }));
}
