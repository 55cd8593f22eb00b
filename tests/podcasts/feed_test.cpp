// The feed reader over fragments and whole feeds in the shapes real
// podcast hosts publish, the texts shown for episodes, and fetching over
// loopback: credentials, failures and the report the user sees for them.
#include "podcasts/feed.h"

#include "podcast_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using podcasttest::FeedServer;
using podcasttest::quickFetch;

void PrintTo(const Chapter& c, std::ostream* os) { *os << "{" << c.start << ", \"" << c.title << "\"}"; }

namespace {

// A feed as hosting services write it: iTunes namespace, CDATA
// descriptions with HTML, entities, an item without an enclosure (a blog
// post), one with the URL in single quotes, a channel image with its own
// title after the channel title.
const char* const kRealFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel>
  <title>Tech &amp; Talk</title>
  <link>https://example.org</link>
  <image><url>https://example.org/a.jpg</url><title>Logo</title></image>
  <itunes:author>Ann &amp; Bob</itunes:author>
  <item>
    <title><![CDATA[Episode 3: Q&amp;amp;A]]></title>
    <description><![CDATA[<p>We answer &ldquo;your&rdquo; questions.</p><p>Part two &#8217;s here.</p>]]></description>
    <enclosure url="https://cdn.example.org/ep3.mp3?a=1&amp;b=2" length="123" type="audio/mpeg"/>
    <pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate>
    <itunes:duration>1:02:03</itunes:duration>
    <guid isPermaLink="false">ep-3</guid>
  </item>
  <item>
    <title>Show notes only</title>
    <description>No audio in this one.</description>
  </item>
  <item>
    <title>Episode 2</title>
    <enclosure type='audio/mpeg' url='https://cdn.example.org/ep2.mp3'/>
    <itunes:duration>2710</itunes:duration>
  </item>
</channel>
</rss>
)";

std::string itemsFeed(int count, const std::string& title = "Big Show") {
    std::string feed = "<?xml version=\"1.0\"?><rss><channel><title>" + title + "</title>\n";
    for (int i = 0; i < count; ++i) {
        feed += "<item><title>Episode " + std::to_string(i) + "</title><description><![CDATA[<p>" +
                std::string(900, 'x') + "</p>]]></description><enclosure url=\"https://e.org/" + std::to_string(i) +
                ".mp3\" type=\"audio/mpeg\"/><pubDate>Tue, 02 Jan 2024 10:00:00 GMT</pubDate></item>\n";
    }
    return feed + "</channel></rss>\n";
}

}  // namespace

TEST(FeedText, ElementTextCdataAndEntities) {
    struct Case {
        const char* text;
        const char* name;
        std::string want;
    } cases[] = {
        {"<title>Plain</title>", "title", "Plain"},
        {"<title lang=\"en\">With attribute</title>", "title", "With attribute"},
        {"<title>No end", "title", ""},
        {"<other>x</other>", "title", ""},
        {"<title><![CDATA[Q&amp;amp;A]]></title>", "title", "Q&A"},
        {"<title><![CDATA[a <b>bold</b> ]]> tail]]></title>", "title", "a <b>bold</b> ]]> tail"},
        {"<title>&amp;lt;tag&amp;gt; &quot;q&quot; &apos;a&apos; x&nbsp;y</title>", "title", "<tag> \"q\" 'a' x y"},
        {"<title>&amp;amp;amp;</title>", "title", "&"},
        {"<title>&amp;amp x &amp;quot;y&amp;quot;</title>", "title", "&amp x \"y\""},
        {"<t>it&#8217;s it&#x2019;s it&#X2019;s</t>", "t", "it\xE2\x80\x99s it\xE2\x80\x99s it\xE2\x80\x99s"},
        // More than five characters between "&#" and ';', or no value: unchanged.
        {"<t>&#0008217; &#0; &#; &#x; &#70000; &#12ab; &#38</t>", "t", "&#0008217; &#0; &#; &#x; &#70000; &#12ab; &#38"},
        {"<t>&#65;&#x42;</t>", "t", "AB"},
        // UTF-16 surrogate pairs as two references make one character.
        {"<t>&#55357;&#56832; &#xD83D; end</t>", "t", "\xF0\x9F\x98\x80 \xEF\xBF\xBD end"},
        {"<t>caf\xC3\xA9 &amp; cr\xC3\xA8me</t>", "t", "caf\xC3\xA9 & cr\xC3\xA8me"},
        {"<title/><link>x</link></title>", "title", "<link>x</link>"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlElementText(c.text, c.name), c.want) << c.text;
}

TEST(FeedText, EnclosureUrlAndDuration) {
    struct UrlCase {
        const char* item;
        const char* want;
    } urls[] = {
        {"<enclosure url=\"http://a/b.mp3\" type=\"audio/mpeg\"/>", "http://a/b.mp3"},
        {"<enclosure length='1' url='http://a/c.mp3'/>", "http://a/c.mp3"},
        {"<enclosure url=\"http://a/?x=1&amp;y=2\"/>", "http://a/?x=1&amp;y=2"},
        {"<link url=\"http://not/this\"/>", ""},
        {"<enclosure type=\"audio/mpeg\"/>", ""},
        {"<enclosure url=\"http://never/closed", ""},
    };
    for (const UrlCase& c : urls) EXPECT_EQ(enclosureUrl(c.item), c.want) << c.item;

    struct DurationCase {
        const char* text;
        int32_t want;
    } durations[] = {
        {"3600", 3600}, {"1:02:03", 3723}, {"45:10", 2710}, {"", 0},       {"abc", 0},  {"12:ab", 0},
        {" 90", 90},    {"1:02:03.5", 3723}, {"-5", 0},    {"99999999999", INT32_MAX}, {"999999999:0:0", INT32_MAX},
    };
    for (const DurationCase& c : durations) EXPECT_EQ(parseItunesDuration(c.text), c.want) << c.text;
}

TEST(FeedChapters, PodloveChaptersAndChaptersFiles) {
    using List = std::vector<Chapter>;
    const struct {
        const char* what;
        std::string item;
        List want;
    } cases[] = {
        {"as hosts write them",
         "<item><psc:chapters version=\"1.2\" xmlns:psc=\"http://podlove.org/simple-chapters\">"
         "<psc:chapter start=\"00:00:00.000\" title=\"Welcome\" />"
         "<psc:chapter start=\"00:01:02.500\" title=\"Q&amp;A &#233;\" href=\"http://x\"/>"
         "<psc:chapter\n\tstart='12:00' title='Single quotes'/></psc:chapters></item>",
         {{0, "Welcome"}, {62.5, "Q&A \xC3\xA9"}, {720, "Single quotes"}}},
        // Only a whole word: the subtitle is not the title.
        {"subtitle first", "<psc:chapters><psc:chapter subtitle=\"no\" start=\"5\" title=\"Yes\"/></psc:chapters>",
         {{5, "Yes"}}},
        {"sorted, untitled numbered",
         "<psc:chapters><psc:chapter start=\"0:30\"/><psc:chapter start=\"0:10\" title=\"A\"/></psc:chapters>",
         {{10, "A"}, {30, "Chapter 1"}}},
        {"unreadable starts",
         "<psc:chapters><psc:chapter start=\"soon\" title=\"x\"/><psc:chapter title=\"none\"/>"
         "<psc:chapter start=\"-3\"/><psc:chapter start=\"4\" title=\"ok\"/></psc:chapters>",
         {{4, "ok"}}},
        {"cut off", "<psc:chapters><psc:chapter start=\"1\" title=\"One\"/><psc:chapter start=\"2\" title=\"Tw",
         {{1, "One"}, {2, "Chapter 2"}}},
        {"outside the list", "<psc:chapter start=\"1\" title=\"stray\"/>", {}},
        {"broken elements", "<psc:chapters><psc:chapter <psc:chapter <psc:chapter start=\"7\" title=\"z\">", {{7, "z"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePodloveChapters(c.item), c.want) << c.what;

    const struct {
        const char* item;
        const char* want;
    } urls[] = {
        {"<podcast:chapters url=\"https://h/c.json\" type=\"application/json+chapters\"/>", "https://h/c.json"},
        {"<podcast:chapters url=\"https://h/c.json\"/>", "https://h/c.json"},
        {"<podcast:chapters url=\"https://h/c.xml\" type=\"text/xml\"/>", ""},
        {"<podcast:chapters url=\"file:///etc/passwd\" type=\"application/json+chapters\"/>", ""},
        {"<podcast:chapters type=\"application/json+chapters\"/>", ""},
    };
    for (const auto& c : urls) EXPECT_EQ(podcastChaptersUrl(c.item), c.want) << c.item;

    // parseFeed keeps both with the episode.
    std::string title;
    std::vector<Episode> episodes;
    ASSERT_TRUE(parseFeed("<rss><channel><title>T</title><item><title>E</title><enclosure url=\"http://h/e.mp3\"/>"
                          "<podcast:chapters url=\"http://h/e.json\"/><psc:chapters><psc:chapter start=\"1\" "
                          "title=\"C\"/></psc:chapters></item></channel></rss>",
                          title, episodes));
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].chapters, (List{{1, "C"}}));
    EXPECT_EQ(episodes[0].chaptersUrl, "http://h/e.json");
}

TEST(FeedText, EpisodeListLine) {
    const std::string longText(200, 'a');
    struct Case {
        Episode episode;
        std::string want;
    } cases[] = {
        {{"T", "", "u", "Mon, 01 Jan 2024 10:00:00 GMT", 0, "", {}, {}}, "T (01 Jan 2024)"},
        {{"T", "", "u", "2024-01-01", 0, "", {}, {}}, "T"},
        // The comma's index plus 13 must stay inside the text.
        {{"T", "", "u", "Mon, 01 Jan 202", 0, "", {}, {}}, "T"},
        {{"T", "", "u", "Mon, 01 Jan 2024", 0, "", {}, {}}, "T (01 Jan 2024)"},
        {{"T", "<p>\n\t Hello <b>world</b> &amp;lt;3</p>", "u", "", 0, "", {}, {}}, "T - Hello world <3"},
        {{"T", "Line one\r\nLine two", "u", "", 0, "", {}, {}}, "T - Line one  Line two"},
        // Paragraphs and breaks keep the words apart.
        {{"T", "<p>Where light escapes.</p><p>Part two.</p>", "u", "", 0, "", {}, {}}, "T - Where light escapes. Part two."},
        {{"T", "One<br/>two<br>three", "u", "", 0, "", {}, {}}, "T - One two three"},
        {{"T", "<p>" + longText + "</p>", "u", "", 0, "", {}, {}}, "T - " + std::string(147, 'a') + "..."},
        {{"T", std::string(150, 'b'), "u", "", 0, "", {}, {}}, "T - " + std::string(150, 'b')},
        // Characters, not bytes: 160 two-byte letters are cut after 147 of them.
        {{"T", [] { std::string s; for (int i = 0; i < 160; ++i) s += "\xC3\xA9"; return s; }(), "u", "", 0, "", {}, {}},
         [] { std::string s = "T - "; for (int i = 0; i < 147; ++i) s += "\xC3\xA9"; return s + "..."; }()},
        {{"T", "<p>unclosed <b", "u", "", 0, "", {}, {}}, "T - unclosed <b"},
        {{"T", "<img src=x>", "u", "", 0, "", {}, {}}, "T"},
    };
    for (const Case& c : cases) EXPECT_EQ(episodeListText(c.episode), c.want) << c.episode.description;
}

TEST(FeedText, DescriptionForTheTextBox) {
    struct Case {
        const char* html;
        const char* want;
    } cases[] = {
        {"<p>First</p><p>Second</p>", "First\r\n\r\nSecond\r\n\r\n"},
        {"a<br>b<br/>c<br />d", "a\r\nb\r\nc\r\nd"},
        {"<div>x</div><div>y</div>", "x\r\ny\r\n"},
        {"a\n\n\n\n\nb", "a\r\n\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"<a href=\"u\">link</a> &amp;lt; &#39;q&#39; &nbsp;", "link < 'q'  "},
        {"text <unclosed", "text <unclosed"},
        {"a<br", "a<br"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(descriptionToPlainText(c.html), c.want) << c.html;
}

TEST(FeedParse, RealWorldFeed) {
    std::string title = "unchanged";
    std::vector<Episode> episodes;
    FetchDiagnostics diag;
    ASSERT_TRUE(parseFeed(kRealFeed, title, episodes, &diag));
    EXPECT_EQ(title, "Tech & Talk");
    EXPECT_EQ(diag.itemTagCount, 3);
    EXPECT_EQ(diag.episodesExtracted, 2);
    ASSERT_EQ(episodes.size(), 2u);
    const Episode& e = episodes[0];
    EXPECT_EQ(e.title, "Episode 3: Q&A");
    EXPECT_EQ(e.audioUrl, "https://cdn.example.org/ep3.mp3?a=1&amp;b=2");
    EXPECT_EQ(e.pubDate, "Mon, 01 Jan 2024 10:00:00 GMT");
    EXPECT_EQ(e.durationSeconds, 3723);
    EXPECT_EQ(e.guid, "ep-3");
    EXPECT_EQ(descriptionToPlainText(e.description),
              "We answer &ldquo;your&rdquo; questions.\r\n\r\nPart two \xE2\x80\x99s here.\r\n\r\n");
    EXPECT_EQ(episodes[1].title, "Episode 2");
    EXPECT_EQ(episodes[1].audioUrl, "https://cdn.example.org/ep2.mp3");
    EXPECT_EQ(episodes[1].durationSeconds, 2710);
    EXPECT_EQ(episodes[1].description, "");
}

TEST(FeedParse, DocumentShapes) {
    struct Case {
        const char* name;
        std::string doc;
        std::string title;  // "unchanged" when the document gives none
        int items, episodes;
    } cases[] = {
        {"no channel title before the first item", "<channel><item><title>A</title><enclosure url=\"http://h/u\"/></item></channel>",
         "", 1, 1},
        {"channel never closed", "<channel><title>T</title><item><title>A</title><enclosure url=\"http://h/u\"/></item>",
         "unchanged", 1, 1},
        {"items without enclosures", "<channel><title>T</title><item><title>A</title></item><item><title>B</title></item></channel>",
         "T", 2, 0},
        {"an unclosed item swallows the next one",
         "<channel><title>T</title><item><title>A</title><enclosure url=\"http://h/u\"/></item><item><title>B</title>"
         "<item><title>C</title><enclosure url=\"http://h/v\"/></item>",
         "unchanged", 2, 2},
        {"the last item never closed is not read",
         "<channel><title>T</title><item><title>A</title><enclosure url=\"http://h/u\"/></item><item><title>B</title>"
         "<enclosure url=\"http://h/v\"/>",
         "unchanged", 2, 1},
        {"titles laid out over several lines",
         "<channel><title>\n    My\r\n Show\t</title><item><title>\n  A\n</title><enclosure url=\"http://h/u\"/></item></channel>",
         "My Show", 1, 1},
        {"a title of blanks still counts", "<channel><item><title> </title><enclosure url=\"http://h/u\"/></item></channel>", "", 1, 1},
        // A feed names files on the web only; the others are no episodes.
        {"enclosures that are no web addresses",
         "<channel><title>T</title><item><title>P</title><enclosure url=\"/etc/passwd\"/></item>"
         "<item><title>B</title><enclosure url=\"file:///etc/passwd\"/></item>"
         "<item><title>C</title><enclosure url=\"javascript:alert(1)\"/></item>"
         "<item><title>D</title><enclosure url=\"http://h/ep.mp3\r\nX-Injected: yes\"/></item>"
         "<item><title>A</title><enclosure url=\" https://h/e.mp3 \"/></item></channel>",
         "T", 5, 1},
        {"HTML page", "<html><head><title>Oops</title></head><body>Not a feed</body></html>", "unchanged", 0, 0},
        {"truncated mid-tag", "<channel><title>T</title><item><title>A</ti", "unchanged", 1, 0},
        {"empty", "", "unchanged", 0, 0},
        {"thousands of unclosed item tags", std::string("<channel>") + [] { std::string s; for (int i = 0; i < 20000; ++i) s += "<item>"; return s; }(),
         "unchanged", 1, 0},
    };
    for (const Case& c : cases) {
        std::string title = "unchanged";
        std::vector<Episode> episodes;
        FetchDiagnostics diag;
        EXPECT_EQ(parseFeed(c.doc, title, episodes, &diag), c.episodes > 0) << c.name;
        EXPECT_EQ(title, c.title) << c.name;
        EXPECT_EQ(diag.itemTagCount, c.items) << c.name;
        EXPECT_EQ(diag.episodesExtracted, c.episodes) << c.name;
        EXPECT_EQ(int(episodes.size()), c.episodes) << c.name;
        if (!episodes.empty()) {
            EXPECT_TRUE(episodes[0].title == "A" || episodes[0].title.empty()) << c.name;
        }
    }
}

TEST(FeedParse, EpisodeCountIsCapped) {
    std::string doc = "<channel><title>Many</title>";
    for (size_t i = 0; i < kFeedMaxEpisodes + 3; ++i) doc += "<item><title>E</title><enclosure url=\"http://h/u\"/></item>";
    doc += "</channel>";
    std::string title;
    std::vector<Episode> episodes;
    FetchDiagnostics diag;
    EXPECT_TRUE(parseFeed(doc, title, episodes, &diag));
    EXPECT_EQ(episodes.size(), kFeedMaxEpisodes);
    EXPECT_EQ(size_t(diag.episodesExtracted), kFeedMaxEpisodes);
    EXPECT_EQ(size_t(diag.itemTagCount), kFeedMaxEpisodes);
}

TEST(FeedParse, DeclaredEncodings) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><title>Caf\xE9</title>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><title>Caf\xC3\xA9</title>"},
        {"Windows-1252 quotes", "<?xml version='1.0' encoding='windows-1252'?><t>\x93q\x94</t>",
         "<?xml version='1.0' encoding='windows-1252'?><t>\xE2\x80\x9Cq\xE2\x80\x9D</t>"},
        {"KOI8-R through iconv", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><t>\xF0\xD2\xC9</t>",
         "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><t>\xD0\x9F\xD1\x80\xD0\xB8</t>"},
        {"UTF-8 declared as Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA9</t>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA9</t>"},
        {"UTF-8 with a stray byte", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xC3\xA9\xFF</t>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xC3\xA9\xEF\xBF\xBD</t>"},
        {"unknown encoding name", "<?xml encoding=\"x-nonsense\"?><t>\xE9</t>", "<?xml encoding=\"x-nonsense\"?><t>\xC3\xA9</t>"},
        {"an encoding name with conversion options", "<?xml encoding=\"KOI8-R//IGNORE\"?><t>\xE9</t>",
         "<?xml encoding=\"KOI8-R//IGNORE\"?><t>\xEF\xBF\xBD</t>"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<t>x</t>", "<t>x</t>"},
        {"UTF-16 LE with mark", std::string("\xFF\xFE<\0t\0>\0\xE9\0", 10), "<t>\xC3\xA9"},
        {"UTF-16 BE without mark", std::string("\0<\0?\0x", 6), "<?x"},
        {"NUL ends the text", std::string("<t>a\0b</t>", 10), "<t>a"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlDocumentText(c.bytes), c.text) << c.name;
}

TEST(FeedReport, TextForEachKindOfFailure) {
    FetchDiagnostics refused;
    refused.errorCode = 7;
    refused.errorText = "Could not connect to server";
    EXPECT_EQ(feedDiagnosticsReport("http://127.0.0.1:9/feed", refused),
              "Feed URL:\r\nhttp://127.0.0.1:9/feed\r\n\r\n"
              "HTTP status: (not reached)\r\n"
              "Network error: 7 - Could not connect to server\r\n"
              "Bytes received: 0\r\n"
              "<item> tags in XML: 0\r\n"
              "Episodes extracted (had audio URL + title): 0\r\n");

    FetchDiagnostics scheme;
    scheme.errorText = "Unsupported URL scheme";
    EXPECT_NE(feedDiagnosticsReport("ftp://x", scheme).find("\r\nError: Unsupported URL scheme\r\n"), std::string::npos);

    FetchDiagnostics page;
    page.httpStatus = 200;
    page.bytesReceived = 12;
    page.itemTagCount = 2;
    page.responsePreview = "<html></html>";
    EXPECT_EQ(feedDiagnosticsReport("https://user:secret@host/feed", page),
              "Feed URL:\r\nhttps://host/feed\r\n\r\n"
              "HTTP status: 200\r\n"
              "Bytes received: 12\r\n"
              "<item> tags in XML: 2\r\n"
              "Episodes extracted (had audio URL + title): 0\r\n"
              "\r\nResponse preview (first 400 chars):\r\n<html></html>");
}

TEST(FeedFetch, FeedsAndFailuresOverLoopback) {
    FeedServer server;
    server.documents["/feed.xml"] = kRealFeed;
    server.documents["/page.html"] = "<!DOCTYPE html><html><body>" + std::string(600, 'p') + "</body></html>";
    server.documents["/empty.xml"] = "";
    server.documents["/latin1.xml"] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>R\xE9sum\xE9"
                                      "</title><item><title>\xC0 bient\xF4t</title><enclosure url=\"http://h/u\"/></item></channel></rss>";

    std::string title;
    std::vector<Episode> episodes{Episode{}};
    FetchDiagnostics diag;
    ASSERT_TRUE(fetchAndParseFeed(server.url("/feed.xml"), title, episodes, "", "", &diag, quickFetch()));
    EXPECT_EQ(title, "Tech & Talk");
    EXPECT_EQ(episodes.size(), 2u);
    EXPECT_EQ(diag.httpStatus, 200u);
    EXPECT_EQ(diag.episodesExtracted, 2);

    ASSERT_TRUE(fetchAndParseFeed(server.url("/latin1.xml"), title, episodes, "", "", nullptr, quickFetch()));
    EXPECT_EQ(title, "R\xC3\xA9sum\xC3\xA9");
    EXPECT_EQ(episodes[0].title, "\xC3\x80 bient\xC3\xB4t");

    // 404 with an HTML page: status, bytes, no items, the page's start.
    EpisodeLoad missing = loadEpisodes(server.url("/nope.xml"), quickFetch());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.episodes.empty());
    const std::string page404 = "<html><head><title>404 Not Found</title></head><body>No such feed</body></html>";
    EXPECT_EQ(missing.failureReport, "Feed URL:\r\n" + server.url("/nope.xml") +
                                         "\r\n\r\nHTTP status: 404\r\nBytes received: " +
                                         std::to_string(page404.size()) +
                                         "\r\n<item> tags in XML: 0\r\nEpisodes extracted (had audio URL + title): 0\r\n"
                                         "\r\nResponse preview (first 400 chars):\r\n" + page404);
    EXPECT_EQ(episodeLoadMessage(missing), "Failed to load episodes");

    // An HTML page where the feed should be: only its first 400 bytes shown.
    EpisodeLoad page = loadEpisodes(server.url("/page.html"), quickFetch());
    EXPECT_FALSE(page.ok);
    EXPECT_NE(page.failureReport.find("HTTP status: 200\r\nBytes received: 641\r\n<item> tags in XML: 0\r\n"),
              std::string::npos);
    EXPECT_NE(page.failureReport.find(":\r\n<!DOCTYPE html><html><body>" + std::string(373, 'p')), std::string::npos);
    EXPECT_EQ(page.failureReport.find(std::string(374, 'p')), std::string::npos);

    // An empty body: no preview.
    EpisodeLoad empty = loadEpisodes(server.url("/empty.xml"), quickFetch());
    EXPECT_FALSE(empty.ok);
    EXPECT_NE(empty.failureReport.find("HTTP status: 200\r\nBytes received: 0\r\n"), std::string::npos);
    EXPECT_EQ(empty.failureReport.find("Response preview"), std::string::npos);

    // Nothing listening.
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()) + "/feed";
    EpisodeLoad refused = loadEpisodes(refusedUrl, quickFetch());
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.failureReport.find("HTTP status: (not reached)\r\nNetwork error: 7 - "), std::string::npos)
        << refused.failureReport;

    // Success: one list line per episode.
    EpisodeLoad loaded = loadEpisodes(server.url("/feed.xml"), quickFetch());
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.lines.size(), 2u);
    EXPECT_EQ(loaded.lines[0],
              "Episode 3: Q&A (01 Jan 2024) - We answer &ldquo;your&rdquo; questions. Part two \xE2\x80\x99s here.");
    EXPECT_EQ(loaded.lines[1], "Episode 2");
    EXPECT_EQ(episodeLoadMessage(loaded), "2 episodes");
    EXPECT_TRUE(loaded.failureReport.empty());
}

TEST(FeedFetch, BasicAuthenticationAndSizeLimit) {
    FeedServer server;
    server.documents["/private.xml"] = kRealFeed;
    server.protectedPaths["/private.xml"] = true;
    server.user = "listener";
    server.password = "s3cr\xC3\xA9t pass";
    server.documents["/huge.xml"] = itemsFeed(3000);

    std::string title;
    std::vector<Episode> episodes;
    FetchDiagnostics denied;
    EXPECT_FALSE(fetchAndParseFeed(server.url("/private.xml"), title, episodes, "", "", &denied, quickFetch()));
    EXPECT_EQ(denied.httpStatus, 401u);

    FetchDiagnostics wrong;
    EXPECT_FALSE(
        fetchAndParseFeed(server.url("/private.xml"), title, episodes, "listener", "guess", &wrong, quickFetch()));
    EXPECT_EQ(wrong.httpStatus, 401u);
    std::string report = feedDiagnosticsReport(server.url("/private.xml"), wrong);
    EXPECT_EQ(report.find("guess"), std::string::npos);

    FetchDiagnostics granted;
    ASSERT_TRUE(fetchAndParseFeed(server.url("/private.xml"), title, episodes, server.user, server.password, &granted,
                                  quickFetch()));
    EXPECT_EQ(granted.httpStatus, 200u);
    EXPECT_EQ(episodes.size(), 2u);

    // A body over the limit is refused as a whole, with the reason.
    FetchControl small = quickFetch();
    small.maxBodyBytes = 100'000;
    FetchDiagnostics tooBig;
    EXPECT_FALSE(fetchAndParseFeed(server.url("/huge.xml"), title, episodes, "", "", &tooBig, small));
    EXPECT_TRUE(episodes.empty());
    EXPECT_NE(tooBig.errorCode, 0u);
    EXPECT_NE(feedDiagnosticsReport("u", tooBig).find("Network error: "), std::string::npos);
}

TEST(FeedFetch, FiveThousandItems) {
    FeedServer server;
    server.documents["/big.xml"] = itemsFeed(5000);
    EpisodeLoad load = loadEpisodes(server.url("/big.xml"), quickFetch());
    ASSERT_TRUE(load.ok);
    ASSERT_EQ(load.episodes.size(), 5000u);
    EXPECT_EQ(load.diagnostics.itemTagCount, 5000);
    EXPECT_EQ(load.episodes[4999].title, "Episode 4999");
    EXPECT_EQ(load.episodes[4999].audioUrl, "https://e.org/4999.mp3");
    EXPECT_EQ(load.lines[0], "Episode 0 (02 Jan 2024) - " + std::string(147, 'x') + "...");
}
