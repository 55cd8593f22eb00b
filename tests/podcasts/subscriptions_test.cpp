// Subscriptions on the real database: the list's operations, adding a feed
// by URL (with credentials), and OPML files as other podcast programs write
// them, our own round trip, and hostile ones.
#include "podcasts/subscriptions.h"

#include "podcasts/feed.h"
#include "podcast_env.h"
#include "playback/track_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

using podcasttest::FeedServer;
using podcasttest::quickFetch;
using podcasttest::PodcastTest;

namespace {

// The title goes into the XML unescaped, so a caller must pass text that is already escaped:
// "Members &amp;amp; Friends" here is read back as "Members & Friends". The single item has an
// enclosure, so the document holds an episode as well as a title.
std::string feedTitled(const std::string& title) {
    return "<rss><channel><title>" + title +
           "</title><item><title>One</title><enclosure url=\"http://e/1.mp3\"/></item></channel></rss>";
}

// Order counts: entry i must match pair i, name against first and URL against second. The sizes
// are compared before the loop, which keeps b[i] in range when the parser returns more feeds than
// expected.
bool sameFeeds(const std::vector<OpmlFeed>& a, const std::vector<std::pair<std::string, std::string>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].first || a[i].url != b[i].second) return false;
    return true;
}

std::string describe(const std::vector<OpmlFeed>& feeds) {
    std::string s;
    for (const OpmlFeed& f : feeds) s += "[" + f.name + " | " + f.url + "] ";
    return s;
}

}  // namespace

// Files written by other programs, and broken ones.
TEST(Opml, ReadsWhatOtherProgramsWrite) {
    // Each row gives a text and the name and URL pairs it must yield, in document order; an empty
    // list means nothing may come out. Most rows are bare outline elements, so the parser has to
    // work without an opml or body element around them. Entities are decoded in names and
    // addresses alike: "x=1&amp;amp;y=2" becomes "x=1&y=2", and both the decimal &#233; and the
    // hexadecimal &#xE9; become the UTF-8 bytes C3 A9.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> feeds;
    } cases[] = {
        {"gPodder style, nested in a folder outline",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<opml version=\"2.0\"><head><title>gPodder</title></head><body>\n"
         "<outline text=\"Folder\">\n"
         "  <outline title=\"Caf\xC3\xA9 &amp; Co\" text=\"Caf\xC3\xA9 &amp; Co\" type=\"rss\" xmlUrl=\"http://a/feed?x=1&amp;y=2\"/>\n"
         "</outline></body></opml>",
         {{"Caf\xC3\xA9 & Co", "http://a/feed?x=1&y=2"}}},
        {"lower-case xmlurl and title only", "<outline type=\"rss\" title=\"Only Title\" xmlurl=\"http://b/rss\">",
         {{"Only Title", "http://b/rss"}}},
        {"single quotes", "<outline text='It&apos;s' xmlUrl='http://c/rss' />", {{"It's", "http://c/rss"}}},
        {"no name at all", "<outline type=\"rss\" xmlUrl=\"http://d/rss\"/>", {{"", "http://d/rss"}}},
        {"outlines without a feed URL are skipped",
         "<outline text=\"Folder\"/><outline text=\"Web\" htmlUrl=\"http://e/\"/><outline text=\"F\" xmlUrl=\"http://f/\"/>",
         {{"F", "http://f/"}}},
        {"an unclosed quote gives no value", "<outline text=\"G\" xmlUrl=\"http://g/>", {}},
        {"an element never closed ends the walk",
         "<outline text=\"A\" xmlUrl=\"http://h/\"/><outline text=\"B\" xmlUrl=\"http://i/\"", {{"A", "http://h/"}}},
        {"numeric references", "<outline text=\"&#233;t&#xE9;\" xmlUrl=\"http://j/\"/>", {{"\xC3\xA9t\xC3\xA9", "http://j/"}}},
        {"not OPML", "<html><body>nothing</body></html>", {}},
        {"empty", "", {}},
    };
    // The row's name and the feeds really read go into the message, because one loop runs every
    // row and the line number alone would not tell which one failed.
    for (const Case& c : cases) {
        std::vector<OpmlFeed> got = parseOpmlText(c.text);
        EXPECT_TRUE(sameFeeds(got, c.feeds)) << c.name << ": " << describe(got);
    }
}

TEST(Opml, ExportedDocumentAndRoundTrip) {
    std::vector<PodcastSubscription> subs(3);
    // The name holds the five characters XML has named entities for, and the address holds an
    // ampersand and apostrophes, so escaping is checked separately for the two attributes.
    subs[0].name = "Tom & Jerry's \"Best\" <Show>";
    subs[0].feedUrl = "http://a/feed?x=1&y='2'";
    // The literal is split after \xA7 because a hex escape takes in every hex digit that follows;
    // joined up, the "a" of "aise" would become part of the escape.
    subs[1].name = "\xC3\x89mission fran\xC3\xA7" "aise \xE6\x97\xA5\xE6\x9C\xAC";
    subs[1].feedUrl = "https://b/\xC3\xA9t\xC3\xA9.xml";
    // A bell character is not allowed in XML 1.0, a tab is. The export therefore has to drop the
    // first and may keep the second.
    subs[2].name = std::string("Bell\x07") + "\tTab";
    subs[2].feedUrl = "http://c/";

    std::string doc = opmlDocument(subs);
    // The whole document is compared byte for byte, from the UTF-8 byte order mark to the last
    // line end. An apostrophe is written as &apos; in the name but left as it is in the address,
    // which is valid inside double quotes. The bell is gone from the third name while its tab is
    // still there.
    EXPECT_EQ(doc,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<opml version=\"2.0\">\n"
              "  <head>\n"
              "    <title>Voxtrellian Podcast Subscriptions</title>\n"
              "  </head>\n"
              "  <body>\n"
              "    <outline type=\"rss\" text=\"Tom &amp; Jerry&apos;s &quot;Best&quot; &lt;Show&gt;\" "
              "xmlUrl=\"http://a/feed?x=1&amp;y='2'\"/>\n"
              "    <outline type=\"rss\" text=\"\xC3\x89mission fran\xC3\xA7" "aise \xE6\x97\xA5\xE6\x9C\xAC\" "
              "xmlUrl=\"https://b/\xC3\xA9t\xC3\xA9.xml\"/>\n"
              "    <outline type=\"rss\" text=\"Bell\tTab\" xmlUrl=\"http://c/\"/>\n"
              "  </body>\n"
              "</opml>\n");

    // Going through a real file makes the reader cope with the byte order mark that the export
    // puts in front.
    std::string path = testsupport::tempDir("opml-roundtrip") + "/podcasts.opml";
    testsupport::writeFile(path, doc);
    std::vector<OpmlFeed> back = parseOpmlFile(path);
    // Two feeds return exactly as they were. The third name changes in two steps: the export
    // removes the bell, giving "Bell", tab, "Tab", and the reading turns the tab into a blank,
    // giving "Bell Tab".
    EXPECT_TRUE(sameFeeds(back, {{subs[0].name, subs[0].feedUrl},
                                 {subs[1].name, subs[1].feedUrl},
                                 {"Bell Tab", "http://c/"}}))  // names read back are cleaned
        << describe(back);
}

TEST(Opml, HostileAndOddFiles) {
    std::string dir = testsupport::tempDir("opml-hostile");

    // 100,000 outlines: all read, in order.
    std::string many = "<opml><body>";
    for (int i = 0; i < 100000; ++i) many += "<outline text=\"F" + std::to_string(i) + "\" xmlUrl=\"http://h/" + std::to_string(i) + "\"/>";
    many += "</body></opml>";
    testsupport::writeFile(dir + "/many.opml", many);
    std::vector<OpmlFeed> feeds = parseOpmlFile(dir + "/many.opml");
    ASSERT_EQ(feeds.size(), 100000u);
    EXPECT_EQ(feeds.back().url, "http://h/99999");

    // Unclosed tags everywhere.
    std::string unclosed;
    // Not one '>' appears in this text, so no element ever ends and no feed may come out. The many
    // repeats also matter for time: a reader that searched to the end of the text again from each
    // tag would go over it 50,000 times.
    for (int i = 0; i < 50000; ++i) unclosed += "<outline xmlUrl=\"";
    testsupport::writeFile(dir + "/unclosed.opml", unclosed);
    EXPECT_TRUE(parseOpmlFile(dir + "/unclosed.opml").empty());

    // Over the size limit, empty, missing, a folder.
    testsupport::writeFile(dir + "/big.opml", "<outline text=\"A\" xmlUrl=\"http://a/\"/>" + std::string(kOpmlMaxBytes, ' '));
    // The outline at the front is valid and the blanks after it push the file past kOpmlMaxBytes
    // by the outline's own length. An empty result shows that the file is refused as a whole, not
    // cut at the limit and read up to there.
    EXPECT_TRUE(parseOpmlFile(dir + "/big.opml").empty());
    testsupport::writeFile(dir + "/empty.opml", "");
    EXPECT_TRUE(parseOpmlFile(dir + "/empty.opml").empty());
    // A missing file and a folder give the same empty list as an empty file, so a caller cannot
    // tell these cases apart from the result.
    EXPECT_TRUE(parseOpmlFile(dir + "/absent.opml").empty());
    EXPECT_TRUE(parseOpmlFile(dir).empty());

    // UTF-16, as some Windows programs save it.
    std::string utf16 = "\xFF\xFE";
    // The text is plain ASCII, so its UTF-16 little-endian form is each byte followed by a zero
    // byte, after the mark FF FE. A reader that took the bytes as they are would find no "outline"
    // in it.
    for (char c : std::string("<outline text=\"W\" xmlUrl=\"http://w/\"/>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    testsupport::writeFile(dir + "/utf16.opml", utf16);
    EXPECT_TRUE(sameFeeds(parseOpmlFile(dir + "/utf16.opml"), {{"W", "http://w/"}}));
}

TEST_F(PodcastTest, ListOrderMovesAndUnsubscribe) {
    // Stored as charlie, Alpha, bravo, so the alphabetical order expected below cannot be mistaken
    // for the order of insertion. Each add must return a positive id.
    ASSERT_GT(appDatabase().addPodcastSubscription("charlie", "http://c/", ""), 0);
    ASSERT_GT(appDatabase().addPodcastSubscription("Alpha", "http://a/", ""), 0);
    ASSERT_GT(appDatabase().addPodcastSubscription("bravo", "http://b/", ""), 0);

    SubscriptionList list;
    list.reload();
    EXPECT_EQ(list.names(), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    // Loading the list selects nothing; -1 stands for no current subscription.
    EXPECT_EQ(list.currentSubscriptionId(), -1);

    // Index 3 is one past the end of three entries: the answer is an empty address and the
    // selection stays as it was. Index 1 is "bravo", whose address comes back and whose id becomes
    // the current one.
    EXPECT_EQ(list.selectForLoad(3), "");
    EXPECT_EQ(list.currentSubscriptionId(), -1);
    EXPECT_EQ(list.selectForLoad(1), "http://b/");
    EXPECT_EQ(list.currentSubscriptionId(), list.items()[1].id);

    // The first entry cannot go up, the last cannot go down, and -1 is no entry. Each refusal
    // returns -1 and is silent, which the empty spoken() below confirms for the three together.
    EXPECT_EQ(list.move(0, -1), -1);
    EXPECT_EQ(list.move(2, +1), -1);
    EXPECT_EQ(list.move(-1, +1), -1);
    EXPECT_TRUE(spoken().empty());

    // A move returns the entry's new index. From 2 to 1 the list becomes Alpha, charlie, bravo,
    // and the speech names the entry now directly above. From 1 to 0 there is none above, so it
    // says "moved to top" instead.
    EXPECT_EQ(list.move(2, -1), 1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"charlie moved below Alpha"}));
    EXPECT_EQ(list.move(1, -1), 0);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"charlie moved to top"}));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"charlie", "Alpha", "bravo"}));
    // The order is stored: a fresh list reads it back.
    SubscriptionList again;
    again.reload();
    EXPECT_EQ(again.names(), list.names());

    // Unsubscribe: No changes nothing and says nothing; Yes removes.
    host_.answers = {false};
    // Index 1 is "Alpha" after the moves. The answer has to be set before the call, since the
    // question is asked and answered inside unsubscribe().
    EXPECT_FALSE(list.unsubscribe(1));
    EXPECT_EQ(host_.boxes(), (std::vector<std::string>{"Unsubscribe: Unsubscribe from \"Alpha\"?"}));
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(list.items().size(), 3u);

    host_.answers = {true};
    EXPECT_TRUE(list.unsubscribe(1));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Unsubscribed"}));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"charlie", "bravo"}));
    EXPECT_EQ(appDatabase().getPodcastSubscriptions().size(), 2u);
    // Only two entries are left, so index 5 is out of range and reported as not removed.
    EXPECT_FALSE(list.unsubscribe(5));

    // Refresh marks the subscription updated.
    int id = list.items()[0].id;
    // The refresh is recorded by id through a static method, not through this list object, so the
    // list is reloaded before the new time is read.
    SubscriptionList::markRefreshed(id);
    list.reload();
    EXPECT_GT(list.items()[0].lastUpdated, 0);
}

TEST_F(PodcastTest, AddByUrlWithCredentials) {
    FeedServer server;
    // The title is given escaped because feedTitled() copies it as it is; the probe must hand back
    // the decoded "Members & Friends".
    server.documents["/private.xml"] = feedTitled("Members &amp; Friends");
    server.protectedPaths["/private.xml"] = true;
    // The server compares the encoded credentials exactly, so trimming the user name anywhere on
    // the way would end in a 401. The password may contain a colon because Basic authentication
    // splits the pair at the first one; a user name could not.
    server.user = "  spaced user ";
    server.password = "pa:ss";
    server.documents["/untitled.xml"] = "<rss><channel><item><title>A</title><enclosure url=\"http://h/u\"/></item></channel></rss>";

    // Blanks and tabs are removed at both ends, and input made only of them becomes an empty
    // string.
    EXPECT_EQ(trimmedFeedUrl(" \t" + server.url("/private.xml") + "\t  "), server.url("/private.xml"));
    EXPECT_EQ(trimmedFeedUrl(" \t "), "");

    const std::string url = trimmedFeedUrl("  " + server.url("/private.xml") + " ");
    // The user name is passed as typed, spaces included.
    FeedProbe probe = probeFeed(url, server.user, server.password, quickFetch());
    ASSERT_TRUE(probe.ok) << probe.failureReport;
    EXPECT_EQ(probe.name, "Members & Friends");
    // A successful probe is stored under its fetched name, and the new row's positive id is
    // returned. The feed names no picture, so the image address below stays empty.
    int id = finishAddPodcast(url, probe);
    EXPECT_GT(id, 0);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Podcast added"}));
    auto subs = appDatabase().getPodcastSubscriptions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].feedUrl, url);
    EXPECT_EQ(subs[0].name, "Members & Friends");
    EXPECT_EQ(subs[0].imageUrl, "");

    // The credentials were kept nowhere: loading the episodes later asks
    // without them and fails with the report.
    EpisodeLoad load = loadEpisodes(url, quickFetch());
    // loadEpisodes() is not given credentials, so the server answers 401. The failure report has
    // to name that status without containing the password.
    EXPECT_FALSE(load.ok);
    EXPECT_NE(load.failureReport.find("HTTP status: 401"), std::string::npos);
    EXPECT_EQ(load.failureReport.find("pa:ss"), std::string::npos);

    // The probe succeeds again, but the address is already stored: the result is -1 and the speech
    // says so.
    EXPECT_EQ(finishAddPodcast(url, probeFeed(url, server.user, server.password, quickFetch())), -1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Already subscribed or failed"}));

    FeedProbe untitled = probeFeed(server.url("/untitled.xml"), "", "", quickFetch());
    // A feed without a title is still a good probe with an empty name. "Unknown Podcast" is filled
    // in only when it is stored, as the list further down shows.
    ASSERT_TRUE(untitled.ok);
    EXPECT_EQ(untitled.name, "");
    ASSERT_GT(finishAddPodcast(server.url("/untitled.xml"), untitled), 0);
    // Takes away the announcement of this add; otherwise it would turn up in the next comparison
    // of spoken().
    spoken();
    SubscriptionList list;
    list.reload();
    EXPECT_EQ(list.names(), (std::vector<std::string>{"Members & Friends", "Unknown Podcast"}));

    // A rejected password must not appear in the report either. Finishing with a failed probe
    // returns -1, says that the fetch failed and stores nothing, so the count stays at two.
    FeedProbe wrong = probeFeed(url, server.user, "nope", quickFetch());
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.failureReport.find("nope"), std::string::npos);
    EXPECT_EQ(finishAddPodcast(url, wrong), -1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Failed to fetch feed"}));
    EXPECT_EQ(appDatabase().getPodcastSubscriptions().size(), 2u);
}

TEST_F(PodcastTest, ExportThenImportTwice) {
    std::string path = dir_ + "/out.opml";
    // With nothing subscribed the check itself speaks the reason. When it succeeds, further down,
    // it says nothing, and the next spoken() holds only the result of the export.
    EXPECT_FALSE(canExportOpml());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No subscriptions to export"}));

    ASSERT_GT(appDatabase().addPodcastSubscription("R&D \"Weekly\"", "http://r/feed?a=1&b=2", ""), 0);
    ASSERT_GT(appDatabase().addPodcastSubscription("\xC3\x9C" "ber", "http://u/", ""), 0);
    EXPECT_TRUE(canExportOpml());
    // Returns how many subscriptions were written, or -1 if the file cannot be created, as with
    // the missing folder below.
    EXPECT_EQ(exportOpml(path), 2);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Exported 2 subscriptions"}));
    EXPECT_EQ(exportOpml(dir_ + "/no-such-folder/out.opml"), -1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Failed to create file"}));

    // Into an empty list: every name and URL comes back.
    const auto before = appDatabase().getPodcastSubscriptions();
    // The list is emptied first because an address already subscribed would be skipped, and the
    // import would then prove nothing about names and URLs.
    for (const auto& s : before) appDatabase().deletePodcastSubscription(s.id);
    std::vector<OpmlFeed> feeds;
    ASSERT_TRUE(beginOpmlImport(path, feeds));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Importing feeds"}));
    // Both feeds carry names from the file, so there is nothing to look up; the empty set says
    // that no address is subscribed yet.
    nameUnnamedFeeds(feeds, {}, quickFetch());
    OpmlImport first = subscribeToOpmlFeeds(feeds);
    EXPECT_EQ(first.imported, 2);
    EXPECT_EQ(first.skipped, 0);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Imported 2 feeds"}));
    const auto after = appDatabase().getPodcastSubscriptions();
    ASSERT_EQ(after.size(), before.size());
    // Comparing by index works because both lists come from the same query and so must be in the
    // same order. Ids are left out of the comparison.
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].feedUrl, before[i].feedUrl);
    }

    // The same file again: everything skipped.
    ASSERT_TRUE(beginOpmlImport(path, feeds));
    spoken();
    OpmlImport second = subscribeToOpmlFeeds(feeds);
    EXPECT_EQ(second.imported, 0);
    EXPECT_EQ(second.skipped, 2);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Imported 0 feeds, 2 skipped"}));

    testsupport::writeFile(dir_ + "/none.opml", "<opml><body><outline text=\"folder\"/></body></opml>");
    // The file is well formed, but its only outline has no feed address. Such a file returns false
    // and gets its own announcement.
    EXPECT_FALSE(beginOpmlImport(dir_ + "/none.opml", feeds));
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No feeds found in file"}));
}

TEST_F(PodcastTest, ImportNamesUnnamedFeedsFromTheirTitles) {
    FeedServer server;
    // Four outlines cover the cases: an unnamed feed that exists, an unnamed one the server
    // answers with 404, an unnamed one that is already subscribed, and one with a name in the
    // file.
    server.documents["/titled.xml"] = feedTitled("Fetched Title");
    server.documents["/known.xml"] = feedTitled("Never asked");
    ASSERT_GT(appDatabase().addPodcastSubscription("Known", server.url("/known.xml"), ""), 0);

    std::string opml = "<opml><body>"
                       "<outline type=\"rss\" xmlUrl=\"" + server.url("/titled.xml") + "\"/>"
                       "<outline type=\"rss\" xmlUrl=\"" + server.url("/missing.xml") + "\"/>"
                       "<outline type=\"rss\" xmlUrl=\"" + server.url("/known.xml") + "\"/>"
                       "<outline text=\"Named\" xmlUrl=\"" + server.url("/named.xml") + "\"/>"
                       "</body></opml>";
    testsupport::writeFile(dir_ + "/in.opml", opml);

    std::vector<OpmlFeed> feeds;
    ASSERT_TRUE(beginOpmlImport(dir_ + "/in.opml", feeds));
    std::set<std::string> subscribed;
    // The addresses already subscribed are collected here and passed in, so that
    // nameUnnamedFeeds() can leave them alone.
    for (const auto& s : appDatabase().getPodcastSubscriptions()) subscribed.insert(s.feedUrl);
    nameUnnamedFeeds(feeds, subscribed, quickFetch());
    ASSERT_EQ(feeds.size(), 4u);
    EXPECT_EQ(feeds[0].name, "Fetched Title");
    // A failed fetch leaves the name empty and keeps the feed in the list, so it can still be
    // subscribed to.
    EXPECT_EQ(feeds[1].name, "");
    // One fetch per unnamed feed that is not already subscribed.
    auto requests = server.requests();
    // The two requests are /titled.xml and /missing.xml. /known.xml is in the subscribed set and
    // the "Named" feed needs no lookup.
    ASSERT_EQ(requests.size(), 2u);

    OpmlImport result = subscribeToOpmlFeeds(feeds);
    // Imported are the titled, the missing and the named feed; the known one is skipped. The
    // missing feed shows up as "Unknown Podcast" in the list below, which is in alphabetical order
    // and not in that of the file.
    EXPECT_EQ(result.imported, 3);
    EXPECT_EQ(result.skipped, 1);
    spoken();
    SubscriptionList list;
    list.reload();
    EXPECT_EQ(list.names(), (std::vector<std::string>{"Fetched Title", "Known", "Named", "Unknown Podcast"}));

    // An abort before the fetches: nothing is asked.
    std::atomic<bool> abort{true};
    // The control holds only a pointer to the flag, so the flag must live as long as the call. It
    // is set before the call starts, and the server's request count must stay at two.
    FetchControl stopped = quickFetch();
    stopped.abort = &abort;
    std::vector<OpmlFeed> unnamed{{"", server.url("/titled.xml")}};
    nameUnnamedFeeds(unnamed, {}, stopped);
    EXPECT_EQ(unnamed[0].name, "");
    EXPECT_EQ(server.requests().size(), 2u);
}

// A file from a stranger: names that would flood, reorder or garble what
// is shown and spoken, and addresses that are no feeds on the web.
TEST_F(PodcastTest, ImportCleansNamesAndRefusesAddressesThatAreNotWebFeeds) {
    const std::string longName(100000, 'n');
    std::string opml = "<opml><body>"
                       "<outline text=\"\xE2\x80\xAE" "evil\x01\x1B[31m name\xE2\x80\xAC\" xmlUrl=\"http://ok/feed\"/>"
                       "<outline text=\"" + longName + "\" xmlUrl=\"https://ok/long\"/>";
    // Four addresses have a scheme other than http or https, one is a bare path, and the last is
    // an http address with a line break inside, which could add a header line to a request if it
    // were sent.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/xml;base64,PHJzcy8+", "ftp://host/feed",
                                "/etc/passwd", "http://host/a\r\nX-Injected: yes"})
        opml += std::string("<outline text=\"R\" xmlUrl=\"") + refused + "\"/>";
    opml += "</body></opml>";
    testsupport::writeFile(dir_ + "/hostile.opml", opml);

    std::vector<OpmlFeed> feeds;
    ASSERT_TRUE(beginOpmlImport(dir_ + "/hostile.opml", feeds));
    // Two good outlines and six refused ones make eight. A refused feed stays in the list with an
    // empty address, so that it can be counted as skipped later.
    ASSERT_EQ(feeds.size(), 8u);
    // The direction marks U+202E and U+202C, the control byte 01 and the whole colour sequence
    // ESC[31m are removed, not just the ESC byte; otherwise "[31m" would be left in the name.
    EXPECT_EQ(feeds[0].name, "evil name");
    // The name is cut to exactly kMaxServerTextBytes. It consists of one-byte letters, so the cut
    // cannot fall inside a character.
    EXPECT_EQ(feeds[1].name.size(), kMaxServerTextBytes);
    for (size_t i = 2; i < feeds.size(); ++i) EXPECT_EQ(feeds[i].url, "") << i;
    spoken();
    nameUnnamedFeeds(feeds, {}, quickFetch());  // nothing to fetch: refused ones are never asked for
    OpmlImport result = subscribeToOpmlFeeds(feeds);
    EXPECT_EQ(result.imported, 2);
    EXPECT_EQ(result.skipped, 6);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Imported 2 feeds, 6 skipped"}));
    std::vector<std::string> urls;
    for (const auto& s : appDatabase().getPodcastSubscriptions()) urls.push_back(s.feedUrl);
    // Sorted here so that the comparison does not depend on the order in which the database
    // returns the subscriptions.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"http://ok/feed", "https://ok/long"}));
}

// Twenty unnamed feeds on a host that never answers are asked four at a
// time, not one after another; the abort (Escape) ends the four under way
// and asks no more, and the progress counts what ended.
TEST_F(PodcastTest, ImportAsksFourFeedsAtATimeAndStops) {
    // A silent reply leaves the request open, so each fetch stays under way until something on the
    // client's side ends it.
    testsupport::IcyServer dead([](const std::string&) {
        testsupport::HttpReply r;
        r.silent = true;
        return r;
    });
    std::vector<OpmlFeed> feeds;
    for (int i = 0; i < 20; ++i) feeds.push_back({"", dead.url("/feed" + std::to_string(i) + ".xml")});
    std::atomic<bool> abort{false};
    FetchControl control = quickFetch();
    control.abort = &abort;
    // The 20 second limit from quickFetch() is lifted and a stall may last a minute, so that it is
    // the abort, not a timeout, that ends the fetches.
    control.totalTimeoutMs = 0;
    control.stallTimeoutMs = 60'000;
    OpmlProgress progress;
    // nameUnnamedFeeds() blocks until it is finished, so it runs on a thread of its own. That
    // thread uses feeds, control and progress by reference: they must outlive it, and the feeds
    // are not looked at again before the join.
    std::thread import([&] { nameUnnamedFeeds(feeds, {}, control, &progress); });
    // Waiting until the first batch has reached the server makes the numbers below fixed: 20 to
    // read, none ended.
    ASSERT_TRUE(dead.waitForRequests(size_t(kOpmlParallelFetches)));
    EXPECT_EQ(progress.total.load(), 20);
    EXPECT_EQ(progress.done.load(), 0);
    EXPECT_EQ(opmlProgressText(progress), "Importing feeds: 0 of 20 read");
    abort = true;
    import.join();
    // Counted after the join, when no further request can start. The number is still one batch, so
    // the abort also kept the other sixteen from being asked.
    EXPECT_EQ(dead.requests().size(), size_t(kOpmlParallelFetches));
    // Only an upper bound is checked: a fetch that was aborted may or may not count as ended.
    EXPECT_LE(progress.done.load(), kOpmlParallelFetches);
    for (const OpmlFeed& feed : feeds) EXPECT_EQ(feed.name, "");

    // On a live host every one is named, whatever order they end in.
    FeedServer server;
    feeds.clear();
    // The documents are filled in completely before the import starts, because the server's
    // threads read the map without a lock.
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/feed" + std::to_string(i) + ".xml";
        server.documents[path] = feedTitled("Show " + std::to_string(i));
        feeds.push_back({"", server.url(path)});
    }
    OpmlProgress all;
    nameUnnamedFeeds(feeds, {}, quickFetch(), &all);
    // Feed i must get the title of document i, so each result has to go back to the entry it was
    // asked for, not to the next free one.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(feeds[size_t(i)].name, "Show " + std::to_string(i));
    EXPECT_EQ(opmlProgressText(all), "Importing feeds: 20 of 20 read");
}

TEST_F(PodcastTest, ImportStopsAtItsLimit) {
    // A feed listed twice, and two feeds beyond the limit of six.
    std::vector<OpmlFeed> feeds;
    // The limit counts entries looked at, not feeds stored. The first six are a, b, a, c, d, e:
    // five are stored and the second "a" is skipped. With f and g beyond the limit that makes
    // three skipped. Had it counted stored feeds, f would have come in as the sixth.
    for (const char* url : {"a", "b", "a", "c", "d", "e", "f", "g"}) feeds.push_back({url, std::string("http://") + url});
    OpmlImport result = subscribeToOpmlFeeds(feeds, 6);
    EXPECT_EQ(result.imported, 5);
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Imported 5 feeds, 3 skipped"}));
    EXPECT_EQ(appDatabase().getPodcastSubscriptions().size(), 5u);
}
