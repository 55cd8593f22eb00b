// The audio cache and downloads: names, the arguments yt-dlp gets, and the
// real Debian yt-dlp fetching from a loopback video site.
#include "youtube/youtube_cache.h"

#include "support/fixtures.h"
#include "youtube/youtube_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace youtube;
using namespace youtubetest;

namespace {

// Sets only the id and title; the other fields keep their defaults.
YouTubeResult result(const std::string& id, const std::string& title) {
    YouTubeResult r;
    r.id = id;
    r.title = title;
    return r;
}

}  // namespace

// The table shows the rules in combination. Each forbidden character becomes one space and control
// characters vanish, so a colon, a space and a quote leave three spaces. Spaces at both ends and
// leading dots and dashes are then dropped: ../../etc/passwd ends as "etc passwd". If nothing is
// left, the name is "video".
TEST(MakeSafeFileName, KeepsNamesInsideTheirFolderAndWithinFileNameLimits) {
    // One byte per character, so the limit of 150 characters applies before the one of 200 bytes.
    const std::string long200(200, 'a');
    const std::string accented150 = [] {
        std::string s;
        // 160 repeats make 320 bytes, past both limits. The expected 200 bytes hold 100 whole
        // characters.
        for (int i = 0; i < 160; ++i) s += "\xC3\xA9";  // é, two bytes each
        return s;
    }();
    struct Case {
        std::string title, expected;
    } cases[] = {
        {"Song: \"Live\" <at> the *Hall*? a/b\\c|d", "Song   Live   at  the  Hall   a b c d"},
        {"Tab\there\x01\x1f end", "Tabhere end"},
        {"  padded  ", "padded"},
        {"", "video"},
        {"\"*/:<>?\\|  ", "video"},
        {"..", "video"},
        {".", "video"},
        {"../../etc/passwd", "etc passwd"},
        {"-rf --no-preserve-root", "rf --no-preserve-root"},
        {".hidden", "hidden"},
        {"Café 50% off", "Café 50% off"},
        {long200, std::string(150, 'a')},
        // 150 characters would be 300 bytes: the byte limit cuts first, at
        // a character boundary.
        {accented150, accented150.substr(0, 200)},
    };
    for (const Case& c : cases) EXPECT_EQ(makeSafeFileName(c.title), c.expected) << c.title;
}

TEST(VideoIds, OnlyIdCharactersSurviveAndTheWatchAddressCarriesTheSanitisedId) {
    EXPECT_EQ(usableVideoId("dQw4w9WgXcQ"), "dQw4w9WgXcQ");
    EXPECT_EQ(usableVideoId("ab\"c&d"), "abcd");  // pasted addresses lose quotes and ampersands
    // Other characters outside the id set reject the whole id instead of being dropped: "a b"
    // gives nothing, not "ab". The last case is empty once its quote and ampersand are removed.
    for (const char* bad : {"", "../x", "a/b", "a b", "a.b", "\"&"}) EXPECT_EQ(usableVideoId(bad), "") << bad;
    EXPECT_EQ(usableVideoId(std::string(65, 'a')), "");

    // Nothing is contacted here, as watchAddress only builds text. The address is process-wide, so
    // it is cleared again below.
    setServiceBaseUrl(WebService::YouTubeSite, "http://127.0.0.1:9");
    EXPECT_EQ(watchAddress("a\"b&c"), "http://127.0.0.1:9/watch?v=abc");
    setServiceBaseUrl(WebService::YouTubeSite, "");
}

TEST(FetchArguments, ReachYtdlpAsOneVectorInTheirOrder) {
    PrivateFolders folders("yt-args");
    // Both calls below append to this one log, so the expected text is the fetch's arguments
    // followed by the download's.
    const std::string log = folders.root + "/args.txt";
    // A stand-in for yt-dlp that writes down its arguments, one per line.
    writeScript(folders.root + "/yt-dlp", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n");
    setYtdlpPath(folders.root + "/yt-dlp");
    setServiceBaseUrl(WebService::YouTubeSite, "http://127.0.0.1:9");

    EXPECT_EQ(fetchYouTubeAudio(result("abc", "T")).outcome, YouTubeFetch::Outcome::Failed);  // it wrote no file
    // The quotes become spaces and the last one is trimmed, so the title turns into "100%  live"
    // with two spaces before its percent sign is doubled.
    EXPECT_EQ(downloadYouTubeAudio(result("abc", "100% \"live\"")).outcome, YouTubeFetch::Outcome::Failed);
    // The cache folder follows XDG_CACHE_HOME. The downloads go to Downloads under HOME, because
    // this test writes no user-dirs.dirs naming another folder.
    const std::string cache = folders.root + "/cache/Voxtrellian/YouTubeCache";
    const std::string downloads = folders.root + "/Downloads/Voxtrellian/YouTube";
    // The format choices are separated by slashes and yt-dlp takes the first one available, so M4A
    // audio is preferred.
    const std::string common = "-f\nbestaudio[ext=m4a]/bestaudio[acodec=aac]/140\n--no-playlist\n--no-progress\n"
                               "--no-warnings\n--quiet\n";
    // With one argument per line, a file name containing spaces stays on a single line only if it
    // was passed as one argument. yt-dlp itself fills in %(ext)s, so that percent sign must stay
    // single. Only the fetch asks for the info file, and only the download forbids overwriting.
    EXPECT_EQ(testsupport::readFile(log),
              common + "--write-info-json\n-o\n" + cache + "/yt-abc.%(ext)s\nhttp://127.0.0.1:9/watch?v=abc\n" +
                  // The title's '%' is doubled: yt-dlp would read it as a field.
                  common + "--no-overwrites\n-o\n" + downloads + "/100%%  live.%(ext)s\nhttp://127.0.0.1:9/watch?v=abc\n");
}

TEST(FetchArguments, NothingRunsWithoutYtdlpOrWithAnIdThatIsNoId) {
    PrivateFolders folders("yt-none");
    setYtdlpPath("");
    EXPECT_EQ(fetchYouTubeAudio(result("abc", "T")).outcome, YouTubeFetch::Outcome::NoYtdlp);
    EXPECT_EQ(downloadYouTubeAudio(result("abc", "T")).outcome, YouTubeFetch::Outcome::NoYtdlp);
    // yt-dlp has to be usable here, or the missing program could be reported in place of the bad
    // id. The id ../abc is refused outright, not reduced to abc.
    ASSERT_TRUE(PrivateFolders::useDebianYtdlp());
    EXPECT_EQ(fetchYouTubeAudio(result("../abc", "T")).outcome, YouTubeFetch::Outcome::BadId);
}

TEST(AudioCache, ProbesTheSixExtensionsInOrder) {
    PrivateFolders folders("yt-probe");
    const std::string cache = youtubeCacheDir();
    fs::create_directories(cache);
    EXPECT_EQ(findCachedYouTubeAudio("vid"), "");
    // The webm file is written first and found while it is the only candidate. Once the m4a file
    // exists it wins, so the order of extensions decides.
    testsupport::writeFile(cache + "/yt-vid.webm", "w");
    testsupport::writeFile(cache + "/yt-vid.flac", "f");  // not one of the six
    EXPECT_EQ(findCachedYouTubeAudio("vid"), cache + "/yt-vid.webm");
    testsupport::writeFile(cache + "/yt-vid.m4a", "m");
    EXPECT_EQ(findCachedYouTubeAudio("vid"), cache + "/yt-vid.m4a");
}

// Each entry kept here misses one condition for being a cache file: a regular file directly in the
// folder, named with yt- in front and a dot in it.
TEST(AudioCache, SizeAndClearingCountFilesOnlyAndKeepEverythingElse) {
    PrivateFolders folders("yt-clear");
    const std::string cache = youtubeCacheDir();
    EXPECT_EQ(youtubeCacheSize(), 0u);  // no folder yet
    EXPECT_EQ(clearYouTubeCache(), 0);
    // The folder's name would qualify, so only its being a folder spares it. The file inside has a
    // qualifying name too, which shows that subfolders are not entered.
    fs::create_directories(cache + "/yt-folder.d");
    testsupport::writeFile(cache + "/yt-folder.d/yt-inner.m4a", std::string(7, 'x'));
    testsupport::writeFile(cache + "/yt-a.m4a", std::string(1000, 'a'));
    // An unfinished download counts as a cache file, so it is measured and cleared like the rest.
    testsupport::writeFile(cache + "/yt-b.webm.part", std::string(24, 'b'));
    testsupport::writeFile(cache + "/notes.txt", "keep");
    testsupport::writeFile(cache + "/yt-nodot", "keep");
    const std::string outside = folders.root + "/outside.m4a";
    testsupport::writeFile(outside, std::string(5000, 'o'));
    // A link with a qualifying name: neither its target's 5000 bytes nor the link itself may be
    // touched.
    fs::create_symlink(outside, cache + "/yt-link.m4a");

    // 1000 + 24 bytes; the 7 inside the folder and the 5000 behind the link are left out.
    EXPECT_EQ(youtubeCacheSize(), 1024u);
    EXPECT_EQ(clearYouTubeCache(), 2);
    EXPECT_EQ(youtubeCacheSize(), 0u);
    // symlink_status looks at the link itself, so the check does not pass or fail on account of
    // its target.
    for (const char* kept : {"/yt-folder.d/yt-inner.m4a", "/notes.txt", "/yt-nodot", "/yt-link.m4a"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(cache + kept))) << kept;
    EXPECT_TRUE(fs::exists(outside));
}

TEST(AudioCache, PurgingTheTemporaryFolderRemovesOnlyStrayYouTubeFiles) {
    PrivateFolders folders("yt-purge");
    const std::string tmp = folders.root + "/tmp/Voxtrellian";
    fs::create_directories(tmp);
    testsupport::writeFile(tmp + "/yt-x.m4a.part", "x");
    purgeTempYouTubeFiles();
    EXPECT_FALSE(fs::exists(tmp));  // emptied, so the folder went too

    // Second round, with a foreign file beside the stray one: the stray file goes, but the folder
    // has to stay because it is not empty.
    fs::create_directories(tmp);
    testsupport::writeFile(tmp + "/yt-y.webm", "y");
    testsupport::writeFile(tmp + "/other.txt", "keep");
    purgeTempYouTubeFiles();
    EXPECT_FALSE(fs::exists(tmp + "/yt-y.webm"));
    EXPECT_TRUE(fs::exists(tmp + "/other.txt"));
    purgeTempYouTubeFiles();  // nothing left to do: no harm
}

// The real yt-dlp against the loopback site.
class RealYtdlp : public ::testing::Test {
protected:
    void SetUp() override {
        // Also selects the Debian yt-dlp as the one in use. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no fetch is tried without it.
        ASSERT_TRUE(PrivateFolders::useDebianYtdlp()) << "the yt-dlp package is needed";
        site_.addVideo("abc123", m4aTone());
        folders_.useSite(site_);
    }
    // Declared before the site, so it is destroyed after it and then clears the service address
    // that pointed there.
    PrivateFolders folders_{"yt-real"};
    VideoSite site_;
};

TEST_F(RealYtdlp, FetchesIntoTheCacheOnceThenFindsItThere) {
    const YouTubeFetch first = fetchYouTubeAudio(result("abc123", "Tone"));
    ASSERT_EQ(first.outcome, YouTubeFetch::Outcome::Fetched) << first.detail;
    EXPECT_EQ(first.path, youtubeCacheDir() + "/yt-abc123.m4a");
    EXPECT_EQ(testsupport::readFile(first.path), m4aTone());
    // Every request target starts with a slash, so this counts all requests so far, redirects
    // included. It must be read before the second fetch to serve as the baseline.
    const size_t mediaRequests = site_.requestsFor("/");

    const YouTubeFetch second = fetchYouTubeAudio(result("abc123", "Tone"));
    EXPECT_EQ(second.outcome, YouTubeFetch::Outcome::FromCache);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(site_.requestsFor("/"), mediaRequests);  // yt-dlp did not run again
    // The audio, and yt-dlp's description of the video beside it.
    const std::string info = youtubeCacheDir() + "/yt-abc123.info.json";
    EXPECT_TRUE(fs::exists(info));
    // The info file also has a yt- name with a dot, so it counts towards the cache size along with
    // the audio.
    EXPECT_EQ(youtubeCacheSize(), m4aTone().size() + testsupport::readFile(info).size());
}

// The id was never added to the site. The watch address still redirects, and the media address
// then answers 404, which must reach the detail text. The size of 0 shows that no partial or info
// file stays in the cache.
TEST_F(RealYtdlp, AVideoTheSiteDoesNotHaveFailsAndLeavesNothing) {
    const YouTubeFetch f = fetchYouTubeAudio(result("gone", "Gone"));
    EXPECT_EQ(f.outcome, YouTubeFetch::Outcome::Failed);
    EXPECT_NE(f.detail.find("404"), std::string::npos) << f.detail;
    EXPECT_EQ(youtubeCacheSize(), 0u);
}

TEST_F(RealYtdlp, DownloadsUnderTheSafeTitleAndKeepsAnEarlierDownload) {
    const YouTubeFetch f = downloadYouTubeAudio(result("abc123", "A/B: \"Tone\""));
    ASSERT_EQ(f.outcome, YouTubeFetch::Outcome::Fetched) << f.detail;
    const std::string folder = folders_.root + "/Downloads/Voxtrellian/YouTube";
    // The slash becomes one space; the colon, the space and the opening quote make three; the
    // closing quote is trimmed from the end.
    EXPECT_EQ(f.path, folder + "/A B   Tone.m4a");
    EXPECT_EQ(testsupport::readFile(f.path), m4aTone());

    // The same title again: the file there is kept, and nothing is fetched.
    testsupport::writeFile(f.path, "the earlier download");
    // The file was given different text above, so a second download would show both in its
    // contents and in this count.
    const size_t requests = site_.requestsFor("/");
    const YouTubeFetch again = downloadYouTubeAudio(result("abc123", "A/B: \"Tone\""));
    EXPECT_EQ(again.path, f.path);
    EXPECT_EQ(testsupport::readFile(f.path), "the earlier download");
    EXPECT_EQ(site_.requestsFor("/"), requests);
}

TEST_F(RealYtdlp, DownloadsFollowTheUsersDownloadFolder) {
    fs::create_directories(folders_.root + "/config");
    // HOME is the test's root, so $HOME in the file leads there. The accented folder name must
    // come through unchanged.
    testsupport::writeFile(folders_.root + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    // An empty title falls back to the file name "video".
    const YouTubeFetch f = downloadYouTubeAudio(result("abc123", ""));
    ASSERT_EQ(f.outcome, YouTubeFetch::Outcome::Fetched) << f.detail;
    EXPECT_EQ(f.path, folders_.root + "/Téléchargements/Voxtrellian/YouTube/video.m4a");
}

TEST_F(RealYtdlp, ACacheFolderThatCannotBeMadeIsReportedAsSuch) {
    // A regular file in the middle of the path stops folders from being created below it even for
    // root, whom permission bits would not stop.
    testsupport::writeFile(folders_.root + "/blocker", "a file where a folder should be");
    // Overrides the cache folder set by folders_ for this test only. Being local, it is undone
    // before folders_ restores the environment.
    testsupport::ScopedEnv cache("XDG_CACHE_HOME", (folders_.root + "/blocker").c_str());
    const YouTubeFetch f = fetchYouTubeAudio(result("abc123", "Tone"));
    EXPECT_EQ(f.outcome, YouTubeFetch::Outcome::FolderNotWritable);
    EXPECT_EQ(f.folder, folders_.root + "/blocker/Voxtrellian/YouTubeCache");
    // The folder is dealt with before yt-dlp contacts the site, so a failure there costs no
    // request.
    EXPECT_EQ(site_.requestsFor("/"), 0u);
}
