// The podcast directory: the request it sends, reading hits out of answers
// shaped like the real service's (and broken ones), preview and subscribe
// over loopback and the real database.
#include "podcasts/itunes_search.h"

#include "net/service_hosts.h"
#include "podcast_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using podcasttest::FeedServer;
using podcasttest::quickFetch;
using podcasttest::PodcastTest;

namespace {

// One hit as the service writes it: the artist before the name, many keys
// around them.
std::string hitJson(const std::string& name, const std::string& artist, const std::string& feed) {
    // The values go in without JSON escaping, so names and URLs passed here must hold no quotes or
    // backslashes.
    std::string s = "{\"wrapperType\":\"track\",\"kind\":\"podcast\",\"collectionId\":12345,";
    // An empty artist leaves the key out altogether instead of writing an empty string; the feed
    // below is treated the same way.
    if (!artist.empty()) s += "\"artistName\":\"" + artist + "\",";
    s += "\"collectionName\":\"" + name + "\",\"trackName\":\"" + name + "\",";
    if (!feed.empty()) s += "\"feedUrl\":\"" + feed + "\",";
    s += "\"artworkUrl100\":\"https://is1.example/a.jpg\",\"genres\":[\"News\",\"Podcasts\"]}";
    return s;
}

std::string answer(const std::vector<std::string>& hits) {
    std::string s = "{\n \"resultCount\":" + std::to_string(hits.size()) + ",\n \"results\": [\n";
    // The separator goes before each hit but the first, so the array has no trailing comma.
    for (size_t i = 0; i < hits.size(); ++i) s += (i ? ",\n" : "") + hits[i];
    return s + "]\n}\n";
}

std::string lines(const std::vector<PodcastSearchResult>& hits) {
    std::string s;
    for (const PodcastSearchResult& h : hits) s += searchResultLine(h) + " <" + h.feedUrl + ">\n";
    return s;
}

}  // namespace

TEST(PodcastSearch, RequestUrl) {
    // The base ends in a slash, and the expected URL shows that it is not doubled before "search".
    // Only text is built here, so nothing has to listen on the port.
    setServiceBaseUrl(WebService::ITunes, "http://127.0.0.1:9/");
    EXPECT_EQ(itunesSearchUrl("caf\xC3\xA9 au lait & co"),
              "http://127.0.0.1:9/search?term=caf%C3%A9+au+lait+%26+co&media=podcast&limit=25");
    // 255 characters at most, a two-byte letter counted once and never cut.
    std::string longQuery(254, 'a');
    // The 254 letters and the é make 255 characters but 256 bytes. A limit counted in bytes would
    // split the é; here it stays whole and the three z are dropped.
    longQuery += "\xC3\xA9zzz";
    EXPECT_EQ(itunesSearchUrl(longQuery),
              "http://127.0.0.1:9/search?term=" + std::string(254, 'a') + "%C3%A9&media=podcast&limit=25");
    // Puts the service's own address back, as the next expectation shows, so later tests do not
    // inherit the loopback one.
    setServiceBaseUrl(WebService::ITunes, "");
    EXPECT_EQ(itunesSearchUrl("x"), "https://itunes.apple.com/search?term=x&media=podcast&limit=25");
}

TEST(PodcastSearch, ReadsAnswers) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;  // lines(...)
    } cases[] = {
        {"two hits, one without artist",
         answer({hitJson("The Daily", "The New York Times", "https://feeds.example/daily"),
                 hitJson("Solo Show", "", "https://solo.example/rss")}),
         "The Daily - The New York Times <https://feeds.example/daily>\nSolo Show <https://solo.example/rss>\n"},
        {"a hit without a feed does not borrow its neighbour's",
         answer({hitJson("No Feed", "A", ""), hitJson("Has Feed", "B", "http://b/rss")}),
         "Has Feed - B <http://b/rss>\n"},
        {"escapes decoded, blanks around colons, control characters tidied",
         "{\"results\" : [ {\"collectionName\" : \"Say \\\"Hi\\\" \\u00e9\\n\\tnow\", \"artistName\": \"A\\/B\","
         " \"feedUrl\" :\"http:\\/\\/x\\/feed\"} ]}",
         "Say \"Hi\" \xC3\xA9 now - A/B <http://x/feed>\n"},
        {"null and numeric values are not strings",
         "{\"results\":[{\"collectionName\":null,\"feedUrl\":\"http://a\"},{\"collectionName\":\"N\",\"feedUrl\":7}]}",
         ""},
        {"a feed URL with blanks inside is refused",
         answer({hitJson("Bad", "", "http://a b/rss")}), ""},
        {"empty results", "{\"resultCount\":0,\"results\":[]}", ""},
        {"an error page", "<html><body>Service Unavailable</body></html>", ""},
        {"cut off inside the second hit",
         answer({hitJson("First", "", "http://a/1"), hitJson("Second", "", "http://a/2")}).substr(0, 330),
         "First <http://a/1>\n"},
    };
    // A hit needs both a name and a feed URL, given as strings, to be returned. In the last case
    // the cut at 330 falls 92 characters into the second hit, after its collectionName but before
    // its feedUrl, so just the first comes back.
    for (const Case& c : cases) EXPECT_EQ(lines(parseITunesResults(c.json)), c.expected) << c.name;
}

TEST(PodcastSearch, HitsAreCapped) {
    // The hits are all alike, so the result also shows that equal ones are not merged: the cap
    // alone brings the count down.
    std::vector<std::string> many(kPodcastSearchMaxHits + 50, hitJson("N", "", "http://a/rss"));
    EXPECT_EQ(parseITunesResults(answer(many)).size(), kPodcastSearchMaxHits);
}

TEST_F(PodcastTest, SearchPreviewAndSubscribeOverLoopback) {
    FeedServer server;
    // The key is the exact request target, so a query encoded in another way would miss this
    // document and get the 404 page.
    server.documents["/search?term=news+caf%C3%A9&media=podcast&limit=25"] =
        answer({hitJson("News Hour", "Station", server.url("/news.rss")),
                hitJson("Quiet", "", server.url("/quiet.rss"))});
    // The item listed first is the newest, and it is the one the preview picks. The cdn.example
    // addresses are compared as text; the test does not fetch them.
    server.documents["/news.rss"] =
        "<rss><channel><title>News Hour</title>"
        "<item><title>Newest</title><enclosure url=\"http://cdn.example/newest.mp3\" type=\"audio/mpeg\"/></item>"
        "<item><title>Older</title><enclosure url=\"http://cdn.example/older.mp3\"/></item></channel></rss>";
    server.documents["/quiet.rss"] = "<rss><channel><title>Quiet</title><item><title>Text only</title></item></channel></rss>";
    // Sends the search to the loopback server; the feed URLs inside the hits point there as well,
    // so preview needs no outside network.
    setServiceBaseUrl(WebService::ITunes, server.url(""));

    std::vector<PodcastSearchResult> hits = searchITunesPodcasts("news caf\xC3\xA9", quickFetch());
    ASSERT_EQ(hits.size(), 2u) << lines(hits);
    EXPECT_EQ(searchResultLine(hits[0]), "News Hour - Station");

    EXPECT_EQ(previewEpisode(hits[0].feedUrl, quickFetch()).episode.audioUrl, "http://cdn.example/newest.mp3");
    EXPECT_EQ(previewEpisode(hits[1].feedUrl, quickFetch()).episode.audioUrl, "");  // no enclosures: nothing to play
    EXPECT_TRUE(searchITunesPodcasts("nothing here", quickFetch()).empty());  // the server's 404 page

    EXPECT_GT(subscribeToResult(hits[0]), 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Subscribed"});
    // Subscribing to the same feed again returns -1 and says so, and the list read below still
    // holds a single entry.
    EXPECT_EQ(subscribeToResult(hits[0]), -1);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Already subscribed or failed"});
    std::vector<PodcastSubscription> subs = appDatabase().getPodcastSubscriptions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].name, "News Hour");
    EXPECT_EQ(subs[0].feedUrl, server.url("/news.rss"));
    // The server is local to this test, so the base must stop pointing at it before the test ends.
    setServiceBaseUrl(WebService::ITunes, "");
}
