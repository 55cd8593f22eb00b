// The rules for files handed over by a second start of the player.
#include "persistence/app_settings.h"
#include "playback/playlist.h"
#include "playback/forwarding.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using std::chrono::milliseconds;

namespace {

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::tempDir("forwarding");
        for (int i = 0; i < 10; ++i) {
            files_.push_back(dir_ + "/" + std::to_string(i) + ".mp3");
            testsupport::writeFile(files_.back(), "x");
        }
        a_ = files_[0], b_ = files_[1];
        appSettings() = AppSettings{};
        playlist().clear();
        startForwardingWindow(t0_);
    }
    void TearDown() override {
        appSettings() = AppSettings{};
        playlist().clear();
    }
    ForwardingClock::time_point at(int ms) const { return t0_ + milliseconds(ms); }

    ForwardingClock::time_point t0_ = ForwardingClock::now();
    std::string dir_, a_, b_;
    std::vector<std::string> files_;
};

// A file manager opening ten selected files starts ten players, one every
// few tens of ms: however long the burst, the ten make one list in order.
TEST_F(Forwarding, TenFilesOfOneSelectionStayOneListAtAnySpacing) {
    for (int gap : {20, 50, 100, 290}) {
        SCOPED_TRACE(gap);
        // The first start plays its file; the nine others follow it.
        playlist().clear();
        playlist().assign({files_[0]});
        startForwardingWindow(at(0));
        for (int i = 1; i < 10; ++i) EXPECT_EQ(acceptForwardedFile(files_[size_t(i)], at(i * gap)), -1);
        EXPECT_EQ(playlist().entries(), files_);
        EXPECT_TRUE(playlist().pending().empty());

        // A later selection of ten is one batch that replaces the list.
        const int later = 9 * gap + 5000;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(acceptForwardedFile(files_[size_t(i)], at(later + i * gap)), 300);
        EXPECT_EQ(playlist().takePending(), files_);
    }
}

TEST_F(Forwarding, EarlyFilesJoinTheListAPauseStartsABatch) {
    playlist().assign({"/playing.mp3"});
    EXPECT_EQ(acceptForwardedFile(a_, at(100)), -1);
    EXPECT_EQ(playlist().entries(), (std::vector<std::string>{"/playing.mp3", a_}));
    EXPECT_TRUE(playlist().pending().empty());

    EXPECT_EQ(acceptForwardedFile(b_, at(5000)), 300);
    EXPECT_EQ(acceptForwardedFile(a_, at(5100)), 300);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{b_, a_}));
    EXPECT_EQ(playlist().entries().size(), 2u);
    // A batch once begun gathers the rest of its burst: nothing more joins
    // the playing list, even quickly after.
    playlist().takePending();
    EXPECT_EQ(acceptForwardedFile(b_, at(5200)), 300);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{b_}));
}

TEST_F(Forwarding, AnEmptyListOrNoBatchDelayAlwaysBatches) {
    EXPECT_EQ(acceptForwardedFile(a_, at(10)), 300);  // nothing playing to join
    EXPECT_EQ(acceptForwardedFile(b_, at(40)), 300);  // and the burst stays one batch
    playlist().takePending();
    appSettings().disableBatchDelay = true;
    playlist().assign({"/playing.mp3"});
    startForwardingWindow(at(100));
    EXPECT_EQ(acceptForwardedFile(a_, at(110)), 0);
    EXPECT_EQ(acceptForwardedFile(b_, at(120)), 0);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{a_, b_}));
}

TEST_F(Forwarding, MissingPathsAreIgnoredAndPlaylistsExpand) {
    EXPECT_EQ(acceptForwardedFile(dir_ + "/gone.mp3", at(5000)), -1);
    EXPECT_EQ(acceptForwardedFile("", at(5000)), -1);
    EXPECT_TRUE(playlist().pending().empty());
    std::string m3u = dir_ + "/list.m3u";
    testsupport::writeFile(m3u, "#EXTM3U\n0.mp3\n1.mp3\n");
    EXPECT_EQ(acceptForwardedFile(m3u, at(5000)), 300);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{a_, b_}));
}

}  // namespace
