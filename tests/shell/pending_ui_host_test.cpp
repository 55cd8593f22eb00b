// The host that holds what the first track posts while the player has no
// window yet, and hands it to the window's host.
#include "shell/pending_ui_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The window's host as the pending one sees it: posts wait for the test to
// run them, as they would wait for the event loop; boxes are written down.
class WindowHost : public UiHost {
public:
    void runOnGui(std::function<void()> fn) override {
        std::lock_guard guard(lock_);
        installedAtPost.push_back(uiHost() == this);
        posted_.push_back(std::move(fn));
    }
    bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) override {
        boxes.push_back(caption + ":" + text + (kind == MessageKind::Question ? "?" : ""));
        return true;
    }
    void runPosted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard guard(lock_);
                if (posted_.empty()) return;
                fn = std::move(posted_.front());
                posted_.pop_front();
            }
            fn();
        }
    }
    std::vector<std::string> boxes;
    // For each post, whether this host was already installed: a thread
    // that finds it installed posts here directly.
    std::vector<bool> installedAtPost;

private:
    std::mutex lock_;
    std::deque<std::function<void()>> posted_;
};

class PendingUiHostTest : public ::testing::Test {
protected:
    void SetUp() override { setUiHost(&pending); }
    void TearDown() override { setUiHost(nullptr); }
    PendingUiHost pending;
    WindowHost window;
    std::vector<std::string> ran;
};

TEST_F(PendingUiHostTest, HoldsPostsAndBoxesUntilTheWindowTakesOverThenKeepsTheirOrder) {
    runOnGui([this] { ran.push_back("first"); });
    // A box cannot wait for an answer: the caller goes on as if it had been
    // given, and a question counts as No.
    EXPECT_TRUE(showMessage("Cannot open", MessageKind::Error, "Voxtrellian"));
    EXPECT_FALSE(showMessage("Overwrite?", MessageKind::Question, "Voxtrellian"));
    runOnGui([this] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(pending.handedOver());

    pending.handOver(window, false);
    EXPECT_TRUE(pending.handedOver());
    EXPECT_EQ(uiHost(), &window);
    // Installed only once all that waited reached it: else another thread
    // could post ahead of the queue.
    EXPECT_EQ(window.installedAtPost, std::vector<bool>(4, false));
    // Still waiting for the event loop, where later posts come after them.
    EXPECT_TRUE(ran.empty());
    pending.runOnGui([this] { ran.push_back("late"); });  // a caller that kept the old host
    runOnGui([this] { ran.push_back("later"); });
    window.runPosted();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "late", "later"}));
    EXPECT_EQ(window.boxes, (std::vector<std::string>{"Voxtrellian:Cannot open", "Voxtrellian:Overwrite??"}));
}

TEST_F(PendingUiHostTest, AStartThatFailsRunsWhatWaitedBeforeHandOverReturns) {
    showMessage("No audio device", MessageKind::Error, "Voxtrellian");
    runOnGui([this] { ran.push_back("posted"); });
    pending.handOver(window, true);
    EXPECT_EQ(window.boxes, std::vector<std::string>{"Voxtrellian:No audio device"});
    EXPECT_EQ(ran, std::vector<std::string>{"posted"});
}

// The first track's threads post while the window takes over: nothing is
// lost, run twice, or overtaken.
TEST_F(PendingUiHostTest, PostsFromAnotherThreadDuringTheHandOverArriveOnceInOrder) {
    constexpr int kPosts = 20000;
    std::vector<int> seen;
    std::atomic<int> posted{0};
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            runOnGui([&seen, i] { seen.push_back(i); });
            posted.store(i + 1);
        }
    });
    while (posted.load() < kPosts / 4) std::this_thread::yield();
    pending.handOver(window, false);
    poster.join();
    window.runPosted();
    ASSERT_EQ(seen.size(), size_t(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[size_t(i)], i);
}

}  // namespace
