// From a directory's station to a playable URL: the playlist readers over
// the forms servers send, and the resolvers against a loopback server that
// plays TuneIn, a playlist host and the iHeartRadio API.
#include "radio/stream_url.h"

#include "net/service_hosts.h"
#include "shell/ui_host.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

using testsupport::HttpReply;
using testsupport::IcyServer;

namespace {

using Choices = std::vector<StreamChoice>;

// Serves `documents` by request target; 404 for anything else.
class DocumentServer {
public:
    // The handler captures `this` and looks in `documents` when a request comes, not when the
    // server is built. A test can therefore start the server first and then fill the map with
    // bodies that contain the server's own URLs.
    DocumentServer()
        : server_([this](const std::string& head) {
              HttpReply r;
              r.statusLine = "HTTP/1.1 200 OK";
              r.headers = {"Connection: close"};  // one request per connection
              r.contentLength = true;
              // The key has to equal the request target exactly as it was sent, percent-encoding
              // included. The iHeartRadio test relies on this with its `a%2F..%2Fb` key.
              auto it = documents.find(testsupport::requestTarget(head));
              if (it == documents.end()) {
                  r.statusLine = "HTTP/1.1 404 Not Found";
                  // The error body has no line starting with http, so reading it as a playlist
                  // would give no entry either.
                  r.body = "<html>Not Found</html>";
              } else {
                  r.body = it->second;
              }
              return r;
          }) {}
    std::string url(const std::string& path) const { return server_.url(path); }
    // The address without a path, used as a service base in front of targets such as
    // /api/v2/content/liveStations/100.
    std::string base() const { return server_.url(""); }
    // Counts from the server's start, so a test that wants the cost of one call compares the count
    // before and after it.
    size_t requestCount() const { return server_.requests().size(); }

    // Set before the first request, read on the server's threads after.
    std::map<std::string, std::string> documents;

private:
    // Declared after `documents`, so it is constructed after the map and destroyed before it. The
    // handler reads the map, so keep this order.
    IcyServer server_;
};

// Points the iHeartRadio service at a test server for one scope. The base set here outlives the
// call that sets it, hence the destructor. Declare it after the DocumentServer, as the tests do,
// so that the base is replaced before that server is destroyed.
class ScopedIHeartHost {
public:
    explicit ScopedIHeartHost(const std::string& base) { setServiceBaseUrl(WebService::IHeartRadio, base); }
    ~ScopedIHeartHost() { setServiceBaseUrl(WebService::IHeartRadio, ""); }
};

}  // namespace

// The extension of the path decides, in either case and with the query cut off:
// `Live.PLS?id=3&x=.mp3` counts although it ends in .mp3. The dot is required, a slash after the
// extension disqualifies, and a bare `.pls` or `.m3u8` with no name before it does not count.
TEST(StreamUrl, IsPlaylistUrl) {
    struct Case {
        const char* url;
        bool playlist;
    } cases[] = {
        {"http://x/Live.PLS?id=3&x=.mp3", true},
        {"https://x/x.m3u8", true},
        {"http://x/a.m3u", true},
        {"http://x/pls", false},
        {"http://x/stream.mp3", false},
        {"http://x/a.m3u?", true},
        {"http://x/list.m3u/", false},
        {".pls", false},
        {"a.pls", true},
        {".m3u8", false},
        {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(isPlaylistUrl(c.url), c.playlist) << c.url;
}

// The same documents read both ways: the first stream and every stream.
TEST(StreamUrl, PlaylistBodies) {
    // An entry without a usable title is called "Stream N". In a PLS, N is the number in the FileN
    // key, so File1 and File3 give "Stream 1" and "Stream 3". In an M3U it is the position among
    // the URLs: two titled entries and a bare one make the last "Stream 3".
    struct Case {
        const char* name;
        // A std::string, because the binary row passes an explicit length of 13 to keep its NUL
        // bytes. In the cleaned-title row the literal is split before "Evil", since the E would
        // otherwise be read as another hex digit of the escape.
        std::string body;
        // For a PLS with entries this is File1 and nothing else. If File1 is absent or blank it is
        // empty, even where `all` still lists File2.
        std::string first;
        Choices all;
    } cases[] = {
        {"PLS", "[playlist]\nNumberOfEntries=2\nFile1=http://a/1\nTitle1=One\nFile2=http://a/2\n", "http://a/1",
         {{"http://a/1", "One"}, {"http://a/2", "Stream 2"}}},
        {"PLS, upper-case keys, CR LF, blanks", "[Playlist]\r\nFILE1= \thttp://a/1 \t\r\nTITLE1=  One  \r\n",
         "http://a/1", {{"http://a/1", "One"}}},
        {"PLS starting at File2", "[playlist]\nFile2=http://a/2\nTitle2=Two\n", "", {{"http://a/2", "Two"}}},
        {"PLS with a gap", "[playlist]\nFile1=http://a/1\nFile3=http://a/3\n", "http://a/1",
         {{"http://a/1", "Stream 1"}, {"http://a/3", "Stream 3"}}},
        {"PLS, CR-only line ends", "[playlist]\rFile1=http://a/1\rTitle1=One\rFile2=http://a/2\r", "http://a/1",
         {{"http://a/1", "One"}, {"http://a/2", "Stream 2"}}},
        {"PLS without entries falls back to its http lines", "[playlist]\nhttp://a/loose\n", "http://a/loose",
         {{"http://a/loose", "Stream 1"}}},
        {"PLS, empty File1", "[playlist]\nFile1=\nFile2=http://a/2\n", "", {{"http://a/2", "Stream 2"}}},
        {"M3U with titles", "#EXTM3U\n#EXTINF:-1,Jazz\nhttp://a/j\n#EXTINF:-1,Rock\nhttp://a/r\nhttp://a/u\n",
         "http://a/j", {{"http://a/j", "Jazz"}, {"http://a/r", "Rock"}, {"http://a/u", "Stream 3"}}},
        {"M3U, BOM and CR LF", "\xEF\xBB\xBFhttp://a/bom\r\n#EXTINF:5,Second\r\nhttp://a/2\r\n", "http://a/bom",
         {{"http://a/bom", "Stream 1"}, {"http://a/2", "Second"}}},
        {"M3U, CR-only line ends", "#EXTM3U\r#EXTINF:-1,Old Mac\rhttp://a/m\r", "http://a/m",
         {{"http://a/m", "Old Mac"}}},
        {"M3U, title without text after the comma", "#EXTINF:-1,\nhttp://a/1\n", "http://a/1",
         {{"http://a/1", "Stream 1"}}},
        {"M3U, relative entries ignored", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/index.m3u8\nhi.m3u8\n", "", {}},
        {"M3U, indented lines", "  \t http://a/1  \n", "http://a/1", {{"http://a/1", "Stream 1"}}},
        {"M3U, the title goes to the next URL only", "#EXTINF:1,T\n#comment\nhttp://a/1\nhttp://a/2\n", "http://a/1",
         {{"http://a/1", "T"}, {"http://a/2", "Stream 2"}}},
        // Titles are read and spoken: bidi overrides, escapes and controls go.
        {"titles cleaned", "[playlist]\nFile1=http://a/1\nTitle1=\xE2\x80\xAE" "Evil\x1B[31m\x01 FM\nFile2=http://a/2\n"
                           "Title2=\x1B[0m\n",
         "http://a/1", {{"http://a/1", "Evil FM"}, {"http://a/2", "Stream 2"}}},
        {"M3U titles cleaned", "#EXTINF:-1,\xE2\x80\xAEJazz\x1B[1m\nhttp://a/j\n", "http://a/j", {{"http://a/j", "Jazz"}}},
        {"a bare URL", "http://a/only", "http://a/only", {{"http://a/only", "Stream 1"}}},
        {"shorter than the scheme", "htt\nhttp\n", "http", {{"http", "Stream 1"}}},
        {"empty", "", "", {}},
        {"HTML error page", "<html><body>404 Not Found</body></html>", "", {}},
        {"binary junk", std::string("\x00\xFF[playlist]\x00", 13) + "file1=\xC3\r\n\x80" "http", "\xC3",
         {{"\xC3", "Stream 1"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstStreamInPlaylist(c.body), c.first);
        EXPECT_EQ(parsePlaylistEntries(c.body), c.all);
    }
}

// Twenty-five entries go in, so the cap has to cut five. The last one kept must be File20, which
// shows that the first entries survive and not the last.
TEST(StreamUrl, PlsReadsTwentyEntriesAtMost) {
    std::string body = "[playlist]\n";
    for (int i = 1; i <= 25; ++i) body += "File" + std::to_string(i) + "=http://a/" + std::to_string(i) + "\n";
    Choices all = parsePlaylistEntries(body);
    // Must stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all.back().url, "http://a/20");
}

TEST(StreamUrl, ResolvePlaylistUrlFollowsAtMostThreeFetches) {
    DocumentServer s;
    // Filled after construction because the bodies link to the server's own address. The links run
    // one, two, three, four and then the stream, so the page a call starts from sets how many
    // fetches it needs.
    s.documents = {
        {"/one.pls", "[playlist]\nFile1=" + s.url("/two.m3u") + "\n"},
        {"/two.m3u", "#EXTM3U\n" + s.url("/three.pls") + "\n"},
        {"/three.pls", "[playlist]\nFile1=" + s.url("/four.pls") + "\n"},
        {"/four.pls", "[playlist]\nFile1=http://radio.test/live.mp3\n"},
        {"/direct.pls", "[playlist]\nFile1=http://radio.test/direct.aac\n"},
    };
    EXPECT_EQ(resolvePlaylistUrl(s.url("/direct.pls")), "http://radio.test/direct.aac");
    // Two fetches, three.pls and four.pls, stay within the limit and reach the stream.
    EXPECT_EQ(resolvePlaylistUrl(s.url("/three.pls")), "http://radio.test/live.mp3");
    const size_t before = s.requestCount();
    // The chain is longer than three: its third link comes back as it is.
    EXPECT_EQ(resolvePlaylistUrl(s.url("/one.pls")), s.url("/four.pls"));
    // The three requests are one.pls, two.m3u and three.pls. The link to four.pls is returned
    // without being fetched.
    EXPECT_EQ(s.requestCount() - before, 3u);
    // A failed fetch gives an empty result, unlike an exhausted limit, which gives back the link
    // reached so far.
    EXPECT_EQ(resolvePlaylistUrl(s.url("/missing.pls")), "");
    // Here nothing listens on the port, so the connection fails instead of answering 404. The
    // result is the same.
    EXPECT_EQ(resolvePlaylistUrl("http://127.0.0.1:" + std::to_string(IcyServer::closedPort()) + "/x.pls"), "");
}

TEST(StreamUrl, ListPlaylistStreams) {
    DocumentServer s;
    s.documents = {
        {"/three.pls", "[playlist]\nFile1=http://r/a\nTitle1=AAC\nFile2=http://r/b\nTitle2=MP3\n"
                       "File3=http://r/a\nFile4=" + s.url("/x.m3u") + "\nFile5=http://r/c\n"},
        {"/outer.m3u", "#EXTINF:-1,Only\n" + s.url("/three.pls") + "\n"},
        {"/dead-end.m3u", s.url("/nothing.pls") + "\n"},
    };
    const Choices three = {{"http://r/a", "AAC"}, {"http://r/b", "MP3"}, {"http://r/c", "Stream 5"}};
    EXPECT_EQ(listPlaylistStreams(s.url("/three.pls")), three);
    // One entry that is itself a playlist: its streams replace it.
    EXPECT_EQ(listPlaylistStreams(s.url("/outer.m3u")), three);
    // ...unless it holds none; the link is then no stream either.
    EXPECT_EQ(listPlaylistStreams(s.url("/dead-end.m3u")), Choices{});
    EXPECT_EQ(listPlaylistStreams(s.url("/missing.m3u")), Choices{});
}

TEST(StreamUrl, IHeartRadioStreams) {
    DocumentServer s;
    // The `streams` object is accepted both inside `hits` and at the top level, as in the last
    // document. Station 300 has a stream address outside any `streams` object, which does not
    // count, and the JSON of station 400 breaks off inside a string.
    s.documents = {
        {"/api/v2/content/liveStations/100",
         R"({"hits":[{"id":100,"name":"Z100","streams":{"hls_stream":"http://h/z.m3u8","secure_hls_stream":"https://h/z.m3u8"}}]})"},
        {"/api/v2/content/liveStations/200",
         R"({"hits":[{"streams":{"shoutcast_stream":"http://s/1","pls_stream":"http://s/1","flv_stream":"http://s/f","secure_shoutcast_stream":"https://s/1"}}]})"},
        {"/api/v2/content/liveStations/300", R"({"hits":[{"id":300,"name":"no streams key","shoutcast_stream":"x"}]})"},
        {"/api/v2/content/liveStations/400", R"({"hits":[{"streams":{"shoutcast_stream":"")"},
        {"/api/v2/content/liveStations/a%2F..%2Fb", R"({"streams":{"hls_stream":"http://h/odd"}})"},
    };
    ScopedIHeartHost host(s.base());
    // The single-stream call returns the address that comes first in the list below it.
    EXPECT_EQ(getIHeartStreamUrl("100"), "http://h/z.m3u8");
    EXPECT_EQ(listIHeartStreams("100"), (Choices{{"http://h/z.m3u8", "HLS"}, {"https://h/z.m3u8", "HLS (Secure)"}}));
    EXPECT_EQ(getIHeartStreamUrl("200"), "http://s/1");
    EXPECT_EQ(listIHeartStreams("200"),
              (Choices{{"http://s/1", "Shoutcast"}, {"https://s/1", "Shoutcast (Secure)"}, {"http://s/f", "FLV"}}));
    // No `streams` key, truncated JSON and a 404 all end in the same empty answers.
    for (const char* id : {"300", "400", "999"}) {
        EXPECT_EQ(getIHeartStreamUrl(id), "") << id;
        EXPECT_EQ(listIHeartStreams(id), Choices{}) << id;
    }
    // An id from a directory's answer stays one path segment.
    EXPECT_EQ(getIHeartStreamUrl("a/../b"), "http://h/odd");
}

TEST(StreamUrl, StationUrlsBySource) {
    DocumentServer s;
    s.documents = {
        {"/Tune.ashx", "http://tunein.test/stream.mp3\n"},
        {"/tunein-list", "#EXTINF:-1,Main\nhttp://t/main\n#EXTINF:-1,Backup\n" + s.url("/backup.pls") + "\n"},
        {"/backup.pls", "[playlist]\nFile1=http://t/backup\n"},
        {"/api/v2/content/liveStations/7", R"({"streams":{"pls_stream":")" + s.url("/ih.pls") + R"("}})"},
        {"/ih.pls", "[playlist]\nFile1=http://ih/live\n"},
        // An HLS master playlist: only relative variants, so no stream in it.
        {"/hls.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nchunks/low.m3u8\n"},
        // Playlists that name what is no web address.
        {"/local.pls", "[playlist]\nFile1=/etc/passwd\nFile2=file:///etc/hostname\nFile3=http://t/ok\n"},
        {"/Local.ashx", "[playlist]\nFile1=/etc/passwd\n"},
    };
    ScopedIHeartHost host(s.base());
    // A TuneIn address is fetched and read as a playlist whatever its extension is; .ashx would
    // not pass isPlaylistUrl.
    EXPECT_EQ(resolveStationUrl(StationSource::TuneIn, s.url("/Tune.ashx"), ""), "http://tunein.test/stream.mp3");
    // iHeartRadio goes by the station id and needs no URL. The API answers with a .pls link, which
    // is then followed to its stream.
    EXPECT_EQ(resolveStationUrl(StationSource::IHeartRadio, "", "7"), "http://ih/live");
    // With no playlist extension the address comes back unchanged.
    EXPECT_EQ(resolveStationUrl(StationSource::RadioBrowser, "http://rb/plain.mp3", ""), "http://rb/plain.mp3");
    EXPECT_EQ(resolveStationUrl(StationSource::RadioBrowser, s.url("/backup.pls"), ""), "http://t/backup");
    // A playlist that loads but holds no absolute entry is taken as the stream itself, so the
    // player gets the HLS address.
    EXPECT_EQ(resolveStationUrl(StationSource::RadioBrowser, s.url("/hls.m3u8"), ""), s.url("/hls.m3u8"));
    EXPECT_EQ(resolveStationUrl(StationSource::TuneIn, s.url("/gone"), ""), "");

    EXPECT_EQ(listStationStreams(StationSource::TuneIn, s.url("/tunein-list"), ""),
              (Choices{{"http://t/main", "Main"}}));  // playlist links are not streams of the list
    // The address comes from inside the playlist, while the label stays the one for the API's
    // pls_stream field.
    EXPECT_EQ(listStationStreams(StationSource::IHeartRadio, "", "7"), (Choices{{"http://ih/live", "PLS"}}));
    // The station's own address is labelled plain "Stream", without a number, because it is not an
    // entry of the playlist.
    EXPECT_EQ(listStationStreams(StationSource::RadioBrowser, s.url("/hls.m3u8"), ""),
              (Choices{{s.url("/hls.m3u8"), "Stream"}}));
    EXPECT_EQ(listStationStreams(StationSource::RadioBrowser, "", ""), Choices{});

    EXPECT_EQ(resolveStationUrl(StationSource::TuneIn, s.url("/Local.ashx"), ""), "");
    // Only File1 is considered here, so the valid File3 does not rescue the result. The listing of
    // the same document below does find it and keeps its number, "Stream 3".
    EXPECT_EQ(resolveStationUrl(StationSource::RadioBrowser, s.url("/local.pls"), ""), "");
    EXPECT_EQ(resolveStationUrl(StationSource::RadioBrowser, "/etc/passwd", ""), "");
    EXPECT_EQ(listStationStreams(StationSource::TuneIn, s.url("/local.pls"), ""), (Choices{{"http://t/ok", "Stream 3"}}));
    EXPECT_EQ(listStationStreams(StationSource::RadioBrowser, "file:///etc/passwd", ""), Choices{});
}

// The flag is already set when the calls start, and the document is a good one, so the empty
// results come from the abort and not from a failed read.
TEST(StreamUrl, AbortEndsTheWholeChain) {
    DocumentServer s;
    s.documents = {{"/a.pls", "[playlist]\nFile1=http://r/a\n"}};
    std::atomic<bool> abort{true};
    FetchControl control;
    // The control holds a pointer, so the flag has to outlive each call that uses it.
    control.abort = &abort;
    EXPECT_EQ(resolvePlaylistUrl(s.url("/a.pls"), control), "");
    EXPECT_EQ(listStationStreams(StationSource::TuneIn, s.url("/a.pls"), "", control), Choices{});
}

namespace {

// Answers a popup with a fixed index and records what it was shown, so a test can check both the
// menu and the use made of the answer.
class MenuHost : public UiHost {
public:
    explicit MenuHost(int answer) : answer_(answer) {}
    // Runs the function at once on the calling thread, since the test has no GUI loop that could
    // run it later.
    void runOnGui(std::function<void()> fn) override { fn(); }
    bool messageBox(const std::string&, const std::string&, MessageKind) override { return false; }
    int popupChoice(const std::string& title, const std::vector<std::string>& labels) override {
        shownTitle = title;
        shown = labels;
        return answer_;
    }
    std::vector<std::string> shown;
    std::string shownTitle;

private:
    int answer_;
};

// Registers the host for one scope. Declared after the MenuHost, it is destroyed first, so the
// global pointer is cleared before the host it points to is gone.
struct InstalledHost {
    explicit InstalledHost(UiHost* h) { setUiHost(h); }
    ~InstalledHost() { setUiHost(nullptr); }
};

}  // namespace

TEST(StreamUrl, ChooseStream) {
    const Choices three = {{"http://a", "AAC"}, {"http://b", "MP3"}, {"http://c", "Stream 3"}};
    EXPECT_EQ(chooseStream({}), "");
    {
        MenuHost host(1);
        InstalledHost installed(&host);
        EXPECT_EQ(chooseStream({{"http://only", "Only"}}), "http://only");
        // Has to come before the next call, which opens the menu and fills `shown`.
        EXPECT_TRUE(host.shown.empty());  // one choice needs no menu
        EXPECT_EQ(chooseStream(three), "http://b");
        EXPECT_EQ(host.shown, (std::vector<std::string>{"AAC", "MP3", "Stream 3"}));
        EXPECT_EQ(host.shownTitle, "Choose a stream");
    }
    // With three choices the valid answers are 0 to 2. A negative index, the one just past the end
    // and a far larger one all count as no choice and must not be used as an index.
    for (int dismissed : {-1, 3, 99}) {
        MenuHost host(dismissed);
        InstalledHost installed(&host);
        EXPECT_EQ(chooseStream(three), "") << dismissed;
    }
    // No menu can be shown: the first choice.
    EXPECT_EQ(chooseStream(three), "http://a");
}
