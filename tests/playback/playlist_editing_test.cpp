// Editing the playlist from its window: the lines shown, removing, pasting,
// moving (with the current entry followed through every change) and saving
// as M3U.
#include "playback_env.h"

#include "playback/playlist_editing.h"
#include "playback/playlist_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;
using playbacktest::tone;
using Entries = std::vector<std::string>;
using Indexes = std::vector<int>;

// Tests in this fixture follow one pattern: build a known list, make one edit, then compare the
// returned index or indexes, the entries and the current index. Asserting all three matters,
// because an edit can produce the right entries and still leave the current index pointing at a
// neighbour.
class PlaylistEditing : public PlaybackTest {
protected:
    // Entries "e0" .. "e<n-1>", so every case can tell where each one went.
    static void letters(int n, int current) {
        // The whole list is replaced on each call, so table loops can call this per case without
        // leftovers from the case before. letters(3, 1) gives e0, e1, e2 with e1 current; n = 0
        // gives an empty list, which goes with current -1.
        Entries e;
        for (int i = 0; i < n; ++i) e.push_back("e" + std::to_string(i));
        setPlaylist(e, current);
    }
};

TEST_F(PlaylistEditing, LinesShowNumberAndNameAfterLastSeparator) {
    // Slash and backslash both separate, and whichever comes last wins: "/mixed\dir/x\c.flac" is
    // cut after the final backslash. A location ending in a separator has an empty name, so only
    // the number is left.
    const std::pair<std::string, std::string> cases[] = {
        {"/music/a.ogg", "1. a.ogg"},
        {"C:\\Music\\Sub\\b.mp3", "1. b.mp3"},
        {"/mixed\\dir/x\\c.flac", "1. c.flac"},
        {"plain.wav", "1. plain.wav"},
        {"http://radio.example/live/stream", "1. stream"},
        {"http://radio.example/", "1. "},
    };
    for (const auto& [location, line] : cases) EXPECT_EQ(playlistLine(0, location), line) << location;
    // The index counts from 0 and the shown number from 1, so 41 becomes "42. ".
    EXPECT_EQ(playlistLine(41, "/m/z.mp3"), "42. z.mp3");

    setPlaylist({"/a/one.mp3", "two.mp3"});
    EXPECT_EQ(playlistLines(), (Entries{"1. one.mp3", "2. two.mp3"}));
}

TEST_F(PlaylistEditing, LongLinesAreCutToWholeCharacters) {
    // "1. " and then two-byte characters: the cut counts characters, so the
    // line keeps 511 of them and no half of one.
    std::string name;
    for (int i = 0; i < 600; ++i) name += "\xC3\xA9";
    std::string line = playlistLine(0, "/m/" + name);
    // Sizes are in bytes while the limit is in characters: the prefix "1. " takes three one-byte
    // characters, and the remaining kMaxPlaylistLineChars - 3 characters take two bytes each.
    EXPECT_EQ(line.size(), 3 + 2 * (kMaxPlaylistLineChars - 3));
    EXPECT_EQ(line.substr(line.size() - 2), "\xC3\xA9");

    // Exactly at the limit nothing is cut; one more character is.
    std::string fits(kMaxPlaylistLineChars - 3, 'x');
    EXPECT_EQ(playlistLine(0, fits), "1. " + fits);
    // The euro sign is one character of three bytes. It is the first one over the limit and must
    // go as a whole, leaving none of its bytes behind.
    EXPECT_EQ(playlistLine(0, fits + "\xE2\x82\xAC"), "1. " + fits);
}

TEST_F(PlaylistEditing, RemoveKeepsTheCurrentEntryCurrent) {
    // `selected` holds indexes as they were before the removal; `selectAfter` is what
    // removeEntries() returns, the item to select next, or -1 for none.
    struct Case {
        const char* what;
        int current;
        Indexes selected;
        Entries left;
        int currentAfter, selectAfter;
    };
    // The current index drops by the number of removed entries above it: with current 3 and {0, 2}
    // removed, 3 - 2 = 1, still e3. If the current entry itself goes, the result is -1. The next
    // selection is the lowest removed index, held to the new last item: removing {3, 4} of five
    // gives 3, but three entries remain, so 2. Repeated indexes count once and those outside the
    // list are ignored, so {1, 1, -3, 9} removes just e1.
    const Case cases[] = {
        {"above current", 3, {0, 2}, {"e1", "e3", "e4"}, 1, 0},
        {"below current", 1, {3, 4}, {"e0", "e1", "e2"}, 1, 2},
        {"current itself", 2, {2}, {"e0", "e1", "e3", "e4"}, -1, 2},
        {"current and above", 2, {1, 2, 3}, {"e0", "e4"}, -1, 1},
        {"no current", -1, {4, 0}, {"e1", "e2", "e3"}, -1, 0},
        {"last item -> new last", 0, {4}, {"e0", "e1", "e2", "e3"}, 0, 3},
        {"duplicates and strays", 4, {1, 1, -3, 9}, {"e0", "e2", "e3", "e4"}, 3, 1},
        {"everything", 2, {0, 1, 2, 3, 4}, {}, -1, -1},
        {"nothing", 2, {}, {"e0", "e1", "e2", "e3", "e4"}, 2, -1},
    };
    for (const Case& c : cases) {
        letters(5, c.current);
        EXPECT_EQ(removeEntries(c.selected), c.selectAfter) << c.what;
        EXPECT_EQ(playlist().entries(), c.left) << c.what;
        EXPECT_EQ(playlist().current(), c.currentAfter) << c.what;
    }
}

TEST_F(PlaylistEditing, RemovingThePlayingEntryLeavesItPlaying) {
    setPlaylist({tone("a.wav"), tone("b.wav"), tone("c.wav")});
    playIndex(1, true);
    ASSERT_TRUE(playing());
    // The returned 1 is now the slot of c.wav, which moved up into the gap. Only the list changes:
    // the stream goes on although no entry stands for it any more.
    EXPECT_EQ(removeEntries({1}), 1);
    EXPECT_EQ(playlist().current(), -1);
    EXPECT_TRUE(playing());
    EXPECT_EQ(playlist().entries(), (Entries{tone("a.wav"), tone("c.wav")}));
    // With no current entry, Next starts from the top.
    nextTrack(true);
    // Going on from -1 lands on index 0, so a removed current entry needs no special case before
    // the next track.
    EXPECT_EQ(playlist().current(), 0);
}

TEST_F(PlaylistEditing, PasteInsertsAfterTheFocusedItem) {
    // `focused` is the item to insert after, and `first` is the returned index of the first pasted
    // entry.
    struct Case {
        const char* what;
        int size, current, focused;
        int first, currentAfter;
        Entries result;
    };
    // Insertion is at focused + 1, or at the end when the focus is -1 or past the list. A current
    // entry at or below that point shifts by the number pasted: focus 2 inserts at 3, so current 7
    // becomes 7 + 2 = 9. Current 1 with insertion at 1 also shifts, to 3.
    const Case cases[] = {
        {"focus on item 3 of 10", 10, 7, 2, 3, 9, {"e0", "e1", "e2", "p", "q", "e3", "e4", "e5", "e6", "e7", "e8", "e9"}},
        {"current at the insertion point", 4, 1, 0, 1, 3, {"e0", "p", "q", "e1", "e2", "e3"}},
        {"current above stays", 4, 1, 1, 2, 1, {"e0", "e1", "p", "q", "e2", "e3"}},
        {"no focus -> end", 3, 2, -1, 3, 2, {"e0", "e1", "e2", "p", "q"}},
        {"focus past the end -> end", 3, 0, 7, 3, 0, {"e0", "e1", "e2", "p", "q"}},
        {"focus on the last item", 3, 2, 2, 3, 2, {"e0", "e1", "e2", "p", "q"}},
        {"empty playlist", 0, -1, -1, 0, -1, {"p", "q"}},
    };
    for (const Case& c : cases) {
        letters(c.size, c.current);
        EXPECT_EQ(insertEntries({"p", "q"}, c.focused), c.first) << c.what;
        EXPECT_EQ(playlist().entries(), c.result) << c.what;
        EXPECT_EQ(playlist().current(), c.currentAfter) << c.what;
    }
    letters(3, 1);
    // Pasting nothing returns -1 rather than an insertion index, and the list stays as it was.
    EXPECT_EQ(insertEntries({}, 0), -1);
    EXPECT_EQ(playlist().entries(), (Entries{"e0", "e1", "e2"}));
}

TEST_F(PlaylistEditing, MovesFollowTheCurrentEntryAndStopAtTheEnds) {
    // `moved` is the returned selection after the move, in ascending order even when `selected`
    // was not; it is empty when nothing moved.
    struct Case {
        const char* what;
        bool up;
        int current;
        Indexes selected;
        Indexes moved;
        Entries result;
        int currentAfter;
    };
    const Entries same = {"e0", "e1", "e2", "e3", "e4"};
    // Entries that are not selected can move too, and the current index has to follow them: moving
    // {2, 3} up past current e1 pushes e1 from 1 to 3. The scattered {4, 2} go to {1, 3}, each
    // changing places with the entry above it. A selection that touches the end it moves towards
    // is refused as a whole, so {0, 3} up leaves e3 in place as well.
    const Case cases[] = {
        {"up: the current entry", true, 2, {2}, {1}, {"e0", "e2", "e1", "e3", "e4"}, 1},
        {"up: the entry below current", true, 2, {3}, {2}, {"e0", "e1", "e3", "e2", "e4"}, 3},
        {"up: a block over current", true, 1, {2, 3}, {1, 2}, {"e0", "e2", "e3", "e1", "e4"}, 3},
        {"up: scattered, unsorted", true, 4, {4, 2}, {1, 3}, {"e0", "e2", "e1", "e4", "e3"}, 3},
        {"up: includes the first", true, 0, {0, 3}, {}, same, 0},
        {"down: the current entry", false, 2, {2}, {3}, {"e0", "e1", "e3", "e2", "e4"}, 3},
        {"down: the entry above current", false, 2, {1}, {2}, {"e0", "e2", "e1", "e3", "e4"}, 1},
        {"down: a block over current", false, 3, {1, 2}, {2, 3}, {"e0", "e3", "e1", "e2", "e4"}, 1},
        {"down: includes the last", false, 4, {1, 4}, {}, same, 4},
        {"nothing selected", false, 1, {}, {}, same, 1},
    };
    for (const Case& c : cases) {
        letters(5, c.current);
        EXPECT_EQ(c.up ? moveEntriesUp(c.selected) : moveEntriesDown(c.selected), c.moved) << c.what;
        EXPECT_EQ(playlist().entries(), c.result) << c.what;
        EXPECT_EQ(playlist().current(), c.currentAfter) << c.what;
    }
}

TEST_F(PlaylistEditing, SaveWritesM3uThatLoadsBackTheSame) {
    const std::string dir = ts::tempDir("plm-save");
    // Non-ASCII characters and a URL with a query check that entries are written without escaping.
    // The paths are absolute, so loading does not depend on where the list lies, and the audio
    // files need not exist.
    const Entries entries = {dir + "/Caf\xC3\xA9 \xE2\x80\x94 one.mp3", dir + "/sub/two.ogg",
                             "http://radio.example/live?x=1&y=2"};
    setPlaylist(entries, 1);
    const std::string path = dir + "/list.m3u";
    ASSERT_TRUE(savePlaylistM3u(path));
    // The exact bytes are compared because loading alone would not show a lost byte order mark or
    // a changed line ending.
    EXPECT_EQ(ts::readFile(path), "\xEF\xBB\xBF#EXTM3U\r\n" + entries[0] + "\r\n" + entries[1] + "\r\n" + entries[2] + "\r\n");
    EXPECT_EQ(loadPlaylistFile(path), entries);

    // Saving over an existing longer file replaces it completely.
    setPlaylist({entries[2]});
    ASSERT_TRUE(savePlaylistM3u(path));
    // The second list is shorter than the first; without truncation the old tail would load as
    // extra entries.
    EXPECT_EQ(loadPlaylistFile(path), Entries{entries[2]});

    // An empty playlist still makes a valid (empty) list.
    setPlaylist({});
    ASSERT_TRUE(savePlaylistM3u(dir + "/empty.m3u8"));
    EXPECT_EQ(ts::readFile(dir + "/empty.m3u8"), "\xEF\xBB\xBF#EXTM3U\r\n");
}

TEST_F(PlaylistEditing, SaveIntoAnUnwritablePlaceFails) {
    const std::string dir = ts::tempDir("plm-save-fail");
    setPlaylist({"/m/a.mp3", "/m/b.mp3"}, 1);
    // A copy, so that a failed save that altered the playlist would show up in the comparison.
    const Entries before = playlist().entries();
    // Three different ways to fail: the parent folder does not exist, the target is itself a
    // folder, and the target is a kernel file that takes no writes.
    const std::string targets[] = {dir + "/missing/list.m3u", dir, "/proc/version"};
    for (const std::string& target : targets) {
        EXPECT_FALSE(savePlaylistM3u(target)) << target;
        EXPECT_EQ(playlist().entries(), before) << target;
        EXPECT_EQ(playlist().current(), 1) << target;
    }
}

}  // namespace
