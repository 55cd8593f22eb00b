// Requests run off the GUI thread: the result reaches the GUI thread, or is
// dropped once the request was cancelled, replaced or its owner destroyed.
#include "net/background_fetch.h"

#include "shell/ui_host.h"
#include "support/icy_server.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpReply;
using testsupport::IcyServer;
using testsupport::RecordingHost;

namespace {


HttpReply stalledReply() {
    HttpReply r;
    r.body = "partial body that never ends";
    r.stallAfter = 4;
    return r;
}

}  // namespace

TEST(BackgroundFetch, DeliversOnTheGuiThread) {
    RecordingHost host;
    IcyServer server([](const std::string&) {
        HttpReply r;
        r.body = "hello";
        r.contentLength = true;
        return r;
    });
    const auto gui = std::this_thread::get_id();
    std::optional<std::string> got;
    BackgroundFetch fetch;
    fetch.start<std::string>(
        [&](const FetchControl& c) {
            EXPECT_NE(std::this_thread::get_id(), gui);
            EXPECT_NE(c.abort, nullptr);
            return internetGetText(server.url("/doc"), {}, c);
        },
        [&](std::string body) {
            EXPECT_EQ(std::this_thread::get_id(), gui);
            got = body;
        });
    EXPECT_TRUE(fetch.busy());
    ASSERT_TRUE(host.drain());
    EXPECT_EQ(got, "hello");
    EXPECT_FALSE(fetch.busy());
}

TEST(BackgroundFetch, CancelledOrReplacedResultsAreDropped) {
    RecordingHost host;
    std::vector<int> delivered;
    BackgroundFetch fetch;
    // Cancelled after its work ended but before the GUI thread ran the post.
    std::atomic<bool> workDone{false};
    fetch.start<int>([&](const FetchControl&) { workDone = true; return 1; }, [&](int v) { delivered.push_back(v); });
    while (!workDone) std::this_thread::yield();
    fetch.cancel();
    EXPECT_FALSE(fetch.busy());
    // Replaced: only the newer request reaches the window.
    IcyServer server([](const std::string&) { return stalledReply(); });
    fetch.start<int>([&](const FetchControl& c) { internetGetText(server.url("/slow"), {}, c); return 2; },
                     [&](int v) { delivered.push_back(v); });
    ASSERT_TRUE(server.waitForRequests(1));
    fetch.start<int>([](const FetchControl&) { return 3; }, [&](int v) { delivered.push_back(v); });
    // Runs whatever was posted (the cancelled first result, maybe the
    // aborted second) until the third arrives.
    while (delivered.empty()) ASSERT_TRUE(host.drain());
    EXPECT_EQ(delivered, std::vector<int>{3});
}

TEST(BackgroundFetch, DestroyingAbortsAndJoins) {
    RecordingHost host;
    IcyServer server([](const std::string&) { return stalledReply(); });
    bool delivered = false;
    std::atomic<bool> aborted{false};
    const auto started = std::chrono::steady_clock::now();
    {
        BackgroundFetch fetch;
        fetch.start<std::string>(
            [&](const FetchControl& c) {
                std::string body = internetGetText(server.url("/slow"), {}, c);
                aborted = c.abort && *c.abort;
                return body;
            },
            [&](std::string) { delivered = true; });
        ASSERT_TRUE(server.waitForRequests(1));
    }  // joins here
    EXPECT_TRUE(aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kFetchStallTimeoutMs / 2));
    // Whatever it might have posted is dropped.
    std::thread([&] { runOnGui([] {}); }).join();
    ASSERT_TRUE(host.drain());
    EXPECT_FALSE(delivered);
}
