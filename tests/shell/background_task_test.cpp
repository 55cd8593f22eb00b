// Work run off the GUI thread: the result reaches the GUI thread, or is
// dropped once the run was cancelled, replaced or its owner destroyed, and
// a superseded run sees its abort flag set.
#include "shell/background_task.h"

#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using testsupport::RecordingHost;

namespace {

// Polls `condition` for up to 30 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Work that runs until its abort flag is set (a minute at most), then
// returns `value`.
std::function<int(const std::atomic<bool>&)> untilAborted(int value, std::atomic<bool>& sawAbort) {
    return [value, &sawAbort](const std::atomic<bool>& abort) {
        eventually([&] { return abort.load(); });
        sawAbort = abort.load();
        return value;
    };
}

}  // namespace

TEST(BackgroundTask, RunsOffTheGuiThreadAndDeliversOnIt) {
    RecordingHost host;
    const auto gui = std::this_thread::get_id();
    std::vector<int> delivered;
    BackgroundTask task;
    task.start<int>(
        [&](const std::atomic<bool>& abort) {
            EXPECT_NE(std::this_thread::get_id(), gui);
            EXPECT_FALSE(abort);
            return 7;
        },
        [&](int v) {
            EXPECT_EQ(std::this_thread::get_id(), gui);
            delivered.push_back(v);
        });
    EXPECT_TRUE(task.busy());
    ASSERT_TRUE(host.drain());
    EXPECT_EQ(delivered, std::vector<int>{7});
    EXPECT_FALSE(task.busy());
}

TEST(BackgroundTask, SupersededResultsAreDroppedEvenWhenAlreadyPosted) {
    RecordingHost host;
    std::vector<int> delivered;
    auto record = [&](int v) { delivered.push_back(v); };
    BackgroundTask task;

    // Finished and posted, then replaced before the GUI thread ran the post.
    task.start<int>([](const std::atomic<bool>&) { return 1; }, record);
    ASSERT_TRUE(eventually([&] { return host.pendingCount() == 1; }));
    task.start<int>([](const std::atomic<bool>&) { return 2; }, record);
    ASSERT_TRUE(host.drain(2));
    EXPECT_EQ(delivered, std::vector<int>{2});

    // Finished and posted, then cancelled.
    task.start<int>([](const std::atomic<bool>&) { return 3; }, record);
    ASSERT_TRUE(eventually([&] { return host.pendingCount() == 1; }));
    task.cancel();
    EXPECT_FALSE(task.busy());
    host.runPending();
    EXPECT_EQ(delivered, std::vector<int>{2});

    // Still working when replaced: its flag is set, and it posts nothing.
    std::atomic<bool> sawAbort{false};
    task.start<int>(untilAborted(4, sawAbort), record);
    task.start<int>([](const std::atomic<bool>&) { return 5; }, record);
    ASSERT_TRUE(eventually([&] { return sawAbort.load(); }));
    ASSERT_TRUE(host.drain());
    host.runPending();
    EXPECT_EQ(delivered, (std::vector<int>{2, 5}));
}

TEST(BackgroundTask, DestroyingSetsTheAbortFlagAndJoins) {
    RecordingHost host;
    std::atomic<bool> sawAbort{false};
    std::atomic<bool> returned{false};
    bool delivered = false;
    {
        BackgroundTask task;
        task.start<int>(
            [&](const std::atomic<bool>& abort) {
                int v = untilAborted(1, sawAbort)(abort);
                returned = true;
                return v;
            },
            [&](int) { delivered = true; });
    }  // joins here
    EXPECT_TRUE(sawAbort);
    EXPECT_TRUE(returned);
    host.runPending();
    EXPECT_FALSE(delivered);
}
