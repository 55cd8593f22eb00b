/*
 * Keeps what the listener has done with podcast episodes (new, in progress, played) in the
 * application database and keeps that record up to date from playback, from marking by hand and
 * from feed refreshes. A refresh collects the subscribed URLs, fetches them in the background,
 * then records unseen episodes, queues automatic downloads and speaks a summary. Episodes are
 * matched by episodeKey within a feed, while playback finds its record by location. Interested
 * windows register a listener, called after marks, playback changes and finished refreshes. The
 * background half of a refresh only fetches and parses; database writes wait for its completion
 * callback.
 */
#include "podcasts/inbox.h"

#include "net/background_fetch.h"
#include "persistence/app_settings.h"
#include "playback/engine.h"
#include "podcasts/downloads.h"
#include "podcasts/subscriptions.h"
#include "shell/text_format.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>

namespace {

// A track left within its first seconds was only tried; within its last
// ones, heard.
constexpr double kStartedAfterSeconds = 5.0;
// Measured back from the end: with a length of 1800 seconds, leaving at 1797 or later counts as
// played, leaving at 600 as in progress.
constexpr double kHeardWithinSeconds = 3.0;

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// Only `a` is lowered before comparing, so `b` has to be given in lower case already.
bool sameLetters(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The day within the March-based year, from 0 for 1 March; 1 January gives (153 * 10 + 2) / 5
    // + 1 - 1 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 is the number of days from 0000-03-01 to
    // 1970-01-01. For 2024-01-01 the era is 5 and the day in it 8706, so 730485 + 8706 - 719468 =
    // 19723.
    return era * 146097 + int64_t(doe) - 719468;
}

// Splits at blanks, tabs and commas, dropping empty pieces and stopping after eight words so that
// a long text costs little. The results are views into `text` and must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size() && out.size() < 8) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != ',' && text[j] != '\t') ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Digits only, with no sign or blanks, and at most four of them, so the value cannot overflow. On
// failure `out` may hold a partial number and must not be used.
bool readNumber(std::string_view text, int& out) {
    if (text.empty() || text.size() > 4) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Minutes east of UTC for a zone word; false when it is not one.
bool zoneOffset(std::string_view zone, int& minutes) {
    if ((zone.size() == 5) && (zone[0] == '+' || zone[0] == '-')) {
        int hhmm = 0;
        if (!readNumber(zone.substr(1), hhmm)) return false;
        // Hours and minutes are split out of one four-digit number: "-0530" reads as 530, giving 5
        // * 60 + 30 = 330 and then -330.
        minutes = (hhmm / 100 * 60 + hhmm % 100) * (zone[0] == '-' ? -1 : 1);
        return true;
    }
    static const std::pair<const char*, int> kNames[] = {{"gmt", 0},      {"ut", 0},       {"utc", 0},
                                                         {"z", 0},        {"est", -300},   {"edt", -240},
                                                         {"cst", -360},   {"cdt", -300},   {"mst", -420},
                                                         {"mdt", -360},   {"pst", -480},   {"pdt", -420}};
    for (const auto& [name, offset] : kNames)
        if (sameLetters(zone, name)) {
            minutes = offset;
            return true;
        }
    return false;
}

struct Listener {
    int id;
    std::function<void()> changed;
};
std::vector<Listener>& listeners() {
    static std::vector<Listener> list;
    return list;
}
// Counts upwards and gives no number twice, so an old id cannot remove a listener added later.
int nextListenerId = 1;

void tellListeners() {
    // A listener may remove itself (a window that closes).
    const std::vector<Listener> copy = listeners();
    for (const Listener& l : copy)
        if (l.changed) l.changed();
}

// Fills in just what the feed itself knows. Play state, position and local file keep their
// defaults, so code that needs those has to read the stored record instead.
EpisodeState recordOf(const std::string& feedUrl, const Episode& e) {
    EpisodeState r;
    r.feedUrl = feedUrl;
    r.episodeKey = episodeKey(e);
    r.duration = e.durationSeconds;
    r.published = parsePublishedDate(e.pubDate);
    r.title = e.title;
    r.audioUrl = e.audioUrl;
    return r;
}

// A file the automatic download made, or a played one, is removed; a
// file already gone is fine.
void removeDownloadedFile(const EpisodeState& r) {
    if (r.localPath.empty()) return;
    std::error_code ec;
    // The error_code form is used so that a failed removal does not throw; the stored path is then
    // cleared so that the record no longer points at the file.
    std::filesystem::remove(r.localPath, ec);
    appDatabase().setEpisodeLocalPath(r.feedUrl, r.episodeKey, "", false);
}

// Only files the automatic download made are removed here, and only if the feed's options ask for
// it; one fetched by hand stays after it was played.
void afterPlayed(const EpisodeState& r) {
    if (r.autoDownloaded && appDatabase().getPodcastFeedOptions(r.feedUrl).deleteWhenPlayed) removeDownloadedFile(r);
}

int markRecords(std::vector<EpisodeState> records, bool played) {
    int changed = 0;
    std::vector<EpisodeState> playedOnes;
    // All rows go into one batch, and the episodes marked played are merely collected meanwhile.
    // Their files are dealt with further down, once the batch is known to be written, so a failed
    // write costs nobody a file.
    const bool written = appDatabase().batch([&] {
        for (EpisodeState& r : records) {
            appDatabase().addEpisodeState(r);  // a row the database did not have yet
            if (appDatabase().setEpisodeState(r.feedUrl, r.episodeKey,
                                              played ? EpisodePlayState::Played : EpisodePlayState::New, 0.0, 0.0)) {
                ++changed;
                if (played) playedOnes.push_back(r);
            }
        }
    });
    // A batch that was not written counts as no change at all, whatever `changed` had reached.
    if (!written) return 0;
    for (EpisodeState& r : playedOnes) {
        // The record handed in may not know of the file: read it again.
        EpisodeState stored;
        if (!r.audioUrl.empty() && appDatabase().findEpisodeByLocation(r.audioUrl, stored)) afterPlayed(stored);
    }
    return changed;
}

// `asked` is the number of usable episodes handed in and `changed` the number the database
// accepted. Listeners are told only after a real change, since both early exits return before
// that.
void sayMarked(int changed, size_t asked, bool played) {
    if (asked == 0) {
        announce(translate("No episode selected"));
        return;
    }
    if (changed == 0) {
        // Nothing changed although episodes were given: a closed database gets its own
        // explanation.
        announce(appDatabase().isOpen() ? translate("No episode selected") : appDatabase().unavailableText());
        return;
    }
    if (changed == 1)
        announce(translate(played ? N_("Marked as played") : N_("Marked as unplayed")));
    else if (played)
        announce(formatText(translatePlural("%d episode marked as played", "%d episodes marked as played", changed), changed));
    else
        announce(formatText(translatePlural("%d episode marked as unplayed", "%d episodes marked as unplayed", changed),
                            changed));
    tellListeners();
}

}  // namespace

// ---- States

std::string episodeKey(const Episode& episode) { return episode.guid.empty() ? episode.audioUrl : episode.guid; }

// Reads an RFC 822 style date into seconds since 1970 in UTC, or 0 when it cannot be read. "Mon,
// 01 Jan 2024 10:00:00 +0200" gives day 19723, so 19723 * 86400 + 36000 - 7200 = 1704096000.
int64_t parsePublishedDate(std::string_view text) {
    std::vector<std::string_view> w = words(text);
    // The weekday is optional; a word of letters before the day is one.
    if (!w.empty() && !w[0].empty() && std::isalpha(static_cast<unsigned char>(w[0][0]))) w.erase(w.begin());
    // Day, month, year and time are required; the zone after them may be missing.
    if (w.size() < 4) return 0;
    int day = 0, year = 0;
    if (!readNumber(w[0], day) || day < 1 || day > 31) return 0;
    int month = -1;
    // Only the first three letters count, so "January" and "Sept" are found as well as "Jan" and
    // "Sep".
    for (int m = 0; m < 12; ++m)
        if (w[1].size() >= 3 && sameLetters(w[1].substr(0, 3), kMonths[m])) month = m;
    if (month < 0 || !readNumber(w[2], year)) return 0;
    // Two-digit years below 50 fall in the 2000s, the others in the 1900s: "24" becomes 2024 and
    // "99" becomes 1999. "65" becomes 1965, which the range check below turns away.
    if (w[2].size() == 2) year += year < 50 ? 2000 : 1900;
    if (year < 1970 || year > 9999) return 0;
    int h = 0, m = 0, s = 0;
    std::string_view clock = w[3];
    std::vector<int> parts;
    // The `<=` lets an empty last part be seen, so "10:30:" reaches readNumber with an empty text
    // and is refused. After a normal last part `i` is one past the size and the loop ends.
    for (size_t i = 0; i <= clock.size();) {
        size_t j = clock.find(':', i);
        if (j == std::string_view::npos) j = clock.size();
        int v = 0;
        if (!readNumber(clock.substr(i, j - i), v)) return 0;
        parts.push_back(v);
        i = j + 1;
        if (parts.size() > 3) return 0;
    }
    if (parts.size() < 2) return 0;
    h = parts[0];
    m = parts[1];
    s = parts.size() > 2 ? parts[2] : 0;
    // A second of 60 is let through for leap seconds.
    if (h > 23 || m > 59 || s > 60) return 0;
    int offset = 0;
    // A missing or unknown zone is read as UTC rather than making the whole date unreadable.
    if (w.size() > 4 && !zoneOffset(w[4], offset)) offset = 0;
    const int64_t days = daysFromCivil(year, unsigned(month + 1), unsigned(day));
    // The offset counts minutes east of UTC, so it is subtracted to get from local time to UTC.
    return days * 86400 + h * 3600 + m * 60 + s - int64_t(offset) * 60;
}

// A null state means the database has no record of the episode, which is shown as new. The time
// left appears only when the duration exceeds the position, so an unknown duration of 0 never
// gives a negative time.
std::string episodeStateText(const EpisodeState* state) {
    if (!state || state->state == EpisodePlayState::New) return translate("New");
    if (state->state == EpisodePlayState::Played) return translate("Played");
    if (state->duration > state->position)
        return formatText(translate("In progress, %s left"), formatTime(state->duration - state->position).c_str());
    return translate("In progress");
}

// Adds the episodes the database does not have yet and returns how many count as new. For a feed
// seen for the first time only its first episode goes to the inbox and the result is 0, so
// subscribing does not flood the list with the back catalogue.
int recordFeedEpisodes(const std::string& feedUrl, const std::vector<Episode>& episodes) {
    AppDatabase& db = appDatabase();
    if (!db.isOpen() || episodes.empty()) return 0;
    // Has to be asked before the batch adds rows, as afterwards the feed would look known already.
    const bool firstSight = !db.hasEpisodeStates(feedUrl);
    int added = 0;
    const bool written = db.batch([&] {
        for (size_t i = 0; i < episodes.size(); ++i) {
            EpisodeState r = recordOf(feedUrl, episodes[i]);
            // Without a GUID or an audio URL there is nothing to recognise the episode by later.
            if (r.episodeKey.empty()) continue;
            r.inInbox = !firstSight || i == 0;
            if (db.addEpisodeState(r) && !firstSight) ++added;
        }
    });
    return written ? added : 0;
}

// Joins the stored states to the feed's episodes by key, so `index_` runs parallel to `episodes`
// and holds a place in `states_`, or -1 for an episode without a record. The map spares a search
// through all states for each episode.
void EpisodeStateTable::load(const std::string& feedUrl, const std::vector<Episode>& episodes) {
    states_ = appDatabase().getEpisodeStates(feedUrl);
    std::unordered_map<std::string, int> byKey;
    byKey.reserve(states_.size());
    for (size_t i = 0; i < states_.size(); ++i) byKey.emplace(states_[i].episodeKey, int(i));
    index_.assign(episodes.size(), -1);
    for (size_t i = 0; i < episodes.size(); ++i)
        if (auto it = byKey.find(episodeKey(episodes[i])); it != byKey.end()) index_[i] = it->second;
}

// The pointer leads into `states_` and holds only until the next load. Null stands for both an
// index out of range and an episode without a record.
const EpisodeState* EpisodeStateTable::at(size_t index) const {
    return index < index_.size() && index_[index] >= 0 ? &states_[size_t(index_[index])] : nullptr;
}

std::string EpisodeStateTable::row(size_t index, const std::string& line) const {
    return episodeStateText(at(index)) + ", " + line;
}

int markEpisodes(const std::string& feedUrl, const std::vector<Episode>& episodes, const std::vector<int>& indices,
                 bool played) {
    std::vector<EpisodeState> records;
    // Indices outside the list are dropped, and so do not count as asked for either; if none is
    // left, the user hears that no episode is selected.
    for (int i : indices)
        if (i >= 0 && size_t(i) < episodes.size()) records.push_back(recordOf(feedUrl, episodes[size_t(i)]));
    const size_t asked = records.size();
    const int changed = markRecords(std::move(records), played);
    sayMarked(changed, asked, played);
    return changed;
}

int markEpisodeRecords(const std::vector<EpisodeState>& records, bool played) {
    const int changed = markRecords(records, played);
    sayMarked(changed, records.size(), played);
    return changed;
}

// Called with the position at which a track was left. Too short a listen or a location that is no
// known episode changes nothing, so an earlier resume position survives a brief try. An unknown
// length (0) cannot count as heard and is stored as in progress.
void noteEpisodeLeft(const std::string& location, double position, double length) {
    EpisodeState r;
    if (position < kStartedAfterSeconds || !appDatabase().findEpisodeByLocation(location, r)) return;
    if (length > 0 && position >= length - kHeardWithinSeconds) {
        noteEpisodeEnded(location);
        return;
    }
    if (appDatabase().setEpisodeState(r.feedUrl, r.episodeKey, EpisodePlayState::InProgress, position, length))
        tellListeners();
}

// Marks the episode played with its position back at 0, and only once that is stored may its file
// go. `r` was read before the change, which is enough for afterPlayed: it looks at the feed, the
// key and the file, not at the state.
void noteEpisodeEnded(const std::string& location) {
    EpisodeState r;
    if (!appDatabase().findEpisodeByLocation(location, r)) return;
    if (!appDatabase().setEpisodeState(r.feedUrl, r.episodeKey, EpisodePlayState::Played, 0.0, 0.0)) return;
    afterPlayed(r);
    tellListeners();
}

// Gives 0 for anything but an episode in progress, so new and played ones start at the beginning.
double episodeResumePosition(const std::string& location) {
    EpisodeState r;
    if (!appDatabase().findEpisodeByLocation(location, r) || r.state != EpisodePlayState::InProgress) return 0.0;
    return r.position;
}

void installEpisodeStateObserver() {
    // The functions are matched by position, so their order here must follow the observer's: left,
    // ended, resume position.
    playback::setListeningObserver({noteEpisodeLeft, noteEpisodeEnded, episodeResumePosition});
}

int addInboxListener(std::function<void()> changed) {
    const int id = nextListenerId++;
    listeners().push_back({id, std::move(changed)});
    return id;
}

void removeInboxListener(int id) {
    auto& list = listeners();
    list.erase(std::remove_if(list.begin(), list.end(), [id](const Listener& l) { return l.id == id; }), list.end());
}

// ---- Refresh all

std::vector<FeedFetchResult> fetchFeeds(const std::vector<std::string>& feedUrls, const FetchControl& control) {
    // Sized before the parallel work starts: each fetch writes only its own element and the vector
    // never moves, so no lock is needed.
    std::vector<FeedFetchResult> results(feedUrls.size());
    forEachInParallel(feedUrls.size(), kRefreshParallelFetches, control, [&](size_t i) {
        std::string title;
        results[i].ok = fetchAndParseFeed(feedUrls[i], title, results[i].episodes, {}, {}, nullptr, control);
    });
    // Set for every element, whether or not its fetch succeeded, so that a failed result still
    // names its feed.
    for (size_t i = 0; i < feedUrls.size(); ++i) results[i].feedUrl = feedUrls[i];
    return results;
}

// Records the episodes first and only then lets the automatic download run, which looks up the
// states stored for the feed. A feed that is no longer among the subscriptions still has its
// episodes recorded, but is neither marked as refreshed nor downloaded from.
RefreshSummary applyFeedRefresh(const std::vector<FeedFetchResult>& results) {
    RefreshSummary summary;
    std::map<std::string, PodcastSubscription> byUrl;
    for (const PodcastSubscription& s : appDatabase().getPodcastSubscriptions()) byUrl.emplace(s.feedUrl, s);
    for (const FeedFetchResult& r : results) {
        if (!r.ok) {
            ++summary.failed;
            continue;
        }
        const int added = recordFeedEpisodes(r.feedUrl, r.episodes);
        auto it = byUrl.find(r.feedUrl);
        if (added > 0) {
            summary.newEpisodes += added;
            ++summary.podcastsWithNew;
            summary.feedName = it != byUrl.end() ? it->second.name : r.feedUrl;
        }
        if (it != byUrl.end()) {
            SubscriptionList::markRefreshed(it->second.id);
            autoDownloadFeed(it->second, r.episodes);
        }
    }
    // The name was overwritten by each feed with something new, so it means something only when
    // there was exactly one.
    if (summary.podcastsWithNew != 1) summary.feedName.clear();
    return summary;
}

// The failure part is added to whichever sentence came first, as in "No new episodes; 2 feeds
// could not be fetched". With several podcasts the plural form follows the number of podcasts, not
// of episodes.
std::string refreshSummaryText(const RefreshSummary& s) {
    std::string text;
    if (s.newEpisodes == 0)
        text = translate("No new episodes");
    else if (s.podcastsWithNew == 1)
        text = formatText(translatePlural("%d new episode in %s", "%d new episodes in %s", s.newEpisodes), s.newEpisodes,
                          s.feedName.c_str());
    else
        text = formatText(translatePlural("%d new episodes in %d podcast", "%d new episodes in %d podcasts",
                                          s.podcastsWithNew),
                          s.newEpisodes, s.podcastsWithNew);
    if (s.failed > 0)
        text += formatText(translatePlural("; %d feed could not be fetched", "; %d feeds could not be fetched", s.failed),
                           s.failed);
    return text;
}

namespace {

BackgroundFetch& refreshFetch() {
    static BackgroundFetch fetch;
    return fetch;
}
FetchControl refreshLimits;

}  // namespace

// Starts a refresh unless one is running, so two never overlap. Only a refresh the user asked for
// explains why it did not start; an automatic one gives up silently.
void refreshAllPodcasts(RefreshTrigger trigger) {
    const bool asked = trigger == RefreshTrigger::Command;
    if (refreshFetch().busy()) {
        if (asked) announce(translate("Refreshing podcasts"));
        return;
    }
    if (!appDatabase().isOpen()) {
        if (asked) announce(appDatabase().unavailableText());
        return;
    }
    std::vector<std::string> urls;
    for (const PodcastSubscription& s : appDatabase().getPodcastSubscriptions()) urls.push_back(s.feedUrl);
    if (urls.empty()) {
        if (asked) announce(translate("No podcast subscriptions"));
        return;
    }
    if (asked) announce(translate("Refreshing podcasts"));
    // The fetching function works on its own copy of the URLs and touches no database. Recording,
    // telling the listeners and speaking are left to the second function, which gets the finished
    // results.
    refreshFetch().start<std::vector<FeedFetchResult>>(
        [urls](const FetchControl& control) { return fetchFeeds(urls, control); },
        [asked](std::vector<FeedFetchResult> results) {
            const RefreshSummary summary = applyFeedRefresh(results);
            tellListeners();
            // The sentence waits for what is being said: the user has moved
            // on since asking.  A timer's refresh that found nothing says
            // nothing, and what it found is background news.
            if (asked)
                announce(Announcement(refreshSummaryText(summary), SpeechCategory::Answer, SpeechPriority::Polite));
            else if (summary.newEpisodes > 0 || summary.failed > 0)
                announce(refreshSummaryText(summary), false);
        },
        refreshLimits);
}

bool podcastRefreshRunning() { return refreshFetch().busy(); }

// Expects to be called regularly with a steadily growing time. The first call only sets the
// starting point, and refreshes at once if the settings say so; the interval counts from there, so
// 6 hours means the first later call at least 21600 seconds on.
void tickPodcastRefresh(double nowSeconds) {
    static bool started = false;
    static double last = 0;
    const AppSettings& s = appSettings();
    if (!started) {
        started = true;
        last = nowSeconds;
        if (s.podcastRefreshOnStart) refreshAllPodcasts(RefreshTrigger::Automatic);
        return;
    }
    // Zero or fewer hours switches the timer off, without affecting the refresh on start.
    if (s.podcastRefreshHours <= 0 || nowSeconds - last < s.podcastRefreshHours * 3600.0) return;
    // Moved on before the attempt and whatever comes of it, so a refresh that cannot start is
    // tried again after a full interval, not on every tick.
    last = nowSeconds;
    refreshAllPodcasts(RefreshTrigger::Automatic);
}
void stopPodcastRefresh() { refreshFetch().cancel(); }
// Takes effect with the next refresh that starts, as the limits are handed over at that point.
void setPodcastRefreshLimits(const FetchControl& limits) { refreshLimits = limits; }

// ---- Automatic download

int autoDownloadFeed(const PodcastSubscription& feed, const std::vector<Episode>& episodes) {
    AppDatabase& db = appDatabase();
    const PodcastFeedOptions options = db.getPodcastFeedOptions(feed.feedUrl);
    if (!options.autoDownload) return 0;
    const AppSettings& settings = appSettings();
    if (settings.downloadPath.empty()) return 0;

    // Taken once, before anything is changed: both the choice of what to fetch and the clean-up
    // below go by this picture.
    std::map<std::string, EpisodeState> states;
    for (EpisodeState& r : db.getEpisodeStates(feed.feedUrl)) states.emplace(r.episodeKey, std::move(r));

    // The latest episodes, in feed order; those not played yet are wanted
    // on disk.
    std::set<std::string> latest;
    std::vector<const Episode*> toFetch;
    for (const Episode& e : episodes) {
        // Played episodes use up places too: with keepLatest at 3 and the newest already played,
        // at most the two after it are fetched. A value of 0 or less leaves `latest` empty, so
        // nothing is fetched.
        if (int(latest.size()) >= std::max(options.keepLatest, 0)) break;
        if (e.audioUrl.empty()) continue;
        const std::string key = episodeKey(e);
        latest.insert(key);
        auto it = states.find(key);
        if (it != states.end() && it->second.state == EpisodePlayState::Played) continue;
        // A stored path is not enough, the file must still be there; otherwise the episode is
        // fetched again.
        if (it == states.end() || it->second.localPath.empty() || !std::filesystem::exists(it->second.localPath))
            toFetch.push_back(&e);
    }
    // What the automatic download made goes once it is no longer among the
    // latest (unless it is being heard), or once played when the feed says so.
    for (const auto& [key, r] : states) {
        // Files recorded as downloaded by hand are passed over here and so outlive the keepLatest
        // limit.
        if (!r.autoDownloaded || r.localPath.empty()) continue;
        const bool old = !latest.count(key) && r.state != EpisodePlayState::InProgress;
        if (old || (r.state == EpisodePlayState::Played && options.deleteWhenPlayed)) removeDownloadedFile(r);
    }

    const std::string folder = episodeDownloadFolder(settings.downloadPath, settings.organizeByFeed, feed.name);
    std::vector<DownloadRequest> batch;
    db.batch([&] {
        for (const Episode* e : toFetch) {
            const std::string path = episodeFilePath(*e, folder);
            if (std::filesystem::exists(path)) {
                // Downloaded by hand before: kept, and played from there.
                db.setEpisodeLocalPath(feed.feedUrl, episodeKey(*e), path, false);
                continue;
            }
            // The path is stored with the automatic flag as the download is queued, not when it
            // finishes. That flag is what later allows the clean-up to remove the file.
            batch.push_back({e->audioUrl, path});
            db.setEpisodeLocalPath(feed.feedUrl, episodeKey(*e), path, true);
        }
    });
    // Handed over together after the batch, when the paths have been recorded. The return value
    // counts queued downloads, leaving out files that were already on disk.
    if (!batch.empty()) downloadManager().enqueueDownloads(batch);
    return int(batch.size());
}

std::string autoDownloadOptionsText(const PodcastFeedOptions& o) {
    if (!o.autoDownload) return translate("Auto-download off");
    std::string text = formatText(translate("Auto-download on, keep the latest %d"), o.keepLatest);
    if (o.deleteWhenPlayed) text += translate(", delete when played");
    return text;
}

// ---- The new episodes list

std::string inboxRowText(const EpisodeState& entry) {
    std::string line = entry.title + " - " + entry.feedName;
    // An unreadable date was stored as 0 and adds nothing to the line. The day shown is the UTC
    // one, as no local offset is applied.
    if (entry.published > 0) {
        const int64_t days = entry.published / 86400;
        // Civil date from days (the inverse of daysFromCivil).
        const int64_t z = days + 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const unsigned doe = unsigned(z - era * 146097);
        // Takes out the leap days passed so far before dividing by 365. For day 19723 the day in
        // the era is 8706, giving (8706 - 5) / 365 = 23, and `doy` becomes 8706 - 8400 = 306.
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        const unsigned d = doy - (153 * mp + 2) / 5 + 1;
        // Back from months counted from March: 10 becomes January, and the year goes up by one for
        // January and February. The example ends as 01 Jan 2024.
        const unsigned m = mp < 10 ? mp + 3 : mp - 9;
        const int64_t y = int64_t(yoe) + era * 400 + (m <= 2);
        static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        line += formatText(" (%02u %s %lld)", d, kNames[m - 1], static_cast<long long>(y));
    }
    return line;
}

// Rebuilds enough of an episode from its record to play or download it; the description, chapters
// and date text stay empty. episodeKey of the result gives the record's key again, so states
// stored through it reach the same row.
Episode episodeOf(const EpisodeState& entry) {
    Episode e;
    e.title = entry.title;
    e.audioUrl = entry.audioUrl;
    e.durationSeconds = int32_t(entry.duration);
    // The key is the GUID unless it is the audio URL itself.
    if (entry.episodeKey != entry.audioUrl) e.guid = entry.episodeKey;
    return e;
}
