// Station search against a loopback server that answers like the three
// directories: the requests sent, the results read from well-formed and
// broken answers, and transfers that fail, flood or stall.
#include "radio/station_search.h"

#include "net/service_hosts.h"
#include "shell/ui_host.h"
#include "support/icy_server.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpReply;
using testsupport::IcyServer;
using testsupport::RecordingHost;

namespace {

using Labels = std::vector<std::string>;

// The defaults stand for a directory that sent neither place nor bitrate. The remaining fields
// keep whatever StationResult starts with, because a label is made from these three.
StationResult station(std::string name, std::string location = "", int32_t bitrate = 0) {
    StationResult r;
    r.name = std::move(name);
    r.location = std::move(location);
    r.bitrateKbps = bitrate;
    return r;
}

// Comparing labels checks number, order, name, place and bitrate of the results in one
// expectation, and a failure prints readable text. URL, id, codec and source don't show in a label
// and need checks of their own.
Labels labelsOf(const std::vector<StationResult>& results) {
    Labels out;
    for (auto& r : results) out.push_back(stationLabel(r));
    return out;
}

// Answers by request path (the target without its query); 404 otherwise.
// A reply's body may be given for a path, or a whole reply.
class DirectoryServer {
public:
    // The handler looks in replies first, then in documents, and falls back to a 404. A path set
    // in both maps therefore gets the whole reply. It captures this and reads the maps at request
    // time, so a test can fill them after construction as long as no request has gone out yet.
    DirectoryServer()
        : server_([this](const std::string& head) {
              std::string target = testsupport::requestTarget(head);
              // Without a '?' find gives npos and substr keeps the whole target, so a request with
              // no query is looked up the same way.
              std::string path = target.substr(0, target.find('?'));
              auto it = replies.find(path);
              if (it != replies.end()) return it->second;
              HttpReply r;
              r.headers = {"Connection: close"};
              r.contentLength = true;
              auto doc = documents.find(path);
              if (doc == documents.end()) {
                  r.statusLine = "HTTP/1.1 404 Not Found";
                  r.body = "<html>Not Found</html>";
              } else {
                  r.statusLine = "HTTP/1.1 200 OK";
                  r.body = doc->second;
              }
              return r;
          }) {
        // All three directories share this one server and are told apart by path alone. The base
        // URLs are global state, so two of these objects alive at once would overwrite each
        // other's addresses.
        for (auto s : {WebService::RadioBrowser, WebService::TuneIn, WebService::IHeartRadio})
            setServiceBaseUrl(s, server_.url(""));
    }
    // Takes this server's address back out of the global table, so that a later test doesn't dial
    // a port that has closed. The body runs before the members are destroyed, so the server still
    // exists while the addresses change.
    ~DirectoryServer() {
        for (auto s : {WebService::RadioBrowser, WebService::TuneIn, WebService::IHeartRadio}) setServiceBaseUrl(s, "");
    }
    // Unlike the lookup in the handler, these keep the query, because the tests check how search
    // terms are encoded. The server is never cleared, so the list grows over the life of the
    // object.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (auto& head : server_.requests()) out.push_back(testsupport::requestTarget(head));
        return out;
    }
    std::vector<std::string> heads() const { return server_.requests(); }
    // For tests whose request is sent from another thread. A search called directly has already
    // made its requests when it returns.
    bool waitForRequests(size_t n) const { return server_.waitForRequests(n); }

    // Set before the first request, read on the server's threads after.
    std::map<std::string, std::string> documents;
    // For answers that need their own status line, headers or faults such as a stall. Nothing is
    // added to them: the 200 status and the Connection header of the documents branch don't apply
    // here.
    std::map<std::string, HttpReply> replies;

private:
    // Declared last on purpose: the maps its handler reads are built before the server can take a
    // request, and are destroyed after it has gone.
    IcyServer server_;
};


// A raw string, so the escapes reach the parser undecoded. The entries cover escaped quotes and
// slashes, nested values to skip, a surrogate pair, an empty url_resolved that must fall back to
// url, a missing name, a missing URL, and control characters with a negative bitrate. Three of the
// five are usable.
const char* kRadioBrowserBody = R"([
 {"changeuuid":"x","stationuuid":"1","name":"Jazz \"Blue\" FM","url":"http://old/jazz.pls",
  "url_resolved":"http:\/\/s1.example\/jazz","country":"Germany","codec":"MP3","bitrate":128,
  "tags":["jazz","blues"],"geo":{"lat":1}},
 {"name":"Caf\u00e9 Radio \ud83c\udfb5","url":"http://s2.example/cafe","url_resolved":"","country":"","codec":"AAC","bitrate":0},
 {"name":"","url":"http://s3.example/noname","bitrate":64},
 {"name":"No URL","country":"France"},
 {"name":"Line\nbreak\u0007","url":"http://s4.example/x","bitrate":-5}
])";

}  // namespace

// The cases cover both optional parts present, each one alone, and neither. An empty location or a
// bitrate of 0 leaves out its brackets as well, so no "()" or "[0k]" appears.
TEST(StationSearch, Labels) {
    struct Case {
        StationResult r;
        const char* label;
    } cases[] = {
        {station("Jazz", "Germany", 128), "Jazz (Germany) [128k]"},
        {station("Jazz", "Germany"), "Jazz (Germany)"},
        {station("Jazz", "", 64), "Jazz [64k]"},
        {station("Jazz"), "Jazz"},
    };
    for (auto& c : cases) EXPECT_EQ(stationLabel(c.r), c.label);
}

// Checks the exact target, parameter order included. Spaces become '+', and the two UTF-8 bytes of
// the accented letter become %C3%A9. The '&' in "café&co" has to go out as %26, or "co" would be
// read as a separate parameter. An empty query leaves out name, an empty country leaves out
// country.
TEST(StationSearch, RadioBrowserRequests) {
    struct Case {
        const char* query;
        const char* country;
        const char* target;
    } cases[] = {
        {"jazz fm", "", "/json/stations/search?limit=100&hidebroken=true&name=jazz+fm"},
        {"jazz", "United Kingdom", "/json/stations/search?limit=100&hidebroken=true&name=jazz&country=United+Kingdom"},
        // The country alone: its most-clicked stations.
        {"", "Germany", "/json/stations/search?limit=100&hidebroken=true&country=Germany&order=clickcount&reverse=true"},
        {"caf\xC3\xA9&co", "", "/json/stations/search?limit=100&hidebroken=true&name=caf%C3%A9%26co"},
    };
    DirectoryServer server;
    // The same body serves each case. It has to hold usable stations, since a search that finds
    // none returns false.
    server.documents["/json/stations/search"] = kRadioBrowserBody;
    size_t n = 0;
    for (auto& c : cases) {
        std::vector<StationResult> results;
        EXPECT_TRUE(searchRadioBrowser(c.query, c.country, results));
        // The server is shared by the cases, so n counts along: exactly one more request per
        // search. This is an ASSERT because back() on an empty list would be undefined.
        ASSERT_EQ(server.targets().size(), ++n);
        EXPECT_EQ(server.targets().back(), c.target);
    }
}

TEST(StationSearch, RadioBrowserResults) {
    DirectoryServer server;
    server.documents["/json/stations/search"] = kRadioBrowserBody;
    // The leftover entry shows that a search replaces the contents of its output. If it appended,
    // "stale" would come first in the labels below.
    std::vector<StationResult> results = {station("stale")};
    ASSERT_TRUE(searchStations(StationSource::RadioBrowser, "jazz", "", results));
    // Escapes decoded, url_resolved preferred, entries without name or URL
    // dropped, control characters gone, a negative bitrate not shown.
    EXPECT_EQ(labelsOf(results),
              (Labels{"Jazz \"Blue\" FM (Germany) [128k]", "Caf\xC3\xA9 Radio \xF0\x9F\x8E\xB5", "Line break"}));
    // This is url_resolved with its \/ escapes decoded, not the playlist address in url.
    EXPECT_EQ(results[0].url, "http://s1.example/jazz");
    EXPECT_EQ(results[0].codec, "MP3");
    EXPECT_EQ(results[0].source, StationSource::RadioBrowser);
    EXPECT_EQ(results[1].url, "http://s2.example/cafe");
    // The -5 is already 0 in the result itself, so code that reads the field without going through
    // stationLabel doesn't meet a negative rate either.
    EXPECT_EQ(results[2].bitrateKbps, 0);
}

TEST(StationSearch, MalformedJson) {
    struct Case {
        const char* what;
        std::string body;
        Labels labels;
    } cases[] = {
        {"truncated in the second object", R"([{"name":"A","url":"http://a"},{"name":"B","url":"http://b)", {"A"}},
        {"truncated inside a string", R"([{"name":"A)", {}},
        {"not JSON", "<html><body>502 Bad Gateway</body></html>", {}},
        {"nested arrays and braces in strings",
         R"([[{"name":"A }{ ]","url":"http://a","x":[[1,[2]],{"y":"}"}]}],[{"name":"B","url":"http://b"}]])",
         {"A }{ ]", "B"}},
        {"a lone surrogate and a bad escape", R"([{"name":"X\ud800Y\q\u12","url":"http://a"}])",
         {"X\xEF\xBF\xBDYqu12"}},
        {"URL with a space inside", R"([{"name":"A","url":"http://a/b c"}])", {}},
        {"URL with a CR LF inside", R"([{"name":"A","url":"http://a/b\r\nX-Injected: yes"}])", {}},
        // A directory names stations on the web, never a file of ours.
        {"local path", R"([{"name":"A","url":"/etc/passwd"}])", {}},
        {"other schemes", R"([{"name":"A","url":"file:///etc/passwd"},{"name":"B","url":"javascript:x"},)"
                          R"({"name":"C","url":"ftp://h/s"},{"name":"D","url_resolved":"data:audio/mpeg,x","url":"https://d/s"}])",
         {"D"}},
        {"numbers as text", R"([{"name":"A","url":"http://a","bitrate":"128"}])", {"A"}},
        {"empty array", "[]", {}},
        {"empty", "", {}},
    };
    for (auto& c : cases) EXPECT_EQ(labelsOf(parseRadioBrowserStations(c.body)), c.labels) << c.what;

    // Capped at 100, and a name is capped in length.
    std::string many = "[";
    // The first name has 5000 characters, the others one. Each object ends in a comma, so the
    // array closes after a trailing comma, which strict JSON forbids and this parser accepts. 150
    // entries are well over the cap of 100.
    for (int i = 0; i < 150; ++i) many += R"({"name":")" + std::string(i == 0 ? 5000 : 1, 'n') + R"(","url":"http://a"},)";
    many += "]";
    auto results = parseRadioBrowserStations(many);
    // Must hold before results[0] is read, hence ASSERT.
    ASSERT_EQ(results.size(), kMaxRadioBrowserResults);
    EXPECT_LE(results[0].name.size(), 512u);
}

// Three of the eight outlines survive. Dropped are the link, the empty text, the missing URL, the
// type in single quotes and the tag that never closes. A bitrate of "abc" doesn't cost the station
// its place; the label just shows no rate.
TEST(StationSearch, TuneIn) {
    const std::string body = R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="1"><head><title>Search Results</title><status>200</status></head><body>
<outline type="link" text="More Stations" URL="http://opml.example/Browse.ashx?id=1"/>
<outline type="audio" text="Rock &amp;quot;Live&amp;quot; &amp;apos;n&amp;apos; Roll" URL="http://opml.example/Tune.ashx?id=s1&amp;formats=mp3" bitrate="128" subtext="Berlin, Germany" guide_id="s1"/>
<outline type="audio" text="No bitrate" URL="http://opml.example/Tune.ashx?id=s2"></outline>
<outline type="audio" text="" URL="http://opml.example/Tune.ashx?id=s3"/>
<outline type="audio" text="No URL"/>
<outline type='audio' text="Single quotes" URL="http://x"/>
<outline type="audio" text="Bad bitrate" URL="http://opml.example/s4" bitrate="abc"/>
<outline type="audio" text="Never closed" URL="http://opml.example/s5"
)";
    DirectoryServer server;
    server.documents["/Search.ashx"] = body;
    std::vector<StationResult> results;
    // TuneIn has no country filter here: the argument "ignored" must not turn up in the target
    // checked next.
    ASSERT_TRUE(searchStations(StationSource::TuneIn, "rock & roll", "ignored", results));
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/Search.ashx?query=rock+%26+roll"}));
    // &amp;quot; is decoded twice by the fixed order and ends as a quote.
    EXPECT_EQ(labelsOf(results), (Labels{"Rock \"Live\" 'n' Roll (Berlin, Germany) [128k]", "No bitrate", "Bad bitrate"}));
    // In the address &amp; is encoded once, so it decodes to the plain '&' between the two
    // parameters.
    EXPECT_EQ(results[0].url, "http://opml.example/Tune.ashx?id=s1&formats=mp3");
    EXPECT_EQ(results[0].source, StationSource::TuneIn);

    std::string many;
    // Bare outlines with no opml element around them are accepted too. The 800 must stay above
    // kMaxTuneInResults, or the next check would no longer exercise the cap.
    for (int i = 0; i < 800; ++i) many += R"(<outline type="audio" text="S" URL="http://s"/>)";
    EXPECT_EQ(parseTuneInOutlines(many).size(), kMaxTuneInResults);
}

TEST(StationSearch, IHeartRadio) {
    // v2 answer with "hits": one request, with the Accept header.
    DirectoryServer server;
    // Ids come as a number or as text, and both end up as text. Call letters go in front of the
    // name unless the name already holds them, which is why "WHTZ-FM Classics" isn't prefixed. An
    // empty name falls back to the description; an entry without an id, or with neither name nor
    // description, is dropped.
    server.documents["/api/v2/content/liveStations"] = R"({"total":3,"hits":[
        {"id":1469,"name":"Z100","description":"New York's #1 Hit Music Station","callLetters":"WHTZ-FM",
         "city":"New York","state":"NY","logo":{"url":"x"}},
        {"id":"555","name":"WHTZ-FM Classics","callLetters":"WHTZ-FM","city":"","state":"NJ"},
        {"id":77,"name":"","description":"Only described","city":"Austin","state":""},
        {"name":"No id"},
        {"id":8,"name":"","description":""}
    ],"facets":[]})";
    std::vector<StationResult> results;
    // The country doesn't reach this directory: the request below still says countryCode=US.
    ASSERT_TRUE(searchStations(StationSource::IHeartRadio, "z 100", "Germany", results));
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/api/v2/content/liveStations?countryCode=US&limit=20&q=z+100"}));
    // The line breaks on both sides make this match the complete header line, not part of a longer
    // value.
    EXPECT_NE(server.heads()[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_EQ(labelsOf(results),
              (Labels{"WHTZ-FM - Z100 (New York, NY)", "WHTZ-FM Classics (NJ)", "Only described (Austin)"}));
    EXPECT_EQ(results[0].stationId, "1469");
    EXPECT_EQ(results[1].stationId, "555");
    // These results carry no stream address. The stationId checked above is what identifies the
    // station.
    EXPECT_TRUE(results[0].url.empty());
    EXPECT_EQ(results[0].source, StationSource::IHeartRadio);
}

// When the first endpoint yields no station list, the search asks a second one, whose array may
// sit in results.stations, in stations or directly in results. In the third case stations is an
// object, so the parser has to go on to the results array after it.
TEST(StationSearch, IHeartRadioSecondRequest) {
    struct Case {
        const char* what;
        const char* first;  // nullptr: 404
        const char* second;
        Labels labels;
    } cases[] = {
        {"first without hits", R"({"stations":[]})",
         R"({"results":{"stations":[{"id":3,"name":"Second"}],"artists":[]}})", {"Second"}},
        {"first missing", nullptr, R"({"stations":[{"id":3,"name":"Plain"}]})", {"Plain"}},
        {"results key after stations",
         R"({"x":1})", R"({"stations":{"total":1},"results":[{"id":4,"name":"After"}]})", {"After"}},
        {"no array at all", "", R"({"stations":"none"})", {}},
    };
    for (auto& c : cases) {
        // A new server per case keeps documents from carrying over and makes targets[1] the second
        // request of this case.
        DirectoryServer server;
        // A null first leaves the path unset and gives a 404, while "" is stored and gives a 200
        // with an empty body. Both must lead to the second request.
        if (c.first) server.documents["/api/v2/content/liveStations"] = c.first;
        server.documents["/api/v3/search/all"] = c.second;
        std::vector<StationResult> results;
        // Success means at least one station was found, so the expected return value follows from
        // the expected labels.
        EXPECT_EQ(searchIHeartRadio("kiss fm", results), !c.labels.empty()) << c.what;
        EXPECT_EQ(labelsOf(results), c.labels) << c.what;
        auto targets = server.targets();
        ASSERT_EQ(targets.size(), 2u) << c.what;
        EXPECT_EQ(targets[1], "/api/v3/search/all?keywords=kiss+fm&startIndex=0&maxRows=20");
        EXPECT_NE(server.heads()[1].find("\r\nAccept: application/json\r\n"), std::string::npos);
    }
}

// One results vector goes through all three failures, and the last line checks that none of them
// left anything in it.
TEST(StationSearch, BadTransfers) {
    DirectoryServer server;
    HttpReply empty;
    empty.headers = {"Connection: close"};
    empty.contentLength = true;
    server.replies["/json/stations/search"] = empty;
    std::vector<StationResult> results;
    EXPECT_FALSE(searchRadioBrowser("a", "", results));

    // Larger than a directory answer ever is: refused, not parsed.
    HttpReply huge;
    // The filler is made of usable stations, until the body passes 5 MiB. If the size limit didn't
    // act, the parser would find stations and the search would return true.
    huge.body = "[";
    while (huge.body.size() < (size_t(5) << 20)) huge.body += R"({"name":"N","url":"http://u","bitrate":1},)";
    huge.body += "]";
    server.replies["/Search.ashx"] = huge;
    EXPECT_FALSE(searchTuneIn("a", results));

    // Nothing listens.
    setServiceBaseUrl(WebService::IHeartRadio, "http://127.0.0.1:" + std::to_string(IcyServer::closedPort()));
    // The other two directories still point at the server; just this one was moved to the closed
    // port. The server's destructor resets it along with them.
    EXPECT_FALSE(searchIHeartRadio("a", results));
    EXPECT_TRUE(results.empty());
}

// What the radio window says when a search finds nothing: only a directory
// that answered with a document of its kind says "No stations found".
TEST(StationSearch, FailuresAreToldFromEmptyAnswers) {
    auto reply = [](const std::string& status, const std::string& body) {
        HttpReply r;
        r.statusLine = status;
        r.body = body;
        r.headers = {"Connection: close"};
        r.contentLength = true;
        return r;
    };
    HttpReply silent;
    silent.silent = true;
    HttpReply flood;
    flood.headerFlood = true;
    flood.floodLineBytes = 100'000;
    // Valid JSON of 5002 bytes for an empty list. With the 1000-byte cap below it is refused;
    // without the cap it would read as "No stations found", so the message tells the two apart.
    HttpReply big = reply("HTTP/1.1 200 OK", "[" + std::string(5000, ' ') + "]");
    struct Case {
        const char* name;
        StationSource source;
        // A case without a reply has to use RadioBrowser, because that is the one address the loop
        // moves to a closed port.
        std::optional<HttpReply> reply;  // none: nothing listens
        std::string said;
    } cases[] = {
        {"empty answer", StationSource::RadioBrowser, reply("HTTP/1.1 200 OK", " []\n"), "No stations found"},
        {"empty TuneIn answer", StationSource::TuneIn,
         reply("HTTP/1.1 200 OK", "<?xml version=\"1.0\"?><opml version=\"1\"><body></body></opml>"),
         "No stations found"},
        {"refused port", StationSource::RadioBrowser, std::nullopt, "Search failed: the server refused the connection"},
        {"no answer", StationSource::RadioBrowser, silent, "Search failed: the server did not answer in time"},
        {"answer over the cap", StationSource::RadioBrowser, big, "Search failed: the answer is too large"},
        {"error page", StationSource::RadioBrowser, reply("HTTP/1.1 200 OK", "<html>Maintenance</html>"),
         "Search failed: the answer could not be read"},
        {"malformed iHeartRadio", StationSource::IHeartRadio, reply("HTTP/1.1 200 OK", "[1,2"),
         "Search failed: the answer could not be read"},
        {"404", StationSource::TuneIn, reply("HTTP/1.1 404 Not Found", "<html>Not Found</html>"),
         "Search failed: the server answered 404"},
        {"huge headers", StationSource::RadioBrowser, flood, "Search failed: the server's answer was cut off or not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryServer server;
        // The reply is set on every path the three searches use, so a case needs to name just its
        // source. iHeartRadio tries two endpoints, and both have to fail alike for the message to
        // be predictable.
        for (const char* path : {"/json/stations/search", "/Search.ashx", "/api/v2/content/liveStations",
                                 "/api/v3/search/all"})
            if (c.reply) server.replies[path] = *c.reply;
        // Has to come after the server is built, since its constructor sets the same address.
        if (!c.reply)
            setServiceBaseUrl(WebService::RadioBrowser, "http://127.0.0.1:" + std::to_string(IcyServer::closedPort()));
        FetchControl control;
        // Short, so that the silent case ends after half a second. The limit covers the whole
        // transfer, so the other cases have to finish within it as well.
        control.totalTimeoutMs = 500;
        control.maxBodyBytes = 1000;
        std::vector<StationResult> results;
        FetchDiagnostics diag;
        // False also for the valid but empty answers. The return value can't separate "nothing
        // found" from "failed"; that is what diag is for.
        EXPECT_FALSE(searchStations(c.source, "jazz", "", results, control, &diag));
        EXPECT_EQ(stationSearchMessage(results.size(), diag), c.said);
    }
}

TEST(StationSearch, AbortEndsStalledSearch) {
    DirectoryServer server;
    HttpReply stalled;
    stalled.body = R"([{"name":"A","url":"http://a"},)";
    stalled.stallAfter = 10;
    server.replies["/json/stations/search"] = stalled;
    // Written here and read by the fetch on the search thread, hence atomic. FetchControl holds
    // just a pointer to it, so it has to outlive the search.
    std::atomic<bool> abort{false};
    FetchControl control;
    control.abort = &abort;
    std::atomic<bool> done{false};
    std::vector<StationResult> results;
    const auto started = std::chrono::steady_clock::now();
    // From here until the join, results belongs to the search thread. The test reads done in
    // between, which is atomic for that reason.
    std::thread search([&] {
        searchRadioBrowser("a", "", results, control);
        done = true;
    });
    // Makes sure the abort meets a transfer in progress and not a search that hasn't started yet.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(done);
    abort = true;
    // If the abort were ignored, this would block until the stall timeout ended the fetch, and the
    // time check below would fail.
    search.join();
    EXPECT_TRUE(results.empty());
    // Well before the stall timeout would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kFetchStallTimeoutMs / 2));
}

// The list is global state shared by all windows, so the test resets it before and after;
// otherwise the result would depend on which test ran earlier. loadCountryList returns true when
// it starts a load and false when one is running or done.
TEST(StationSearch, CountryListFetchedOnce) {
    resetCountryList();
    RecordingHost host;
    DirectoryServer server;
    // The nameless entry and the one cut off in mid-string are dropped, and the rest keep the
    // server's order.
    server.documents["/json/countries"] = R"([{"name":"Germany","iso_3166_1":"DE","stationcount":5000},
        {"name":"","stationcount":10},{"name":"C\u00f4te d'Ivoire","stationcount":3},{"name":"Cut)";
    auto window = std::make_shared<int>(0);
    int calls = 0;
    EXPECT_FALSE(countryListLoaded());
    ASSERT_TRUE(loadCountryList(window, [&] { ++calls; }));
    // A second window while the load runs starts nothing.
    EXPECT_FALSE(loadCountryList(window, [&] { ++calls; }));
    // The load runs in the background and its completion comes through the host, so the checks on
    // calls and on the list have to wait for this.
    ASSERT_TRUE(host.drain());
    // The refused second call isn't queued either: its callback never runs, or this would be 2.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(countryListLoaded());
    EXPECT_FALSE(countryListLoading());
    EXPECT_EQ(countryList(), (std::vector<std::string>{"Germany", "C\xC3\xB4te d'Ivoire"}));
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/json/countries?hidebroken=true&order=stationcount&reverse=true"}));
    // Loaded: the next window fills its combo at once, with no request.
    EXPECT_FALSE(loadCountryList(window, [&] { ++calls; }));
    EXPECT_EQ(server.targets().size(), 1u);
    resetCountryList();
}

// A failed fetch still counts as loaded, with an empty list, so later windows don't ask again. The
// test also covers a window that goes away before its load is done.
TEST(StationSearch, CountryListFailureNotRetried) {
    resetCountryList();
    RecordingHost host;
    DirectoryServer server;  // no countries document: 404
    auto window = std::make_shared<int>(0);
    int calls = 0;
    ASSERT_TRUE(loadCountryList(window, [&] { ++calls; }));
    // This was the last owner. The load must not keep the window alive itself, and has to drop the
    // callback once the window is gone, which calls staying 0 proves.
    window.reset();  // the window closed while the load ran
    ASSERT_TRUE(host.drain());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(countryListLoaded());
    EXPECT_TRUE(countryList().empty());
    auto again = std::make_shared<int>(0);
    EXPECT_FALSE(loadCountryList(again, [&] { ++calls; }));
    EXPECT_EQ(server.targets().size(), 1u);
    resetCountryList();
}

// The reply stalls, so the load can't finish by itself while the test stops it.
TEST(StationSearch, CountryListStoppedAtExit) {
    resetCountryList();
    RecordingHost host;
    DirectoryServer server;
    HttpReply stalled;
    stalled.body = "[{";
    stalled.stallAfter = 1;
    server.replies["/json/countries"] = stalled;
    ASSERT_TRUE(loadCountryList(std::make_shared<int>(0), [] {}));
    // Without this wait the stop could come before the fetch has connected, and aborting a running
    // transfer would go untested.
    ASSERT_TRUE(server.waitForRequests(1));
    stopCountryListLoad();  // returns once the aborted fetch has
    // Checked without draining the host first: the loading state must be cleared by the stop
    // itself, not by a completion that is delivered later.
    EXPECT_FALSE(countryListLoading());
    resetCountryList();
}
