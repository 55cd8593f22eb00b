/*
 * Keeps the user's podcast subscriptions: listing, reordering and removing them, adding one by
 * feed URL, and carrying them in and out as OPML. The database has the last word; SubscriptionList
 * works on a copy in items_ and reloads it after removing or moving an entry. Adding is split into
 * probeFeed, which fetches, and finishAddPodcast, which stores and announces. An import runs in
 * order: beginOpmlImport reads the file, nameUnnamedFeeds fetches missing titles on several
 * threads, and subscribeToOpmlFeeds writes the lot.
 */
#include "podcasts/subscriptions.h"

#include "net/text_scan.h"
#include "platform/atomic_file.h"
#include "playback/track_info.h"
#include "podcasts/feed.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr size_t npos = std::string_view::npos;

// XML-escapes UTF-8 text for an attribute, byte by byte.  Control
// characters other than tab and line breaks are not allowed in XML at all:
// other programs would refuse the whole file, so they are dropped.
std::string escapeAttribute(std::string_view text, bool escapeApostrophe) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // An apostrophe is harmless inside the double quotes opmlDocument writes, so escaping it
        // is left to the caller: on for names, off for feed URLs.
        case '\'':
            if (escapeApostrophe) out += "&apos;";
            else out.push_back(c);
            break;
        default:
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative there, count as below 0x20 and be dropped.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
        }
    }
    return out;
}

std::string unknownPodcastName() { return translate("Unknown Podcast"); }

}  // namespace

// ---- The subscriptions list

void SubscriptionList::reload() { items_ = appDatabase().getPodcastSubscriptions(); }

std::vector<std::string> SubscriptionList::names() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const PodcastSubscription& s : items_) out.push_back(s.name);
    return out;
}

// Remembers the chosen subscription by id, which stays right when rows move, and hands back the
// URL to load. An index out of range gives an empty string and leaves currentId_ as it was.
std::string SubscriptionList::selectForLoad(int index) {
    if (index < 0 || size_t(index) >= items_.size()) return {};
    currentId_ = items_[size_t(index)].id;
    return items_[size_t(index)].feedUrl;
}

void SubscriptionList::markRefreshed(int id) { appDatabase().markPodcastUpdated(id); }

bool SubscriptionList::unsubscribe(int index) {
    if (index < 0 || size_t(index) >= items_.size()) return false;
    // A copy, not a reference: the id and name stay valid whatever happens to items_ while the
    // question is open.
    const PodcastSubscription chosen = items_[size_t(index)];
    std::string question = translate("Unsubscribe from \"") + chosen.name + "\"?";
    if (!showMessage(question, MessageKind::Question, translate("Unsubscribe"))) return false;
    bool removed = appDatabase().deletePodcastSubscription(chosen.id);
    // Reloaded even when the delete failed, so the list shows what the database really holds.
    reload();
    if (removed) announce(translate("Unsubscribed"));
    return removed;
}

// Exchanges the entry with the one `delta` rows away: index 2 with delta -1 swaps rows 2 and 1.
// Returns the new index, or -1 when either row is outside the list or the entry is gone after the
// reload.
int SubscriptionList::move(int index, int delta) {
    int target = index + delta;
    if (index < 0 || size_t(index) >= items_.size() || target < 0 || size_t(target) >= items_.size()) return -1;
    // Taken before the swap and the reload, after which `index` may name another podcast.
    const int movedId = items_[size_t(index)].id;
    std::swap(items_[size_t(index)], items_[size_t(target)]);
    appDatabase().savePodcastOrder(items_);
    reload();
    // Find it again: the database has the last word on the order.
    int now = -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == movedId) now = int(i);
    if (now < 0) return -1;
    const std::string& name = items_[size_t(now)].name;
    // The row above exists whenever `now` is not 0, so now - 1 is a valid index here.
    announce(now == 0 ? name + translate(" moved to top")
                      : name + translate(" moved below ") + items_[size_t(now - 1)].name);
    return now;
}

// ---- Adding a podcast by its feed URL

std::string trimmedFeedUrl(std::string_view url) {
    // Only blanks and tabs at the ends go; those inside stay. For " a b " first is 1 and last is
    // 3, so three characters are kept.
    size_t first = url.find_first_not_of(" \t");
    if (first == npos) return {};
    size_t last = url.find_last_not_of(" \t");
    return std::string(url.substr(first, last - first + 1));
}

FeedProbe probeFeed(const std::string& url, const std::string& user, const std::string& password,
                    const FetchControl& control) {
    // Announces nothing itself: the outcome, with a report when the fetch failed, travels in the
    // probe to finishAddPodcast.
    FeedProbe probe;
    std::vector<Episode> episodes;
    probe.ok = fetchAndParseFeed(url, probe.name, episodes, user, password, &probe.diagnostics, control);
    if (!probe.ok) probe.failureReport = feedDiagnosticsReport(url, probe.diagnostics);
    return probe;
}

int finishAddPodcast(const std::string& url, const FeedProbe& probe) {
    if (!probe.ok) {
        announce(translate("Failed to fetch feed"));
        return -1;
    }
    int id = appDatabase().addPodcastSubscription(probe.name.empty() ? unknownPodcastName() : probe.name, url, "");
    if (id < 1) {
        announce(translate("Already subscribed or failed"));
        return -1;
    }
    announce(translate("Podcast added"));
    return id;
}

std::string fetchingFeedText() { return translate("Fetching feed"); }
std::string fetchFailedCaption() { return translate("Podcast Fetch Failed"); }
std::string addPodcastCaption() { return translate("Add Podcast"); }
std::string emptyFeedUrlWarning() { return translate("Please enter a feed URL."); }

// ---- OPML

std::string opmlAttribute(std::string_view element, std::string_view key) {
    // Double quotes are tried first, then single ones. For text="A &amp; B" the value runs from
    // behind the opening quote to the next quote of the same kind and comes back as "A & B". An
    // opening quote without a closing one gives an empty string.
    for (char quote : {'"', '\''}) {
        std::string pattern(key);
        pattern.push_back('=');
        pattern.push_back(quote);
        size_t at = element.find(pattern);
        if (at == npos) continue;
        size_t start = at + pattern.size();
        size_t end = element.find(quote, start);
        return end == npos ? std::string() : decodeXmlReferences(element.substr(start, end - start));
    }
    return {};
}

std::vector<OpmlFeed> parseOpmlText(std::string_view text) {
    std::vector<OpmlFeed> feeds;
    size_t from = 0;
    for (;;) {
        // A flat scan that ignores nesting, so feeds inside folder outlines are found like those
        // at the top level.
        size_t at = text.find("<outline", from);
        if (at == npos) break;
        size_t end = text.find('>', at);
        if (end == npos) break;
        std::string_view element = text.substr(at, end + 1 - at);
        // Moved on before the checks below, so that their `continue` cannot find the same element
        // again.
        from = end;
        std::string url = opmlAttribute(element, "xmlUrl");
        if (url.empty()) url = opmlAttribute(element, "xmlurl");
        // An outline without a feed address, such as a folder, is no feed and is not counted as
        // skipped either.
        if (url.empty()) continue;
        OpmlFeed feed;
        // A subscription is fetched from the web only; anything else is
        // kept as a refused entry so that the import counts it as skipped.
        feed.url = cleanUrl(url);
        // Names come from another program or a stranger's file: shown,
        // spoken and stored like any text a server sends.
        feed.name = cleanServerText(opmlAttribute(element, "text"));
        if (feed.name.empty()) feed.name = cleanServerText(opmlAttribute(element, "title"));
        feeds.push_back(std::move(feed));
    }
    return feeds;
}

std::vector<OpmlFeed> parseOpmlFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // Checked before the buffer is allocated. A failed tellg gives -1 and ends here too, as does
    // an empty file.
    if (size < 1 || size_t(size) > kOpmlMaxBytes) return {};
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    if (!in.read(bytes.data(), size)) return {};
    return parseOpmlText(xmlDocumentText(bytes));
}

std::string opmlDocument(const std::vector<PodcastSubscription>& subscriptions) {
    // The UTF-8 byte order mark, ahead of the XML declaration.
    std::string out = "\xEF\xBB\xBF";
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<opml version=\"2.0\">\n"
           "  <head>\n"
           "    <title>Voxtrellian Podcast Subscriptions</title>\n"
           "  </head>\n"
           "  <body>\n";
    for (const PodcastSubscription& s : subscriptions) {
        out += "    <outline type=\"rss\" text=\"" + escapeAttribute(s.name, true) + "\" xmlUrl=\"" +
               escapeAttribute(s.feedUrl, false) + "\"/>\n";
    }
    out += "  </body>\n"
           "</opml>\n";
    return out;
}

bool canExportOpml() {
    if (!appDatabase().getPodcastSubscriptions().empty()) return true;
    announce(translate("No subscriptions to export"));
    return false;
}

int exportOpml(const std::string& path) {
    // Read afresh, so the count announced below belongs to exactly the list that was written.
    std::vector<PodcastSubscription> subscriptions = appDatabase().getPodcastSubscriptions();
    if (!writeFileAtomically(path, opmlDocument(subscriptions))) {
        announce(translate("Failed to create file"));
        return -1;
    }
    int count = int(subscriptions.size());
    announce(formatText(translatePlural("Exported %d subscription", "Exported %d subscriptions", count), count));
    return count;
}

bool beginOpmlImport(const std::string& path, std::vector<OpmlFeed>& feeds) {
    feeds = parseOpmlFile(path);
    if (feeds.empty()) {
        announce(translate("No feeds found in file"));
        return false;
    }
    announce(translate("Importing feeds"));
    return true;
}

std::string opmlProgressText(const OpmlProgress& progress) {
    return formatText(translate("Importing feeds: %d of %d read"), progress.done.load(), progress.total.load());
}

void nameUnnamedFeeds(std::vector<OpmlFeed>& feeds, const std::set<std::string>& subscribedUrls,
                      const FetchControl& control, OpmlProgress* progress) {
    // Indices of the feeds worth a fetch: those with an address but no name, not yet subscribed,
    // and among the first kOpmlMaxImport entries.
    std::vector<size_t> unnamed;
    for (size_t i = 0; i < feeds.size() && i < kOpmlMaxImport; ++i)
        if (!feeds[i].url.empty() && feeds[i].name.empty() && !subscribedUrls.count(feeds[i].url))
            unnamed.push_back(i);
    // Set before any fetch starts, so that `done` never runs ahead of the total.
    if (progress) progress->total = int(unnamed.size());
    forEachInParallel(unnamed.size(), kOpmlParallelFetches, control, [&](size_t k) {
        // Each feed is written by one call only, and all have ended before
        // the caller reads them.
        OpmlFeed& feed = feeds[unnamed[k]];
        std::vector<Episode> episodes;
        fetchAndParseFeed(feed.url, feed.name, episodes, {}, {}, nullptr, control);
        if (progress) ++progress->done;
    });
}

void forEachInParallel(size_t count, int threads, const FetchControl& control, const std::function<void(size_t)>& work) {
    // The shared counter hands out the work: fetch_add returns the old value, so no index goes to
    // two threads, and a slow item holds up only its own thread.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;) {
            // Looked at between items only. Work already begun must watch the flag itself, and the
            // index just taken is left undone.
            if (control.abort && control.abort->load()) return;
            work(k);
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works as well. With 4 threads and 2 items, one helper
    // is started; with a single item, none.
    for (int t = 1; t < threads && size_t(t) < count; ++t) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer at a time, then
        }
    }
    // The caller takes part, so all items are handled even if no helper could be started.
    worker();
    // The helpers use `next`, `control` and `work` by reference, so none may outlive this call.
    for (std::thread& helper : helpers) helper.join();
}

OpmlImport subscribeToOpmlFeeds(const std::vector<OpmlFeed>& feeds, size_t limit) {
    OpmlImport result;
    // One transaction for the lot: a thousand feeds are one write to disk.
    const bool written = appDatabase().batch([&] {
        // Each entry lands in one of the two counts. With 5 feeds, a limit of 3 and one empty
        // address among the first three, at most 2 are imported and at least 3 skipped; a
        // subscription the database turns down is skipped as well.
        for (size_t i = 0; i < feeds.size(); ++i) {
            const OpmlFeed& feed = feeds[i];
            std::string name = feed.name.empty() ? unknownPodcastName() : feed.name;
            // A refused address was kept as an empty entry: it is skipped.
            if (i < limit && !feed.url.empty() && appDatabase().addPodcastSubscription(name, feed.url, "") >= 1)
                ++result.imported;
            else
                ++result.skipped;
        }
    });
    if (!written) {
        const std::string why = appDatabase().unavailableText();
        announce(why.empty() ? translate("The library database is busy; nothing was imported") : why);
        // The counts gathered inside the batch no longer hold when it was not written, so a fresh
        // result replaces them.
        return {0, int(feeds.size())};
    }
    if (result.skipped == 0)
        announce(formatText(translatePlural("Imported %d feed", "Imported %d feeds", result.imported), result.imported));
    else
        announce(formatText(translatePlural("Imported %d feed, %d skipped", "Imported %d feeds, %d skipped", result.imported),
                            result.imported, result.skipped));
    return result;
}
