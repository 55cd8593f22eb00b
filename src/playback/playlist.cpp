/*
 * Holds the one live list of locations with its current index, and opens, steps through and
 * replaces its entries. Opening runs from playIndex to tryEntry, on to openLocation, and back
 * through a callback into entryOpened, which either tries the next entry or finishes with the
 * announcement and the hooks. The loading flag brackets that path, and playIndex and both track
 * commands do nothing while it is set. The playing position is remembered before the current index
 * moves or the list is swapped, because it is saved under the entry that index still names.
 */
#include "playback/playlist.h"

#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/recording.h"
#include "playback/track_info.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <random>

using namespace playback;

namespace {

std::function<void()> followHandler;
EntryStartHooks entryHooks;

// Seeded once, on first use; later picks continue the same sequence.
std::mt19937& shuffleRng() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

// Previous restarts the track instead of going back once this much of it
// has played.
constexpr double kRestartThresholdSeconds = 3.0;

void refreshWindow() {
    refreshTitle();
    refreshStatus();
}

}  // namespace

namespace {

// Keeps the values of the locations that are in `entries`.
template <typename Value>
void keepListed(std::map<std::string, Value>& byLocation, const std::vector<std::string>& entries) {
    if (byLocation.empty()) return;
    std::map<std::string, Value> kept;
    // A location listed twice is found twice, but the second insert leaves the map as it is.
    for (const std::string& e : entries)
        if (auto it = byLocation.find(e); it != byLocation.end()) kept.insert(*it);
    byLocation.swap(kept);
}

}  // namespace

// Counts up across all lists in the process, starting at 1, so 0 never names a version and the
// length prober can use it for none. The unguarded static relies on the single GUI thread.
uint64_t Playlist::nextRevision() {
    static uint64_t last = 0;
    return ++last;
}

void Playlist::changed() { revision_ = nextRevision(); }

void Playlist::assign(std::vector<std::string> entries, int current) {
    entries_ = std::move(entries);
    current_ = validIndex(current) ? current : -1;
    // Both lookups read the new entries, so they come after the move; what is known of a location
    // in both lists survives.
    keepListed(sources_, entries_);
    keepListed(durations_, entries_);
    changed();
}

double Playlist::duration(const std::string& location) const {
    auto it = durations_.find(location);
    return it == durations_.end() ? -1 : it->second;
}

// Zero, a negative number or NaN forgets the stored length, so a stored one is above zero.
void Playlist::setDuration(const std::string& location, double seconds) {
    if (seconds > 0)
        durations_[location] = seconds;
    else
        durations_.erase(location);
}

SourceTitle Playlist::sourceTitle(const std::string& location) const {
    auto it = sources_.find(location);
    return it == sources_.end() ? SourceTitle{} : it->second.title;
}

void Playlist::setSourceTitle(const std::string& location, SourceTitle title) {
    // The lookup makes a missing row; an empty title drops it again unless a scope still needs it.
    Source& source = sources_[location];
    source.title = std::move(title);
    if (source.empty()) sources_.erase(location);
}

std::optional<ListeningScope> Playlist::sourceScope(const std::string& location) const {
    auto it = sources_.find(location);
    return it == sources_.end() ? std::nullopt : it->second.scope;
}

void Playlist::setSourceScope(const std::string& location, ListeningScope scope) {
    sources_[location].scope = std::move(scope);
}

void Playlist::append(const std::vector<std::string>& entries) {
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    changed();
}

// No new revision: the entries are the same, so work tied to this version, such as a running
// length probe, stays valid.
void Playlist::setCurrent(int index) { current_ = validIndex(index) ? index : -1; }

void Playlist::insert(int at, const std::vector<std::string>& entries) {
    at = std::clamp(at, 0, size());
    entries_.insert(entries_.begin() + at, entries.begin(), entries.end());
    // An entry at the insertion point is pushed down too: with current 2, three entries put in at
    // 2 make it 5. No current (-1) is below any clamped position and stays.
    if (current_ >= at) current_ += int(entries.size());
    changed();
}

// Titles, scopes and lengths stay until the next assign; the same location may still be listed
// elsewhere.
void Playlist::erase(int index) {
    if (!validIndex(index)) return;
    entries_.erase(entries_.begin() + index);
    if (index == current_)
        current_ = -1;
    else if (index < current_)
        --current_;
    changed();
}

void Playlist::swapWithNext(int index) {
    if (!validIndex(index) || !validIndex(index + 1)) return;
    std::swap(entries_[size_t(index)], entries_[size_t(index) + 1]);
    if (current_ == index)
        current_ = index + 1;
    else if (current_ == index + 1)
        current_ = index;
    changed();
}

void Playlist::addPending(const std::vector<std::string>& entries) {
    pending_.insert(pending_.end(), entries.begin(), entries.end());
}

std::vector<std::string> Playlist::takePending() {
    std::vector<std::string> out = std::move(pending_);
    // A moved-from vector holds an unspecified value; clearing makes sure the queue is empty.
    pending_.clear();
    return out;
}

namespace {

int linkedSize() { return playlist().size(); }
// Leaves `entry` untouched when it returns false.
bool linkedCurrent(std::string& entry) {
    const Playlist& pl = playlist();
    if (!pl.validIndex(pl.current())) return false;
    entry = pl.entries()[size_t(pl.current())];
    return true;
}
void linkedPlayFirst() { playIndex(0, true); }

}  // namespace

Playlist& playlist() {
    static Playlist list;
    // The engine below asks the list through this link; before the list is
    // first used it is empty, which is what the engine assumes unlinked.
    static const bool linked = (linkPlaylist({linkedSize, linkedCurrent, linkedPlayFirst}), true);
    (void)linked;
    return list;
}

void setPlaylistFollowHandler(std::function<void()> handler) { followHandler = std::move(handler); }

void setEntryStartHooks(EntryStartHooks hooks) { entryHooks = std::move(hooks); }

void replacePlaylist(std::vector<std::string> entries, const std::vector<SourceTitle>& titles) {
    Playlist& pl = playlist();
    if (currentSession().isOpen() && pl.validIndex(pl.current())) rememberPosition(pl.currentEntry());
    pl.assign(std::move(entries));
    // Comes after assign, which would drop titles of locations not yet listed. Surplus titles are
    // ignored, and for a location given twice the later title wins.
    for (size_t i = 0; i < titles.size() && i < pl.entries().size(); ++i)
        pl.setSourceTitle(pl.entries()[i], titles[i]);
}

namespace {

using EntryDone = std::function<void(bool opened)>;

void tryEntry(int index, int attempt, bool startPlaying, EntryDone done);

// The outcome of opening entry `index`, now or after a URL connected.
void entryOpened(int index, int attempt, bool startPlaying, const std::string& location, bool opened,
                 EntryDone done) {
    Playlist& pl = playlist();
    // tryEntry cleared the flag if a URL was still connecting, so it is set again for the rest of
    // the work.
    setLoading(true);
    if (!opened) {
        // A failing entry inside a longer playlist is skipped silently (the
        // engine only reports errors for a list of one); a run of broken
        // files ends the search rather than walking the whole list.
        if (attempt + 1 < kMaxOpenAttempts && pl.size() >= 2 && pl.validIndex(index + 1)) {
            // Attempts count from 0, so a failure at attempt 9 does not get here (10 < 10 is
            // false), nor does one at the last entry, as the search does not wrap.
            tryEntry(index + 1, attempt + 1, startPlaying, std::move(done));
            return;
        }
        setLoading(false);
        refreshWindow();
        if (done) done(false);
        return;
    }
    addRecentFile(location);
    if (const MediaSession& session = currentSession(); !session.live() && session.length() > 0)
        pl.setDuration(location, session.length());
    if (!startPlaying) currentSession().holdPaused();
    if (followHandler) followHandler();
    announce({trackAnnouncement(), SpeechCategory::TrackChange});
    if (entryHooks.started) entryHooks.started(location);
    setLoading(false);
    // The engine's own refresh ran while loading held the status bar still.
    refreshWindow();
    if (done) done(true);
}

// Expects a valid index; the callers check it. openLocation may answer before it returns, so a run
// of failures can nest these calls, up to kMaxOpenAttempts deep.
void tryEntry(int index, int attempt, bool startPlaying, EntryDone done) {
    Playlist& pl = playlist();
    pl.setCurrent(index);
    // A copy: an error box runs a nested event loop that may replace the
    // list under us.
    const std::string location = pl.entries()[size_t(index)];
    if (entryHooks.opening) entryHooks.opening(location);
    openLocation(location, [index, attempt, startPlaying, location, done = std::move(done)](bool opened) {
        entryOpened(index, attempt, startPlaying, location, opened, done);
    });
    // While a URL connects the keys stay live: Next, Stop or another open
    // cancel it.
    if (openPending()) setLoading(false);
}

}  // namespace

void playIndex(int index, bool startPlaying, std::function<void(bool opened)> done) {
    Playlist& pl = playlist();
    if (engine().loading() || !pl.validIndex(index)) return;
    setLoading(true);
    if (currentSession().isOpen() && pl.validIndex(pl.current())) rememberPosition(pl.currentEntry());
    tryEntry(index, 0, startPlaying, std::move(done));
}

// Does not go through entryOpened: it adds no recent file, makes no announcement of its own and
// does not move on when the entry fails. A bad index leaves the present list alone.
void restoreSession(std::vector<std::string> entries, int current, double position) {
    if (current < 0 || size_t(current) >= entries.size()) return;
    Playlist& pl = playlist();
    pl.assign(std::move(entries), current);
    const std::string location = pl.currentEntry();
    if (entryHooks.opening) entryHooks.opening(location);
    openLocation(location, [position, location](bool opened) {
        if (!opened) return;
        if (!currentSession().live() && position > 0) currentSession().seekTo(position);
        if (entryHooks.started) entryHooks.started(location);
    });
}

void nextTrack(bool startPlaying) {
    Playlist& pl = playlist();
    if (pl.empty() || engine().loading()) return;
    const AppSettings& s = appSettings();
    const int size = pl.size();

    // Repeat track comes before shuffle, so with both on the same entry plays again. With no
    // current entry there is nothing to repeat and the choice below follows.
    if (s.repeatMode == 1 && pl.validIndex(pl.current())) {
        playIndex(pl.current(), startPlaying);
        return;
    }
    if (s.shuffle && size >= 2) {
        std::uniform_int_distribution<int> pick(0, size - 1);
        int index;
        // Draws again while the pick is the current entry; in a list of one this could loop
        // forever, hence the size test above.
        do {
            index = pick(shuffleRng());
        } while (index == pl.current());
        playIndex(index, startPlaying);
        return;
    }
    // No current entry (-1) gives 0, the first. In a list of five, current 4 gives 5, which is
    // past the end. With shuffle on, only a list of one gets this far.
    int index = std::max(pl.current(), -1) + 1;
    if (index < size)
        playIndex(index, startPlaying);
    else if (s.repeatMode == 2)
        playIndex(0, startPlaying);
    else {
        stop();
        announce(translate("End of playlist"), true);
        stopRecording();
    }
}

void previousTrack() {
    Playlist& pl = playlist();
    if (pl.empty() || engine().loading()) return;
    MediaSession& session = currentSession();
    // At exactly 3 seconds it still goes back. Without a timeline there is no restart, so the
    // entry before is opened at once.
    if (session.hasTimeline() && session.position() > kRestartThresholdSeconds) {
        session.seekTo(0);
        refreshStatus();
        return;
    }
    // On the first entry, or with none current, this opens entry 0.
    playIndex(std::max(pl.current() - 1, 0), true);
}

void toggleShuffle() {
    AppSettings& s = appSettings();
    s.shuffle = !s.shuffle;
    announce(translate(s.shuffle ? N_("Shuffle on") : N_("Shuffle off")), true);
    saveSettings();
}

void cycleRepeat() {
    AppSettings& s = appSettings();
    // Keeps the index inside kNames even when the stored value is out of range: -5 gives -4 % 3 =
    // -1, and adding 3 makes it 2.
    s.repeatMode = ((s.repeatMode + 1) % 3 + 3) % 3;
    static const char* const kNames[] = {N_("Repeat off"), N_("Repeat track"), N_("Repeat all")};
    announce(translate(kNames[s.repeatMode]), true);
    saveSettings();
}

void playSingleUrl(const std::string& url, SourceTitle title, std::optional<ListeningScope> scope) {
    replacePlaylist({url}, {std::move(title)});
    // Set after the replacement, whose assign drops scopes of unlisted locations, and before
    // playing, so the entry opens with it in place.
    if (scope) playlist().setSourceScope(url, std::move(*scope));
    playIndex(0, true);
}
