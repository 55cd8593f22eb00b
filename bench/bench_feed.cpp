// Times reading a large podcast feed with the feed reader: about 5 MB, 5,000
// items in the shape hosting services publish (iTunes tags, a CDATA
// description of HTML with entities, an enclosure, a GUID), turned into
// episodes and then into the lines of the episode list.  A second document
// is built to punish a scanner that is not linear: thousands of "<item"
// openings and entity starts with nothing closing them.  The reference,
// measured in the same run, is one pass over the text counting '<'.
//
// usage: bench_feed [runs]      prints median and worst per operation.
#include "podcasts/feed.h"
#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::Stats;
using bench::timeRuns;

namespace {

std::string item(int i) {
    const std::string n = std::to_string(i);
    std::string text;
    for (int k = 0; k < 3; ++k)
        text += "<p>In this episode &ldquo;we&rdquo; talk about caf&eacute; culture, part " + n +
                " &amp; more. It&#8217;s a long one: <a href=\"https://example.org/notes/" + n +
                "\">show notes</a><br/>with links.</p>";
    return "<item>\n  <title><![CDATA[Episode " + n + ": Q&amp;A]]></title>\n"
           "  <itunes:title>Episode " + n + "</itunes:title>\n"
           "  <description><![CDATA[" + text + "]]></description>\n"
           "  <itunes:summary>Summary of episode " + n + "</itunes:summary>\n"
           "  <enclosure url=\"https://cdn.example.org/audio/episode-" + n +
           ".mp3?source=feed&amp;id=" + n + "\" length=\"48213456\" type=\"audio/mpeg\"/>\n"
           "  <guid isPermaLink=\"false\">urn:uuid:5a6b7c8d-" + n + "</guid>\n"
           "  <pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate>\n"
           "  <itunes:duration>1:02:03</itunes:duration>\n"
           "  <itunes:explicit>false</itunes:explicit>\n"
           "</item>\n";
}

std::string bigFeed(int items) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n<channel>\n"
                      "<title>The Long Show</title>\n<description>A show with many episodes</description>\n";
    for (int i = 0; i < items; ++i) out += item(i);
    return out + "</channel>\n</rss>\n";
}

// Openings that never close, to show the scans stay linear.
std::string hostileFeed(size_t minBytes) {
    std::string out = "<rss><channel><title>x</title><item><title>";
    while (out.size() < minBytes) out += "<item &#x &#12345678 &amp <title <enclosure url=\"";
    return out;
}

void report(const char* what, Stats s, Stats reference, double goalMs, int runs) {
    std::printf("%-46s median %8.3f ms  worst %8.3f ms  (%5.1f x reference, %d runs, goal < %g ms) %s\n", what,
                s.median, s.worst, s.median / reference.median, runs, goalMs, s.median < goalMs ? "ok" : "SLOW");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::string feed = bigFeed(5000);
    const std::string hostile = hostileFeed(5u << 20);
    std::string title;
    std::vector<Episode> episodes;
    parseFeed(feed, title, episodes);
    std::printf("document: %.2f MB, %zu episodes; hostile document %.2f MB\n", double(feed.size()) / (1 << 20),
                episodes.size(), double(hostile.size()) / (1 << 20));

    size_t sink = 0;
    const Stats reference = timeRuns(runs, [&] { sink += size_t(std::count(feed.begin(), feed.end(), '<')); });
    std::printf("%-46s median %8.3f ms  worst %8.3f ms\n", "reference: one pass counting '<'", reference.median,
                reference.worst);
    report("5,000-item feed: parseFeed", timeRuns(runs, [&] {
               std::vector<Episode> out;
               parseFeed(feed, title, out);
               sink += out.size();
           }),
           reference, 100, runs);
    report("5,000-item feed: parseFeed + list lines", timeRuns(runs, [&] {
               std::vector<Episode> out;
               parseFeed(feed, title, out);
               for (const Episode& e : out) sink += episodeListText(e).size();
           }),
           reference, 100, runs);
    report("5 MB of unclosed openings: parseFeed", timeRuns(runs, [&] {
               std::vector<Episode> out;
               sink += parseFeed(hostile, title, out);
           }),
           reference, 100, runs);
    report("5 MB of unclosed openings: descriptionToPlainText", timeRuns(runs, [&] {
               sink += descriptionToPlainText(hostile).size();
           }),
           reference, 100, runs);
    return sink == 0;
}
