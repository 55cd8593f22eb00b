// YouTube search and playlists: what typed text is, the textual JSON
// reader, the Data API over a loopback server with answers shaped like the
// service's, and yt-dlp's JSON lines from a stand-in program that prints
// recorded output (the real yt-dlp only produces them online).
#include "youtube/youtube_search.h"

#include "net/service_hosts.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "support/scoped_env.h"
#include "youtube_env.h"
#include "youtube/ytdlp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

using namespace youtube;
using testsupport::ScopedEnv;

namespace {

std::string labels(const std::vector<YouTubeResult>& results) {
    std::string s;
    for (const YouTubeResult& r : results) s += r.id + ": " + youtubeResultLabel(r) + "\n";
    return s;
}

FetchControl quickFetch() {
    FetchControl c;
    c.connectTimeoutMs = 5000;
    c.totalTimeoutMs = 20000;
    return c;
}

}  // namespace

TEST(YouTubeAddress, ReadsWhatAPastedAddressNames) {
    struct Case {
        const char* text;
        bool ok;
        const char* id;
        bool playlist, channel;
    } cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true, "dQw4w9WgXcQ", false, false},
        {"https://www.youtube.com/watch?v=abc&t=42s", true, "abc", false, false},
        {"https://m.youtube.com/watch?v=abc#frag", true, "abc", false, false},
        // Both a video and a list: the playlist wins.
        {"https://www.youtube.com/watch?v=abc&list=PL123&index=2", true, "PL123", true, false},
        {"https://music.youtube.com/playlist?list=OLAK5uy#x", true, "OLAK5uy", true, false},
        {"https://www.youtube.com/channel/UCxyz/videos", true, "UCxyz", false, true},
        {"https://www.youtube.com/@SomeBand?sub=1", true, "SomeBand", false, true},
        // A short link with a query plays the id before the "?".
        {"https://youtu.be/abc123?si=tracking", true, "abc123", false, false},
        {"youtu.be/xyz more words", true, "xyz", false, false},
        {"https://www.youtube.com/watch?v=", false, "", false, false},
        {"https://www.youtube.com/list=&x", false, "", true, false},
        {"https://www.youtube.com/feed/trending", false, "", false, false},
        {"lofi hip hop", false, "", false, false},
    };
    for (const Case& c : cases) {
        YouTubeAddress a;
        EXPECT_EQ(parseYouTubeAddress(c.text, a), c.ok) << c.text;
        EXPECT_EQ(a.id, c.id) << c.text;
        EXPECT_EQ(a.isPlaylist, c.playlist) << c.text;
        EXPECT_EQ(a.isChannel, c.channel) << c.text;
    }
}

TEST(YouTubeAddress, EnteredTextIsASearchUnlessItIsAVideoOrPlaylistAddress) {
    struct Case {
        const char* text;
        YouTubeEntryKind kind;
        const char* id;
    } cases[] = {
        {"", YouTubeEntryKind::Nothing, ""},
        {"two words", YouTubeEntryKind::Search, ""},
        {"https://YouTube.com/watch?v=abc", YouTubeEntryKind::Video, "abc"},
        {"https://youtu.be/abc", YouTubeEntryKind::Video, "abc"},
        {"https://www.youtube.com/playlist?list=PL9", YouTubeEntryKind::Playlist, "PL9"},
        // A channel is searched for as text, and so is an address with no id.
        {"https://www.youtube.com/@band", YouTubeEntryKind::Search, ""},
        {"https://www.youtube.com/results", YouTubeEntryKind::Search, ""},
        // "v=" outside the video site's addresses is only text.
        {"what is v=ir", YouTubeEntryKind::Search, ""},
        {"http://127.0.0.1:9/watch?v=local", YouTubeEntryKind::Video, "local"},
    };
    setServiceBaseUrl(WebService::YouTubeSite, "http://127.0.0.1:9");
    for (const Case& c : cases) {
        const YouTubeEntry e = classifyYouTubeEntry(c.text);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.id, c.id) << c.text;
    }
    setServiceBaseUrl(WebService::YouTubeSite, "");
    EXPECT_EQ(classifyYouTubeEntry("http://127.0.0.1:9/watch?v=local").kind, YouTubeEntryKind::Search);
    // The box holds 511 characters; a longer paste is cut on a character.
    const std::string longText = std::string(510, 'a') + "\xC3\xA9\xC3\xA9";
    EXPECT_EQ(classifyYouTubeEntry(longText).text, std::string(510, 'a') + "\xC3\xA9");
}

TEST(YouTubeJson, ReadsStringValuesOnly) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {R"({"title": "Song"})", "title", "Song"},
        {"{\"title\":\n\t \"Spaced\"}", "title", "Spaced"},
        {R"({"title":"Say \"hi\" now"})", "title", "Say \"hi\" now"},
        {R"({"title":"two\nlines"})", "title", "two lines"},
        // No other escape is decoded.
        {R"({"title":"a\/b \u00e9 \t"})", "title", "a\\/b \\u00e9 \\t"},
        {R"({"title":""})", "title", ""},
        {R"({"channel": null, "uploader": "U"})", "channel", ""},
        {R"({"duration": 205.0})", "duration", ""},
        {R"({"flag": true})", "flag", ""},
        {R"({"thing": {"title": "inner"}})", "thing", ""},
        {R"({"title": "never closed)", "title", ""},
        {R"({"title" "no colon"})", "title", ""},
        {R"({"title":)", "title", ""},
        // The key must be quoted whole: "channel_id" is not "channel".
        {R"({"channel_id": "UC1", "channel": "Band"})", "channel", "Band"},
        {R"({"other": "x"})", "title", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(readJsonString(c.text, c.key), c.value) << c.text;
    EXPECT_EQ(readFirstJsonString(R"({"channel": null, "uploader": "", "uploader_id": "@u"})",
                                  {"channel", "uploader", "uploader_id", "channel_id"}),
              "@u");
}

TEST(YouTubeJson, EncodesQueriesByteByByte) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"two words", "two%20words"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b&c=d/e?", "a%2Bb%26c%3Dd%2Fe%3F"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeQueryText(c.text), c.encoded) << c.text;
}

// ---- The Data API on loopback

namespace {

std::string apiItem(const std::string& id, const std::string& title, const std::string& channel) {
    std::string s = R"({"kind": "youtube#searchResult", "etag": "e", "id": {"kind": "youtube#video", "videoId": ")" +
                    id + R"("}, "snippet": {"publishedAt": "2020-01-01T00:00:00Z", "channelId": "UC1", )";
    if (!title.empty()) s += R"("title": ")" + title + R"(", )";
    s += R"("description": "d", "thumbnails": {"default": {"url": "https://i.ytimg.com/x.jpg"}}, "channelTitle": ")" +
         channel + R"("}})";
    return s;
}

std::string apiAnswer(const std::vector<std::string>& items, const std::string& nextToken) {
    std::string s = "{\n  \"kind\": \"youtube#searchListResponse\",\n";
    if (!nextToken.empty()) s += "  \"nextPageToken\": \"" + nextToken + "\",\n";
    s += "  \"regionCode\": \"FR\",\n  \"items\": [\n";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ",\n" : "") + items[i];
    return s + "\n  ]\n}\n";
}

constexpr const char kErrorAnswer[] =
    R"({"error": {"code": 403, "message": "The request cannot be completed because you have exceeded your quota.",)"
    R"( "errors": [{"reason": "quotaExceeded"}]}})";

// Answers by page token: none gives page one, "PAGE2" page two; the key
// "bad" gets the service's error answer.
struct DataApiServer {
    testsupport::IcyServer server{[](const std::string& head) {
        testsupport::HttpReply r;
        r.statusLine = "HTTP/1.1 200 OK";
        r.headers = {"Connection: close", "Content-Type: application/json; charset=UTF-8"};
        r.contentLength = true;
        const std::string target = testsupport::requestTarget(head);
        if (target.find("&key=bad") != std::string::npos) {
            r.statusLine = "HTTP/1.1 403 Forbidden";
            r.body = kErrorAnswer;
        } else if (target.find("pageToken=PAGE2") != std::string::npos) {
            r.body = apiAnswer({apiItem("v3", "Third", "Band")}, "");
        } else {
            // The second item has no title of its own: it must not borrow
            // the third's.
            r.body = apiAnswer({apiItem("v1", "First \\\"live\\\"", "Band"), apiItem("v2", "", "Other"),
                                apiItem("v4", "Fourth", "")},
                               "PAGE2");
        }
        return r;
    }};
    DataApiServer() { setServiceBaseUrl(WebService::YouTubeDataApi, server.url("")); }
    ~DataApiServer() { setServiceBaseUrl(WebService::YouTubeDataApi, ""); }
};

// A private data folder where a stand-in for yt-dlp can be placed.
struct StandInYtdlp : youtubetest::StandInFolders {
    StandInYtdlp() : StandInFolders("youtube-search") {}
    void SetUp() override { locateYtdlp(); }

    // Places a stand-in that writes its arguments, one a line, to args.txt
    // and prints `output` (and runs `extra` after).
    void standIn(const std::string& output, const std::string& extra = "") {
        testsupport::writeFile(root + "/out.txt", output);
        youtubetest::writeScript(privateYtdlpPath(), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + root +
                                                         "/args.txt'\n/bin/cat '" + root + "/out.txt'\n" + extra);
        ASSERT_EQ(locateYtdlp(), privateYtdlpPath());
    }
    std::string args() { return testsupport::readFile(root + "/args.txt"); }
};

// Lines as yt-dlp's "--flat-playlist --dump-json" writes them, with the
// ways a line can be broken or odd.
const std::string kRecordedLines =
    R"({"_type": "url", "ie_key": "Youtube", "id": "aaa", "url": "https://www.youtube.com/watch?v=aaa", "title": "Song", "description": null, "duration": 205.0, "channel_id": "UC1", "channel": "Band", "uploader": "Band", "duration_string": "3:25"})"
    "\r\n"
    R"({"_type": "url", "id": "bbb", "title": "No Channel", "channel": null, "uploader": "Uploader B", "duration": 61})"
    "\n"
    "WARNING: [youtube] Falling back to generic n function search\n"
    "\n"
    R"({"id": "ccc", "title": "Cut off in the mid)"
    "\n"
    R"({"id": "", "title": "No id"})"
    "\n"
    R"(  {"id": "indented", "title": "Not a line start"})"
    "\n"
    R"({"video_id": "ddd", "fulltitle": "Full \"Title\"", "uploader_id": "@d", "duration_string": "1:02:03"})";

}  // namespace

TEST_F(StandInYtdlp, DataApiPagesCarryEachResultsOwnTitle) {
    DataApiServer api;
    standIn("");
    YouTubeSearchOutcome first = searchWithDataApi("two words", "KEY-1", "", quickFetch());
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(labels(first.results), "v1: First \"live\" - Band\nv4: Fourth\n");
    EXPECT_EQ(first.nextPageToken, "PAGE2");
    ASSERT_EQ(api.server.requests().size(), 1u);
    EXPECT_EQ(testsupport::requestTarget(api.server.requests()[0]),
              "/youtube/v3/search?part=snippet&type=video&maxResults=25&q=two%20words&key=KEY-1");

    // Load More: the token goes with the same query; no yt-dlp run.
    YouTubeSearchState state;
    beginYouTubeQuery(state, "two words");
    EXPECT_EQ(takeYouTubeSearch(state, first), "2 results");
    const YouTubeSearchOutcome more = searchYouTube(state.lastQuery, "KEY-1", state.pageToken, quickFetch(), 5000);
    EXPECT_EQ(testsupport::requestTarget(api.server.requests().back()),
              "/youtube/v3/search?part=snippet&type=video&maxResults=25&q=two%20words&key=KEY-1&pageToken=PAGE2");
    EXPECT_EQ(takeMoreYouTubeResults(state, more), "1 more loaded");
    EXPECT_EQ(labels(state.results), "v1: First \"live\" - Band\nv4: Fourth\nv3: Third - Band\n");
    EXPECT_EQ(state.pageToken, "");
    EXPECT_FALSE(std::ifstream(root + "/args.txt").good());
}

TEST_F(StandInYtdlp, DataApiErrorFallsBackToYtdlpForAFirstPageOnly) {
    DataApiServer api;
    standIn(kRecordedLines);
    YouTubeSearchOutcome first = searchYouTube("q", "bad", "", quickFetch(), 5000);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.results.size(), 3u);
    EXPECT_EQ(first.nextPageToken, "");
    EXPECT_EQ(args(), "[--flat-playlist]\n[--dump-json]\n[ytsearch25:q]\n");

    // A further page is only asked of the Data API: its failure is "0 more".
    ::unlink((root + "/args.txt").c_str());
    YouTubeSearchState state;
    state.lastQuery = "q";
    state.pageToken = "PAGE2";
    state.results = first.results;
    EXPECT_EQ(takeMoreYouTubeResults(state, searchYouTube("q", "bad", "PAGE2", quickFetch(), 5000)), "0 more loaded");
    EXPECT_EQ(state.results.size(), 3u);
    EXPECT_EQ(state.pageToken, "");
    EXPECT_FALSE(std::ifstream(root + "/args.txt").good());

    // Without a key, no request at all.
    const size_t asked = api.server.requests().size();
    EXPECT_TRUE(searchYouTube("q", "", "", quickFetch(), 5000).ok);
    EXPECT_EQ(api.server.requests().size(), asked);
}

TEST_F(StandInYtdlp, YtdlpLinesGiveResultsAndHostileQueriesStayOneArgument) {
    standIn(kRecordedLines);
    const YouTubeSearchOutcome found = searchWithYtdlp("a \"b\" ; $(touch pwned) & c|d\nnext", nullptr, 5000);
    EXPECT_EQ(args(), "[--flat-playlist]\n[--dump-json]\n[ytsearch25:a b ; $(touch pwned)  cd\nnext]\n");
    ASSERT_TRUE(found.ok);
    // A null channel is taken from the uploader; a numeric-only duration
    // leaves no brackets.
    EXPECT_EQ(labels(found.results),
              "aaa: Song - Band [3:25]\nbbb: No Channel - Uploader B\nddd: Full \"Title\" - @d [1:02:03]\n");
    struct stat st {};
    EXPECT_NE(::stat("pwned", &st), 0);
}

// What a line carries is shown, spoken and becomes the title of what plays:
// a terminal escape, a bidi override, control characters and stray blanks
// do not get through.
TEST_F(StandInYtdlp, ResultTextsAreCleanedLikeOtherServerText) {
    standIn("{\"id\": \"eee\", \"title\": \"  Bell\x07\x1b[2J Song \xe2\x80\xae\", \"channel\": \"Tab\tChannel\"}\n");
    const YouTubeSearchOutcome found = searchWithYtdlp("bell", nullptr, 5000);
    ASSERT_TRUE(found.ok);
    ASSERT_EQ(found.results.size(), 1u);
    for (const std::string& text : {found.results[0].title, found.results[0].channel}) {
        EXPECT_EQ(text.find_first_of("\x07\x1b\t"), std::string::npos) << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
        EXPECT_TRUE(!text.empty() && text.front() != ' ' && text.back() != ' ') << text;
    }
}

TEST_F(StandInYtdlp, PlaylistIsListedFromItsAddressOnTheSiteHost) {
    setServiceBaseUrl(WebService::YouTubeSite, "http://127.0.0.1:9");
    standIn(kRecordedLines);
    YouTubeSearchOutcome listed = expandYouTubePlaylist("PL&1\"x", nullptr, 5000);
    setServiceBaseUrl(WebService::YouTubeSite, "");
    EXPECT_EQ(args(), "[--flat-playlist]\n[--dump-json]\n[http://127.0.0.1:9/playlist?list=PL1x]\n");
    EXPECT_EQ(listed.results.size(), 3u);
    YouTubeSearchState state;
    state.pageToken = "old";
    EXPECT_EQ(takeYouTubePlaylist(state, listed), "Playlist loaded");
    EXPECT_EQ(state.pageToken, "");
    // A playlist yt-dlp cannot list is still "loaded", with nothing in it.
    standIn("ERROR: [youtube:tab] PLnone: The playlist does not exist.\n");
    EXPECT_EQ(takeYouTubePlaylist(state, expandYouTubePlaylist("PLnone", nullptr, 5000)), "Playlist loaded");
    EXPECT_TRUE(state.results.empty());
}

TEST_F(StandInYtdlp, BrokenOutputsEndInNoResults) {
    struct Case {
        const char* name;
        std::string output;
        std::string extra;
    } cases[] = {
        {"empty output", "", ""},
        {"junk", "\x01\x02garbage\n<html>not json</html>\n{broken\n", ""},
        {"an error", "ERROR: [youtube:search] Unable to download API page: HTTP Error 429\n", "exit 1\n"},
    };
    YouTubeSearchState state;
    for (const Case& c : cases) {
        standIn(c.output, c.extra);
        state.results = {{"old", "Old", "", ""}};
        beginYouTubeQuery(state, "q");
        EXPECT_EQ(takeYouTubeSearch(state, searchYouTube("q", "", "", quickFetch(), 5000)),
                  "No results or search failed")
            << c.name;
        EXPECT_TRUE(state.results.empty()) << c.name;
    }
    // A yt-dlp that hangs is ended at its limit; what it printed counts.
    standIn(kRecordedLines.substr(0, kRecordedLines.find('\n') + 1), "exec /bin/sleep 60\n");
    const YouTubeSearchOutcome hung = searchYouTube("q", "", "", quickFetch(), 300);
    EXPECT_EQ(labels(hung.results), "aaa: Song - Band [3:25]\n");
    // No yt-dlp and no key: nothing to search with.
    setYtdlpPath("");
    EXPECT_FALSE(searchYouTube("q", "", "", quickFetch(), 5000).ok);
}

TEST(YouTubeSearchState, ResetEmptiesEverything) {
    YouTubeSearchState& s = youtubeSearchState();
    s = {{{"a", "A", "", ""}}, "q", "tok"};
    resetYouTubeSearchState();
    EXPECT_TRUE(youtubeSearchState().results.empty());
    EXPECT_EQ(youtubeSearchState().lastQuery, "");
    EXPECT_EQ(youtubeSearchState().pageToken, "");
}
