// Folder scanning: which files are collected, in what order, and that
// links, loops, deep trees and unreadable folders cannot hang or break it.
#include "playback/folder_scan.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using Entries = std::vector<std::string>;

TEST(FolderScan, AudioExtensionsIgnoreLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"a.mp3", true},  {"a.MP3", true},   {"a.FlAc", true},   {"a.midi", true},  {"a.dsf", true},
        {"a.m4r", false}, {"a.m3u", false},  {"a.mp3.txt", false}, {"mp3", false}, {"a.", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(hasAudioExtension(name), expected) << name;
}

class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ts::tempDir("folder-scan") + "/root";
        fs::create_directories(root_ + "/sub/deeper");
        for (const char* f : {"b.mp3", "A.flac", "Upper.MP3", "notes.txt", "cover.jpg", "ring.m4r", "sub/c.ogg",
                              "sub/deeper/d.wav"})
            ts::writeFile(root_ + "/" + f, "x");
        // A link back to the top would make an endless tree if followed; a
        // link to a file would list the same song twice.
        fs::create_directory_symlink(root_, root_ + "/sub/loop");
        fs::create_symlink(root_ + "/b.mp3", root_ + "/linked.mp3");
    }
    std::string root_;
};

TEST_F(FolderTree, AddFolderCollectsEveryLevelSortedByBytesAndSkipsLinks) {
    EXPECT_EQ(collectFolder(root_), (Entries{root_ + "/A.flac", root_ + "/Upper.MP3", root_ + "/b.mp3",
                                             root_ + "/sub/c.ogg", root_ + "/sub/deeper/d.wav"}));
    // A trailing slash does not double it in the paths.
    EXPECT_EQ(collectFolder(root_ + "/sub/"), (Entries{root_ + "/sub/c.ogg", root_ + "/sub/deeper/d.wav"}));
    EXPECT_TRUE(collectFolder(root_ + "/no-such-folder").empty());
    EXPECT_TRUE(collectFolder(root_ + "/b.mp3").empty());
}

TEST_F(FolderTree, ScanAppendsInNameOrderWithinEachFolder) {
    Entries list = {"kept"};
    scanFolder(root_ + "/sub", list, 0);
    EXPECT_EQ(list, (Entries{"kept", root_ + "/sub/c.ogg", root_ + "/sub/deeper/d.wav"}));
}

TEST_F(FolderTree, DepthIsLimited) {
    // Levels 0..34 with one file each; levels beyond 32 are not visited.
    std::string dir = root_ + "/deep";
    for (int level = 0; level <= 34; ++level) {
        fs::create_directories(dir);
        ts::writeFile(dir + "/t.mp3", "x");
        dir += "/d";
    }
    Entries list;
    scanFolder(root_ + "/deep", list, 0);
    EXPECT_EQ(list.size(), size_t(kMaxScanDepth + 1));
    list.clear();
    scanFolder(root_ + "/deep", list, kMaxScanDepth);
    EXPECT_EQ(list, Entries{root_ + "/deep/t.mp3"});
}

TEST_F(FolderTree, UnreadableFolderGivesFewerFiles) {
    ASSERT_EQ(chmod((root_ + "/sub").c_str(), 0), 0);
    Entries files = collectFolder(root_);
    chmod((root_ + "/sub").c_str(), 0755);
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    EXPECT_EQ(files, (Entries{root_ + "/A.flac", root_ + "/Upper.MP3", root_ + "/b.mp3"}));
}

TEST_F(FolderTree, LoadFolderOfListsTheFileFolderAndFindsTheFile) {
    Entries list;
    EXPECT_EQ(loadFolderOf(root_ + "/b.mp3", list), 1);
    // The linked file counts as a file of the folder here: it was not found
    // by walking into a link.
    EXPECT_EQ(list, (Entries{root_ + "/A.flac", root_ + "/b.mp3", root_ + "/linked.mp3", root_ + "/Upper.MP3"}));

    // A type the scan does not collect: the chosen file comes first so it is
    // the one that plays, the folder's audio files follow.
    EXPECT_EQ(loadFolderOf(root_ + "/ring.m4r", list), 0);
    EXPECT_EQ(list, (Entries{root_ + "/ring.m4r", root_ + "/A.flac", root_ + "/b.mp3", root_ + "/linked.mp3",
                             root_ + "/Upper.MP3"}));

    // The name given in other letter case still finds its file.
    EXPECT_EQ(loadFolderOf(root_ + "/upper.mp3", list), 3);

    EXPECT_EQ(loadFolderOf("song.mp3", list), 0);
    EXPECT_EQ(list, Entries{"song.mp3"});
    EXPECT_EQ(loadFolderOf(root_ + "/gone/x.mp3", list), 0);
    EXPECT_EQ(list, Entries{root_ + "/gone/x.mp3"});

    // The path may be an element of the list it replaces.
    list = {root_ + "/sub/c.ogg"};
    EXPECT_EQ(loadFolderOf(list[0], list), 0);
    EXPECT_EQ(list, Entries{root_ + "/sub/c.ogg"});
}

}  // namespace
