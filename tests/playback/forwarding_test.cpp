// The rules for files handed over by a second start of the player.
#include "persistence/app_settings.h"
#include "playback/playlist.h"
#include "playback/forwarding.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using std::chrono::milliseconds;

namespace {

// The playlist and the settings are global, so they are reset both before a test and after it;
// otherwise pending files or a changed setting would reach the next one.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::tempDir("forwarding");
        a_ = dir_ + "/a.mp3", b_ = dir_ + "/b.mp3";
        // The files have to exist, because paths that are missing are ignored.
        testsupport::writeFile(a_, "x");
        testsupport::writeFile(b_, "x");
        appSettings() = AppSettings{};
        playlist().clear();
    }
    void TearDown() override {
        appSettings() = AppSettings{};
        playlist().clear();
    }
    std::string dir_, a_, b_;
};

TEST_F(Forwarding, EarlyFilesJoinTheListLaterOnesFormABatch) {
    playlist().assign({"/playing.mp3"});
    // -1 means there is no batch to wait for: the file went straight into the list. At 5000 the
    // same call returns the delay of 300 and fills the pending batch.
    EXPECT_EQ(acceptForwardedFile(a_, milliseconds(100)), -1);
    EXPECT_EQ(playlist().entries(), (std::vector<std::string>{"/playing.mp3", a_}));
    EXPECT_TRUE(playlist().pending().empty());

    EXPECT_EQ(acceptForwardedFile(b_, milliseconds(5000)), 300);
    EXPECT_EQ(acceptForwardedFile(a_, milliseconds(5100)), 300);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{b_, a_}));
    EXPECT_EQ(playlist().entries().size(), 2u);
}

TEST_F(Forwarding, AnEmptyListOrNoBatchDelayAlwaysBatches) {
    EXPECT_EQ(acceptForwardedFile(a_, milliseconds(10)), 300);  // nothing playing to join
    appSettings().disableBatchDelay = true;
    playlist().assign({"/playing.mp3"});
    // Without the delay the result is 0, but the file is still batched. The first file is still
    // pending, as assign() leaves the batch alone.
    EXPECT_EQ(acceptForwardedFile(b_, milliseconds(10)), 0);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{a_, b_}));
}

TEST_F(Forwarding, MissingPathsAreIgnoredAndPlaylistsExpand) {
    EXPECT_EQ(acceptForwardedFile(dir_ + "/gone.mp3", milliseconds(5000)), -1);
    EXPECT_EQ(acceptForwardedFile("", milliseconds(5000)), -1);
    EXPECT_TRUE(playlist().pending().empty());
    std::string m3u = dir_ + "/list.m3u";
    // The names are relative and are resolved against the playlist's own folder.
    testsupport::writeFile(m3u, "#EXTM3U\na.mp3\nb.mp3\n");
    EXPECT_EQ(acceptForwardedFile(m3u, milliseconds(5000)), 300);
    EXPECT_EQ(playlist().pending(), (std::vector<std::string>{a_, b_}));
}

}  // namespace
