// Reading M3U/M3U8/PLS files: encodings, line rules, relative entries,
// folders, and files that are not playlists at all.
#include "playback/playlist_files.h"

#include "support/fixtures.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace ts = testsupport;
using Entries = std::vector<std::string>;

TEST(PlaylistFiles, RecognisedByExtensionOnly) {
    // Only the name is judged, and none of these paths has to exist. Case does not matter, the
    // extension must be the last one, and it must belong to the final component: in
    // "/m/list.m3u/song" it is the folder that carries it.
    const std::pair<const char*, bool> cases[] = {
        {"/m/party.m3u", true},   {"/m/PARTY.M3U", true},      {"/m/a.m3u8", true},
        {"/m/radio.Pls", true},   {"/m/list.m3u.txt", false},  {"/m/m3u", false},
        {"/m/a.mp3", false},      {"/m/list.m3u/song", false}, {"", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isPlaylistFile(path), expected) << path;
}

TEST(PlaylistFiles, M3uLineRules) {
    // CRLF and LF are mixed on purpose, and the last line has no line end, so a parser that emits
    // entries only at a line break would lose it.
    const std::string text =
        "#EXTM3U\r\n"
        "#EXTINF:123,Artist - Title\r\n"
        "  songs/a.mp3 \t\r\n"
        "\r\n"
        "/abs/b.flac\n"
        "HTTP://radio.example/live\n"
        "https://x.example/y.mp3\n"
        "ftp://files.example/z.mp3\n"
        "\\\\server\\share\\c.mp3\n"
        "file:///home/u/My%20Music/d.ogg\n"
        "file://otherhost/e.ogg\n"
        "# a comment\n"
        "\tlast.wav";
    // Thirteen lines give eight entries. The three # lines, the blank one and the file URL naming
    // another host are dropped. Surrounding spaces and tabs go, the scheme test ignores case, and
    // a local file URL turns into a path with %20 decoded. The line starting with backslashes
    // counts as relative here, so it gets the base folder in front.
    EXPECT_EQ(parseM3u(text, "/lists/"),
              (Entries{"/lists/songs/a.mp3", "/abs/b.flac", "HTTP://radio.example/live", "https://x.example/y.mp3",
                       "ftp://files.example/z.mp3", "/lists/\\\\server\\share\\c.mp3", "/home/u/My Music/d.ogg",
                       "/lists/last.wav"}));
}

TEST(PlaylistFiles, M3uEncodings) {
    // The same list in the encodings playlists are found in; each must give
    // the accented names back as UTF-8.
    const std::string utf8Lines = "Caf\xC3\xA9.mp3\n\xC3\x9C" "ber.mp3\n";
    // The literal is split before "ber" because b and e are hex digits and would otherwise be read
    // as part of the \xDC escape.
    const std::string ansiLines = "Caf\xE9.mp3\n\xDC" "ber.mp3\n";
    std::string utf16le = "\xFF\xFE";
    // These characters have the same value in Latin-1 and Unicode, so each byte followed by a zero
    // byte is its little-endian UTF-16 form.
    for (char c : std::string("Caf\xE9.mp3\n\xDC" "ber.mp3\n")) {
        utf16le.push_back(c);
        utf16le.push_back('\0');
    }
    const Entries expected = {"/l/Caf\xC3\xA9.mp3", "/l/\xC3\x9C" "ber.mp3"};
    const std::pair<const char*, std::string> cases[] = {
        {"ANSI", ansiLines},
        {"UTF-8 without BOM", utf8Lines},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8Lines},
        {"UTF-16 with BOM", utf16le},
        {"mixed lines", "Caf\xE9.mp3\n\xC3\x9C" "ber.mp3\n"},
    };
    // The "mixed lines" case shows that the encoding is decided line by line: the first line is
    // not valid UTF-8 and is read as ANSI, while the second is kept as UTF-8. One decision for the
    // whole text would garble one of them.
    for (const auto& [name, bytes] : cases) EXPECT_EQ(parseM3u(bytes, "/l/"), expected) << name;

    // Windows-1252 punctuation, not C1 control characters.
    EXPECT_EQ(parseM3u("\x93Quoted\x94 \x80.mp3", "/l/"), Entries{"/l/\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x82\xAC.mp3"});
    // Old Mac line ends.
    EXPECT_EQ(parseM3u("a.mp3\rb.mp3\r", ""), (Entries{"a.mp3", "b.mp3"}));
}

TEST(PlaylistFiles, PlsKeysGapsAndLimits) {
    const std::string text =
        "[Playlist]\r\n"
        "NumberOfEntries=4\r\n"
        "file1=one.mp3\r\n"
        "Title1=One\r\n"
        "FILE2 = \"http://radio.example/two\"\r\n"
        "Length2=-1\r\n"
        "File4=four.mp3\r\n"
        "Version=2\r\n";
    // Entries are taken by number until one is missing. There is no File3, so File4 is not
    // reached, whatever NumberOfEntries says. Section and key names ignore case, spaces around the
    // equals sign are dropped, and so are the quotes around a value.
    EXPECT_EQ(parsePls(text, "/p/"), (Entries{"/p/one.mp3", "http://radio.example/two"}));

    // Only the playlist section counts, and the first of a repeated key.
    EXPECT_EQ(parsePls("[other]\nFile1=x.mp3\n[playlist]\nFile1=/a.mp3\nFile1=/b.mp3\n", ""), Entries{"/a.mp3"});
    EXPECT_TRUE(parsePls("File1=/a.mp3\n", "").empty()) << "keys outside any section";
    EXPECT_TRUE(parsePls("[playlist]\nFile1=\nFile2=/b.mp3\n", "").empty()) << "an empty key ends the list";

    std::string many = "[playlist]\n";
    for (int i = 1; i <= 1005; ++i) many += "File" + std::to_string(i) + "=/s" + std::to_string(i) + ".mp3\n";
    Entries got = parsePls(many, "");
    // The list is capped at 1000 entries; of the 1005 given, the last five are dropped. This must
    // be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.back(), "/s1000.mp3");
}

class PlaylistFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ts::tempDir("playlist-files"); }
    // Returning the full path lets a table of cases create its files right where it lists them.
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        ts::writeFile(path, bytes);
        return path;
    }
    std::string dir_;
};

TEST_F(PlaylistFileOnDisk, RelativeLinesFollowThePlaylistAndFoldersExpand) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/album/cd2");
    ts::writeFile(dir_ + "/album/01.mp3", "x");
    ts::writeFile(dir_ + "/album/cover.jpg", "x");
    ts::writeFile(dir_ + "/album/cd2/02.flac", "x");

    std::string m3u = write("party.m3u", "#EXTM3U\nmissing.mp3\nalbum\nhttp://r.example/s\n");
    // A line naming a folder is replaced, at its own position, by the audio files below it,
    // subfolders included; cover.jpg is left out. A missing file stays in the list, since only
    // folders are looked into.
    EXPECT_EQ(loadPlaylistFile(m3u), (Entries{dir_ + "/missing.mp3", dir_ + "/album/01.mp3", dir_ + "/album/cd2/02.flac",
                                              "http://r.example/s"}));
    std::string pls = write("radio.PLS", "[playlist]\nFile1=album\nFile2=/x/y.ogg\n");
    EXPECT_EQ(loadPlaylistFile(pls), (Entries{dir_ + "/album/01.mp3", dir_ + "/album/cd2/02.flac", "/x/y.ogg"}));
    // An argument that is a playlist gives its entries, and an ordinary file gives just itself.
    EXPECT_EQ(expandPlaylistArgument(m3u).size(), 4u);
    EXPECT_EQ(expandPlaylistArgument(dir_ + "/album/01.mp3"), Entries{dir_ + "/album/01.mp3"});
}

TEST_F(PlaylistFileOnDisk, WhatIsNotAReadablePlaylistGivesNothing) {
    std::string binary;
    // 7919 is odd, so the low byte runs through all 256 values before repeating. The junk
    // therefore holds line breaks and zero bytes too, and it is the same on every run.
    for (int i = 0; i < 4096; ++i) binary.push_back(char((i * 7919 + 13) & 0xFF));
    // The folder's name has a playlist extension, so the name alone cannot rule it out.
    std::filesystem::create_directories(dir_ + "/folder.m3u");
    // Nothing ever writes to these: opening one as a file would block.
    for (const char* pipe : {"/pipe.m3u", "/pipe.pls"}) ASSERT_EQ(::mkfifo((dir_ + pipe).c_str(), 0600), 0);
    const std::pair<const char*, std::string> cases[] = {
        {"binary .m3u", write("garbage.m3u", binary)},
        {"binary .pls", write("garbage.pls", binary)},
        {"no extension", write("noext", "/a.mp3\n")},
        {"missing file", dir_ + "/nothing-here.m3u"},
        {"a folder", dir_ + "/folder.m3u"},
        {"a FIFO .m3u", dir_ + "/pipe.m3u"},
        {"a FIFO .pls", dir_ + "/pipe.pls"},
        {"PLS without its section", write("bare.pls", "File1=/a.mp3\n")},
        {"only comments", write("empty.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,x\r\n\r\n")},
    };
    for (const auto& [name, path] : cases) EXPECT_TRUE(loadPlaylistFile(path).empty()) << name;
}

TEST(PlaylistFiles, TruncatedInputNeverReadsPastTheEnd) {
    // Every prefix of a file mixing all the features; the sanitizers catch
    // any read beyond the bytes given.
    const std::string m3u = "\xEF\xBB\xBF#EXTM3U\r\nCaf\xE9.mp3\r\n\xC3\xA9t\xC3\xA9.mp3\nfile:///a%2\n";
    // The text ends on a UTF-8 lead byte with nothing after it, and shorter prefixes also cut
    // through the section name, a key and an open quote.
    const std::string pls = "[playlist]\nFile1=\"/a.mp3\"\nFILE2=b\xC3";
    // The loop takes in both ends, the empty input at n = 0 and the complete text; the results are
    // ignored here.
    for (size_t n = 0; n <= m3u.size(); ++n) parseM3u(std::string_view(m3u).substr(0, n), "/f/");
    for (size_t n = 0; n <= pls.size(); ++n) parsePls(std::string_view(pls).substr(0, n), "/f/");
    EXPECT_EQ(parseM3u("file:///a%2", ""), Entries{"/a%2"}) << "an incomplete escape stays as written";
}

}  // namespace
