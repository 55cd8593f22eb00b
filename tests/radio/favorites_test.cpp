// Favorite stations on a real SQLite file: what Ctrl+D offers, the playlist
// readers behind Import over the forms files come in (and the junk they
// must survive), Export and its round trip, and the list's edits.
#include "radio/favorites.h"

#include "playback/playlist.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

using Stations = std::vector<std::pair<std::string, std::string>>;

// Turns the stations into plain pairs, which can be compared with == and printed by the test
// library. Their order is kept, so the tests check that too.
Stations pairsOf(const std::vector<ImportedStation>& stations) {
    Stations out;
    for (const ImportedStation& s : stations) out.emplace_back(s.name, s.url);
    return out;
}

// Keeps the order of the list, which is what the tests for moving and sorting look at.
std::vector<std::string> namesOf(const std::vector<RadioFavorite>& list) {
    std::vector<std::string> out;
    for (const RadioFavorite& f : list) out.push_back(f.name);
    return out;
}

// The database and the playlist are global objects shared by the whole test program. Each test
// therefore opens a database in a folder named after itself and starts with an empty playlist.
class FavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tempDir("favorites-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        playlist().clear();
    }
    // Closes and clears again, so that no open file or playlist entry reaches the next test. Some
    // tests have closed the database themselves by then, so closing twice has to work.
    void TearDown() override {
        appDatabase().close();
        playlist().clear();
    }
    void add(std::initializer_list<const char*> names) {
        for (const char* n : names) ASSERT_GE(appDatabase().addRadioFavorite(n, std::string("http://radio/") + n), 0);
    }
    // Reads from the database on each call, so a list fetched earlier does not follow later
    // changes.
    static std::vector<RadioFavorite> favorites() { return appDatabase().getRadioFavorites(); }

    std::string dir_;
};

}  // namespace

TEST_F(FavoritesTest, CurrentStreamOffer) {
    add({"Jazz"});
    struct Case {
        std::vector<std::string> entries;
        int current;
        std::string url, refusal;
    } cases[] = {
        {{}, -1, "", "No stream playing"},
        {{"http://other/live"}, -1, "", "No stream playing"},
        {{"/music/a.mp3"}, 0, "", "Not a stream"},
        {{"HTTP://RADIO/jazz"}, 0, "", "Stream already in favorites"},
        {{"/music/a.mp3", "https://other/live"}, 1, "https://other/live", ""},
    };
    for (const Case& c : cases) {
        playlist().assign(c.entries, c.current);
        StreamOffer offer = currentStreamOffer();
        EXPECT_EQ(offer.url, c.url) << c.entries.size() << " " << c.current;
        EXPECT_EQ(offer.refusal, c.refusal);
    }
    playlist().assign({"/music/a.mp3"}, 0);
    EXPECT_EQ(currentStreamUrl(), "");
    // Unlike the offer, the plain address is returned even though this station is already a
    // favorite.
    playlist().assign({"http://radio/Jazz"}, 0);
    EXPECT_EQ(currentStreamUrl(), "http://radio/Jazz");
}

TEST(FavoritesImport, PlsVariants) {
    // Entries are read by number from File1 up until one is missing or empty; NumberOfEntries does
    // not help, since it says 3 in the first row and File4 is still left out. An entry that is
    // present but refused, such as a local path, does not end the reading. Keys and the section
    // name are matched in any letter case, and a station without a title is named by its address.
    struct Case {
        const char* what;
        std::string bytes;
        Stations expected;
    } cases[] = {
        {"a missing File3 ends the list",
         "[playlist]\nFile1=http://a/1\nTitle1=One\nFile2=http://a/2\nFile4=http://a/4\nNumberOfEntries=3\n",
         {{"One", "http://a/1"}, {"http://a/2", "http://a/2"}}},
        {"local paths and other schemes are skipped, the reading goes on",
         "[Playlist]\r\nfile1=/music/x.mp3\r\nFILE2=ftp://a/f\r\nFile3=HTTPS://a/3\r\nTitle3=  Three  \r\n",
         {{"Three", "HTTPS://a/3"}}},
        {"an address with a blank inside is refused",
         "[playlist]\nFile1=http://a/b c\nFile2=http://a/2\nTitle2=Tab\there\n",
         {{"Tab here", "http://a/2"}}},
        {"an empty File1 ends at once", "[playlist]\nFile1=\nFile2=http://a/2\n", {}},
        {"entries outside the playlist section do not count", "[other]\nFile1=http://a/1\n", {}},
        {"BOM and CR-only line ends", "\xEF\xBB\xBF[playlist]\rFile1=http://a/1\rTitle1=Caf\xE9\r", {{"Caf\xC3\xA9", "http://a/1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(pairsOf(readPlsStations(c.bytes)), c.expected) << c.what;
}

TEST(FavoritesImport, M3uVariants) {
    struct Case {
        const char* what;
        std::string bytes;
        Stations expected;
    } cases[] = {
        {"#EXTINF, then a comment, then the address",
         "#EXTM3U\n#EXTINF:-1,  Jazz FM\n# a comment\nhttp://a/jazz\nhttp://a/bare\n",
         {{"Jazz FM", "http://a/jazz"}, {"http://a/bare", "http://a/bare"}}},
        {"a plain path clears the title",
         "#EXTINF:-1,Lost\n/music/local.mp3\nhttp://a/1\n", {{"http://a/1", "http://a/1"}}},
        {"#EXTINF without a comma keeps the title before it",
         "#EXTINF:-1,Kept\n#EXTINF:-1\nhttp://a/1\n", {{"Kept", "http://a/1"}}},
        {"the name is the text after the first comma",
         "#extinf:-1 tvg-name=\"x\",News, Talk\nHTTPS://a/n\n", {{"News, Talk", "HTTPS://a/n"}}},
        {"BOM, CR-only line ends, blanks around lines",
         "\xEF\xBB\xBF#EXTM3U\r\t#EXTINF:-1,One\t\r  http://a/1  \r", {{"One", "http://a/1"}}},
        {"Windows-1252 names become UTF-8",
         "#EXTINF:-1,Radio Fran\xE7" "aise \x96 Info\r\nhttp://a/fr\r\n",
         {{"Radio Fran\xC3\xA7" "aise \xE2\x80\x93 Info", "http://a/fr"}}},
        {"lines with control characters, addresses with blanks or other schemes are left out",
         "#EXTINF:-1,Bad\nhttp://a/\x01x\nhttp://a/b c\nrtsp://a/r\nhttp://a/ok\n", {{"http://a/ok", "http://a/ok"}}},
        {"an unnamed address with a login is named without it",
         "http://dj:s3cret@a/live\n", {{"http://a/live", "http://dj:s3cret@a/live"}}},
        {"binary junk", "\x89PNG\r\n\x1a\n\x7f\xff\xfe\x01\x02garbage", {}},
        {"a file with no entries", "#EXTM3U\n\n# nothing\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pairsOf(readM3uStations(c.bytes)), c.expected) << c.what;
}

TEST(FavoritesImport, AtMostAThousandStations) {
    std::string m3u, pls = "[playlist]\n";
    for (int i = 1; i <= 1500; ++i) {
        m3u += "#EXTINF:-1,S" + std::to_string(i) + "\nhttp://a/" + std::to_string(i) + "\n";
        pls += "File" + std::to_string(i) + "=http://a/" + std::to_string(i) + "\n";
    }
    for (const auto& list : {readM3uStations(m3u), readPlsStations(pls)}) {
        ASSERT_EQ(list.size(), 1000u);
        EXPECT_EQ(list.back().url, "http://a/1000");
    }
}

TEST_F(FavoritesTest, ImportFromFiles) {
    struct Case {
        const char* file;
        std::string bytes;
        int imported;
        std::string message;
    } cases[] = {
        {"two.M3U8", "#EXTINF:-1,One\nhttp://a/1\nhttp://a/2\n", 2, "Imported 2 stations"},
        {"UPPER.PLS", "[playlist]\nFile1=http://a/3\nTitle1=Three\n", 1, "Imported 1 station"},
        // Read as PLS only by its extension.
        {"pls-as-m3u.txt", "[playlist]\nFile1=http://a/9\n", 0, "No stations found to import"},
        {"nul.m3u", std::string("http://a/4\n\0\0\0", 14), 0, "No stations found to import"},
        {"empty.m3u", "", 0, "No stations found to import"},
        {"huge.m3u", std::string(kMaxImportBytes + 1, '\n') + "http://a/5\n", 0, "The file is too large to import"},
        // Addresses already stored (letter case aside) and repeats in the
        // file are left out, and counted.
        {"again.m3u", "http://A/1\nhttp://a/6\nhttp://a/6\n", 1, "Imported 1 stations, 2 already in favorites"},
        {"same.pls", "[playlist]\nFile1=http://a/3\nTitle1=Three again\n", 0, "No new stations: 1 already in favorites"},
    };
    int total = 0;
    for (const Case& c : cases) {
        writeFile(dir_ + "/" + c.file, c.bytes);
        ImportResult r = importStationsFromFile(dir_ + "/" + c.file);
        EXPECT_EQ(r.imported, c.imported) << c.file;
        EXPECT_EQ(r.message, c.message) << c.file;
        total += c.imported;
        // The running total is compared with what is really stored, so a station that was counted
        // but not saved, or saved but not counted, shows up at once.
        EXPECT_EQ(int(favorites().size()), total) << c.file;
    }
    // Names sort without regard to letter case: by bytes, "One" and "Three" would come before
    // "http". The later title "Three again" has not replaced the stored name.
    EXPECT_EQ(namesOf(favorites()), (std::vector<std::string>{"http://a/2", "http://a/6", "One", "Three"}));

    ImportResult missing = importStationsFromFile(dir_ + "/none.m3u");
    EXPECT_EQ(missing.imported, 0);
    EXPECT_EQ(missing.message, "No stations found to import");
    // A folder with a playlist's name is no file.
    std::filesystem::create_directory(dir_ + "/folder.pls");
    EXPECT_EQ(importStationsFromFile(dir_ + "/folder.pls").imported, 0);

    // The file is the one that gave two stations at first, so the failure can only come from the
    // closed database.
    appDatabase().close();
    ImportResult closed = importStationsFromFile(dir_ + "/two.M3U8");
    EXPECT_EQ(closed.imported, 0);
    EXPECT_EQ(closed.message, "The library database is unavailable");
}

TEST_F(FavoritesTest, ExportWritesM3uAndImportsBack) {
    const std::string path = dir_ + "/radio_favorites.m3u";
    // With no favorites the reason is returned and no file is created, not even an empty one.
    EXPECT_EQ(exportFavoritesToM3u(path), "No favorites to export");
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_GE(appDatabase().addRadioFavorite("Caf\xC3\xA9 \xE2\x98\x95", "https://a/cafe?x=1&y=2"), 0);
    // The comma is there for the way back: the name is what follows the first comma of the #EXTINF
    // line, so "News, Talk" must survive whole.
    ASSERT_GE(appDatabase().addRadioFavorite("News, Talk", "http://a/news"), 0);
    EXPECT_EQ(exportFavoritesToM3u(path), "Exported 2 stations");
    // The exact bytes matter to other players: a UTF-8 byte order mark, CR LF line ends, and
    // addresses written without any escaping.
    EXPECT_EQ(readFile(path),
              "\xEF\xBB\xBF#EXTM3U\r\n"
              "#EXTINF:-1,Caf\xC3\xA9 \xE2\x98\x95\r\nhttps://a/cafe?x=1&y=2\r\n"
              "#EXTINF:-1,News, Talk\r\nhttp://a/news\r\n");

    // A folder that does not exist: said, nothing written.
    EXPECT_EQ(exportFavoritesToM3u(dir_ + "/no/such/folder/x.m3u"), "Failed to write file");

    // Into the same favorites nothing is new; into another set of
    // favorites the names and addresses come back as they were.
    const std::vector<RadioFavorite> before = favorites();
    EXPECT_EQ(importStationsFromFile(path).message, "No new stations: 2 already in favorites");
    EXPECT_EQ(favorites().size(), 2u);
    // A second, empty database is opened in place of the first, so nothing is left out as already
    // present.
    appDatabase().close();
    ASSERT_TRUE(appDatabase().open(dir_ + "/Other.db"));
    ImportResult back = importStationsFromFile(path);
    EXPECT_EQ(back.imported, 2);
    std::vector<RadioFavorite> all = favorites();
    ASSERT_EQ(all.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(all[i].name, before[i].name);
        EXPECT_EQ(all[i].url, before[i].url);
    }
}

TEST_F(FavoritesTest, MoveAtTheEndsAndFromTheMiddle) {
    add({"Alpha", "Bravo", "Charlie", "Delta"});
    std::vector<RadioFavorite> list = favorites();

    // The first entry up, the last one down, and the indexes just outside the list on both sides:
    // each leaves the order alone and has nothing to say.
    for (auto [index, up] : {std::pair{0, true}, {3, false}, {-1, true}, {4, true}}) {
        FavoritesChange none = moveFavorite(list, index, up);
        EXPECT_FALSE(none.changed) << index;
        EXPECT_EQ(none.spoken, "");
    }
    EXPECT_EQ(favorites()[0].sortOrder, 0) << "nothing stored";

    // Charlie goes from index 2 to 1. The result gives the row to select next and names the
    // station now above it.
    FavoritesChange c = moveFavorite(list, 2, true);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.select, 1);
    EXPECT_EQ(c.spoken, "Charlie moved below Alpha");
    // moveFavorite() works from the list it is given and does not update it, so a fresh one is
    // read before the next move; an old one would have the wrong neighbours.
    list = favorites();
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Alpha", "Charlie", "Bravo", "Delta"}));

    c = moveFavorite(list, 1, true);
    EXPECT_EQ(c.select, 0);
    EXPECT_EQ(c.spoken, "Charlie moved to top");
    list = favorites();
    // The list is now Charlie, Alpha, Bravo, Delta, so index 2 is Bravo and moving it down puts it
    // last, at index 3.
    c = moveFavorite(list, 2, false);
    EXPECT_EQ(c.spoken, "Bravo moved below Delta");
    EXPECT_EQ(c.select, 3);
    EXPECT_EQ(namesOf(favorites()), (std::vector<std::string>{"Charlie", "Alpha", "Delta", "Bravo"}));

    // Once ordered, a new station goes to the end, not to its letter.
    add({"Able"});
    EXPECT_EQ(favorites().back().name, "Able");
}

TEST_F(FavoritesTest, RemoveAndEdit) {
    add({"A", "B", "C"});
    std::vector<RadioFavorite> list = favorites();
    // After a removal the selection stays on the same index, or moves to the new last entry if
    // that index is gone: removing 2 of three selects 1, removing 0 of two selects 0, and removing
    // the only one gives -1.
    FavoritesChange c = removeFavorite(list, 2);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.select, 1) << "the new last one";
    EXPECT_EQ(c.spoken, "Station removed");
    c = removeFavorite(favorites(), 0);
    EXPECT_EQ(c.select, 0);
    c = removeFavorite(favorites(), 0);
    EXPECT_EQ(c.select, -1) << "the list is empty";
    EXPECT_TRUE(favorites().empty());
    EXPECT_FALSE(removeFavorite(favorites(), 0).changed);

    add({"Old"});
    list = favorites();
    // Name and address are both required, and text made only of blanks and tabs counts as empty.
    // Such an edit is refused without a word and changes nothing.
    for (auto [name, url] : {std::pair{" \t ", "http://x"}, {"Name", "  "}, {"", ""}}) {
        c = editFavorite(list, 0, name, url);
        EXPECT_FALSE(c.changed);
        EXPECT_EQ(c.spoken, "");
    }
    EXPECT_EQ(favorites()[0].name, "Old");
    // Blanks and tabs around both values are trimmed before they are stored.
    c = editFavorite(list, 0, "\t New name ", " http://new/url\t");
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.select, 0);
    EXPECT_EQ(c.spoken, "Station updated");
    EXPECT_EQ(favorites()[0].name, "New name");
    EXPECT_EQ(favorites()[0].url, "http://new/url");

    appDatabase().close();
    // The old list still has its entry, so index 0 is valid and each refusal comes from the closed
    // database. The move needs two entries for that reason: with one, moving down would already be
    // refused at the end of the list.
    EXPECT_FALSE(editFavorite(list, 0, "X", "http://x").changed);
    EXPECT_FALSE(removeFavorite(list, 0).changed);
    EXPECT_FALSE(moveFavorite({list[0], list[0]}, 0, false).changed);
}
