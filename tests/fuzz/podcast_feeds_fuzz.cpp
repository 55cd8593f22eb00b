// libFuzzer entry for what podcast hosts and other podcast programs hand us:
// feed documents in any encoding, the texts made from their episodes, and
// OPML files.  Build with clang -fsanitize=fuzzer,address,undefined and link
// against voxcore.
#include "net/text_scan.h"
#include "podcasts/feed.h"
#include "podcasts/subscriptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = xmlDocumentText(bytes);
    std::string title;
    std::vector<Episode> episodes;
    FetchDiagnostics diag;
    parseFeed(text, title, episodes, &diag);
    for (const Episode& e : episodes) {
        episodeListText(e);
        descriptionToPlainText(e.description);
    }
    // The texts straight from the bytes too, tags and references cut anywhere.
    descriptionToPlainText(bytes);
    episodeListText(Episode{std::string(bytes), std::string(bytes), "u", std::string(bytes), 0, ""});
    xmlElementText(bytes, "title");
    enclosureUrl(bytes);
    parseItunesDuration(bytes);
    decodeXmlEntities(bytes);
    decodeXmlReferences(bytes);
    feedDiagnosticsReport(std::string(bytes), diag);

    std::vector<OpmlFeed> feeds = parseOpmlText(text);
    std::vector<PodcastSubscription> subs;
    for (const OpmlFeed& f : feeds) subs.push_back({0, f.name, f.url, "", 0, 0});
    opmlDocument(subs);
    return int(episodes.size() + feeds.size() == size_t(-1));
}
