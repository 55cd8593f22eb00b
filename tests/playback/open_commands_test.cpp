// Open, Open URL, Add Folder, the forwarded batch and paste, from what the
// dialogs and the clipboard hand over to what plays and what is said.
#include "playback/open_commands.h"

#include "playback/folder_scan.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using playbacktest::PlaybackTest;
using playbacktest::tone;
using Entries = std::vector<std::string>;

// Gives each test a small music folder: two audio files at the top, one in a subfolder, and a text
// file that no scan should pick up.
class OpenCommands : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        music_ = dir_ + "/music";
        // Creates music_ and its subfolder in one call. Both must exist before the copies, since
        // copy_file does not create directories.
        fs::create_directories(music_ + "/sub");
        for (const char* name : {"b.wav", "A.wav", "sub/c.wav"}) fs::copy_file(tone("a.wav"), music_ + "/" + name);
        ts::writeFile(music_ + "/notes.txt", "x");
    }
    std::string music_;
};

TEST_F(OpenCommands, AddFolderReplacesTheListAndSaysHowMany) {
    setPlaylist({tone("b.wav")});
    playIndex(0, true);
    // Throws away what has been said so far, so the later comparison sees only the folder message.
    spoken();

    addFolderChosen(music_);
    // The scan goes into subfolders and its result is sorted: A.wav comes first although b.wav was
    // created before it. notes.txt is missing, which gives the count of 3.
    EXPECT_EQ(playlist().entries(), (Entries{music_ + "/A.wav", music_ + "/b.wav", music_ + "/sub/c.wav"}));
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());
    EXPECT_EQ(spoken(), Entries{"3 files loaded"});

    fs::create_directories(dir_ + "/empty/sub");
    addFolderChosen(dir_ + "/empty");
    EXPECT_EQ(spoken(), Entries{"No audio files found"});
    EXPECT_EQ(playlist().entries().size(), 3u) << "the list stays as it was";
    EXPECT_TRUE(playing());
}

TEST_F(OpenCommands, OpenDialogChoices) {
    // Relative entries are resolved against the playlist's own folder, so music/b.wav becomes the
    // same path as b.
    ts::writeFile(dir_ + "/two.m3u", "#EXTM3U\nmusic/b.wav\nmusic/sub/c.wav\n");
    ts::writeFile(dir_ + "/none.m3u", "#EXTM3U\n");
    const std::string b = music_ + "/b.wav", c = music_ + "/sub/c.wav";

    openChosenFiles({b});
    EXPECT_EQ(playlist().entries(), Entries{b});
    EXPECT_EQ(playlist().current(), 0);

    appSettings().loadFolder = true;
    // One audio file with loadFolder on brings in its neighbours but not the subfolder, and
    // playback starts at the chosen file, index 1.
    openChosenFiles({b});
    EXPECT_EQ(playlist().entries(), (Entries{music_ + "/A.wav", b}));
    EXPECT_EQ(playlist().current(), 1);

    // loadFolder is still on, yet a playlist file yields its own entries and not its folder.
    openChosenFiles({dir_ + "/two.m3u"});
    EXPECT_EQ(playlist().entries(), (Entries{b, c}));
    EXPECT_EQ(playlist().current(), 0);

    // With several choices the order is kept and the playlist is expanded in place. Duplicates
    // stay, so c appears twice, and no folder is loaded.
    openChosenFiles({c, dir_ + "/two.m3u", music_ + "/A.wav"});
    EXPECT_EQ(playlist().entries(), (Entries{c, b, c, music_ + "/A.wav"}));
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());

    openChosenFiles({});  // Cancel
    EXPECT_EQ(playlist().entries().size(), 4u);

    // A playlist with nothing in it empties the list, starts nothing, and
    // says so.
    spoken();
    openChosenFiles({dir_ + "/none.m3u"});
    EXPECT_EQ(spoken(), Entries{"No entries found in none.m3u"});
    EXPECT_TRUE(playlist().entries().empty());
    // An empty list has no current entry, which is shown as -1.
    EXPECT_EQ(playlist().current(), -1);
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(OpenCommands, OpenUrlTakesTheTrimmedAddress) {
    const std::pair<const char*, const char*> clipboard[] = {
        {"  https://radio.example/live\r\n", "https://radio.example/live"},
        {"HTTP://R.EXAMPLE/x", "HTTP://R.EXAMPLE/x"},
        {"ftp://files.example/a.mp3", ""},
        {"/home/u/a.mp3", ""},
        {"", ""},
    };
    // Surrounding white space goes, and the scheme is matched without regard to case but returned
    // as typed. Text that is not an http or https address gives an empty string.
    for (const auto& [text, expected] : clipboard) EXPECT_EQ(initialUrlText(text), expected) << text;
    EXPECT_EQ(initialUrlText("http://x/" + std::string(3000, 'a')).size(), kMaxUrlLength);

    setPlaylist({tone("a.wav"), tone("b.wav")});
    openUrlEntry("   ");
    EXPECT_EQ(playlist().entries().size(), 2u) << "a blank entry changes nothing";

    // Nothing listens on the port: the address is the whole list, it fails,
    // and the user is told (it was an explicit single choice).
    std::string url = "http://127.0.0.1:" + std::to_string(ts::IcyServer::closedPort()) + "/stream";
    openUrlEntry("  " + url + " ");
    EXPECT_EQ(playlist().entries(), Entries{url});
    EXPECT_EQ(playlist().current(), 0);
    // The connection fails in the background, so the message may come after openUrlEntry has
    // returned.
    EXPECT_TRUE(waitUntil([&] { return !host_.messages.empty(); }));
    EXPECT_EQ(host_.messages.size(), 1u);
}

TEST_F(OpenCommands, ForwardedBatchReplacesTheList) {
    EXPECT_FALSE(takeOverPendingBatch());

    setPlaylist({tone("c.wav")}, 0);
    playlist().addPending({music_ + "/b.wav", music_ + "/A.wav"});
    EXPECT_TRUE(takeOverPendingBatch());
    // The batch keeps the order it was handed over in: b.wav stays ahead of A.wav.
    EXPECT_EQ(playlist().entries(), (Entries{music_ + "/b.wav", music_ + "/A.wav"}));
    EXPECT_EQ(playlist().current(), 0);
    // The pending entries are used up by the call, so the same batch is not taken over twice.
    EXPECT_TRUE(playlist().pending().empty());
    EXPECT_TRUE(playing());

    // One file with "LoadFolder" brings its folder and starts at the file.
    appSettings().loadFolder = true;
    playlist().addPending({music_ + "/b.wav"});
    EXPECT_TRUE(takeOverPendingBatch());
    EXPECT_EQ(playlist().entries(), (Entries{music_ + "/A.wav", music_ + "/b.wav"}));
    EXPECT_EQ(playlist().current(), 1);
}

TEST_F(OpenCommands, PasteTakesFilesFirstThenTextLines) {
    const std::string wav = music_ + "/b.wav";
    const Entries folder = {music_ + "/A.wav", music_ + "/b.wav", music_ + "/sub/c.wav"};

    // The folder is replaced by its audio files, while the text file and the missing file drop
    // out. Something is left, so the clipboard text is not looked at.
    EXPECT_EQ(pasteLocations({music_ + "/sub", music_ + "/notes.txt", dir_ + "/gone.mp3", wav}, "http://ignored/"),
              (Entries{music_ + "/sub/c.wav", wav}));

    const std::string text = "  http://radio.example/a  \r\n\r\n\tRTSP://cam.example/s\nmms://old.example/x\n" + music_ +
                             "\n" + music_ + "/notes.txt\n" + dir_ + "/gone.mp3\nfile://" + music_ + "/b.wav\n";
    Entries expected = {"http://radio.example/a", "RTSP://cam.example/s", "mms://old.example/x"};
    expected.insert(expected.end(), folder.begin(), folder.end());
    expected.push_back(wav);
    // Dropped files that bring nothing leave the text to speak.
    EXPECT_EQ(pasteLocations({music_ + "/notes.txt"}, text), expected);
    EXPECT_TRUE(pasteLocations({}, "").empty());
}

TEST(OpenDialog, FiltersCoverWhatAFolderScanCollects) {
    std::vector<FileFilter> filters = openFileFilters();
    ASSERT_EQ(filters.size(), 5u);
    EXPECT_EQ(filters[0].label, "All Supported");
    EXPECT_EQ(filters[4].patterns, "*");
    // Anything Add Folder would collect can also be picked by hand.
    for (const std::string& ext : kAudioExtensions) {
        EXPECT_NE((filters[1].patterns + ";").find("*" + ext + ";"), std::string::npos) << ext;
        EXPECT_NE((filters[0].patterns + ";").find("*" + ext + ";"), std::string::npos) << ext;
    }
    EXPECT_EQ(filters[1].patterns.find("*.wmv"), std::string::npos);
    EXPECT_EQ(filters[1].patterns.find("*.m3u"), std::string::npos);
    EXPECT_EQ(openDialogWildcard().rfind("All Supported|*.mp3;*.mp2;", 0), 0u);
}

}  // namespace
