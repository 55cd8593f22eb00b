#include "playback/playlist_durations.h"

#include "audiolib/audiolib.h"
#include "playback/engine.h"  // isUrl
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/sleep_timer.h"
#include "shell/background_task.h"
#include "shell/text_format.h"
#include "shell/translate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace playback {

namespace {

struct Probed {
    std::string location;
    double seconds = -1;  // -1: the file states no length
};

struct Prober {
    std::unique_ptr<BackgroundTask> task = std::make_unique<BackgroundTask>();
    uint64_t revision = 0;  // the version of the list the running probe reads for
    // Files a probe found no length in: not read again while they stay in
    // the list (playing them still tells).
    std::set<std::string> unreadable;
    // Where the walk through this version of the list began, and how far
    // it has come.
    int first = 0, step = 0;
};

Prober& prober() {
    static Prober p;
    return p;
}

// The next few files to read: local entries of unknown length, from the
// one after the current entry round to it.  Each look goes on where the
// last one stopped, so a long list is walked once.
std::vector<std::string> nextBatch(Prober& p, const Playlist& pl) {
    std::vector<std::string> batch;
    const int n = pl.size();
    for (; p.step < n && int(batch.size()) < kDurationProbeBatch; ++p.step) {
        const std::string& location = pl.entries()[size_t((p.first + p.step) % n)];
        if (isUrl(location) || pl.duration(location) > 0 || p.unreadable.count(location) ||
            std::find(batch.begin(), batch.end(), location) != batch.end())
            continue;
        batch.push_back(location);
    }
    return batch;
}

void delivered(uint64_t revision, const std::vector<Probed>& found) {
    Prober& p = prober();
    Playlist& pl = playlist();
    // Read for a list that has changed since: a file of that name may not be
    // the one listed now.  Start over on the list as it is.
    if (pl.revision() == revision) {
        for (const Probed& f : found) {
            if (f.seconds <= 0)
                p.unreadable.insert(f.location);
            else if (pl.duration(f.location) <= 0)  // what playing measured stays
                pl.setDuration(f.location, f.seconds);
        }
    }
    followPlaylistDurations();
}

}  // namespace

void followPlaylistDurations() {
    Prober& p = prober();
    const Playlist& pl = playlist();
    if (p.revision == pl.revision() && p.task->busy()) return;
    if (p.revision != pl.revision()) {
        p.first = std::max(pl.current() + 1, 0);
        p.step = 0;
        const std::unordered_set<std::string_view> listed(pl.entries().begin(), pl.entries().end());
        std::erase_if(p.unreadable, [&listed](const std::string& location) { return !listed.count(location); });
    }
    std::vector<std::string> batch = nextBatch(p, pl);
    p.revision = pl.revision();
    if (batch.empty()) {
        p.task->cancel();
        return;
    }
    const uint64_t revision = p.revision;
    // Starting cancels a probe of an older list: its results never arrive.
    p.task->start<std::vector<Probed>>(
        [batch = std::move(batch)](const std::atomic<bool>& abort) {
            std::vector<Probed> found;
            for (const std::string& location : batch) {
                if (abort) break;
                found.push_back({location, al::probeFileLength(location, &abort)});
            }
            return found;
        },
        [revision](std::vector<Probed> found) { delivered(revision, found); });
}

void stopPlaylistDurations() {
    Prober& p = prober();
    p.task = std::make_unique<BackgroundTask>();  // the old one joins its worker
    p.revision = 0;
    p.unreadable.clear();
}

bool probingPlaylistDurations() { return prober().task->busy(); }

PlaylistTimeLeft playlistTimeLeft() {
    PlaylistTimeLeft left;
    const Playlist& pl = playlist();
    if (!pl.validIndex(pl.current())) return {0, false};
    const MediaSession& session = currentSession();
    if (session.isOpen() && !session.live() && session.length() > 0)
        left.seconds = std::max(0.0, session.length() - session.position());
    else
        left.complete = false;
    for (size_t i = size_t(pl.current()) + 1; i < pl.entries().size(); ++i) {
        const double d = pl.duration(pl.entries()[i]);
        if (d > 0)
            left.seconds += d;
        else
            left.complete = false;
    }
    return left;
}

std::string listeningLengthText(double seconds) {
    const long s = std::isfinite(seconds) ? std::max(0L, std::lround(seconds)) : 0;
    const long total = (s + 30) / 60, h = total / 60, m = total % 60;
    if (s < 60 || h == 0) return sleepLengthText(double(s));
    const std::string hours = formatText(translatePlural("%d hour", "%d hours", h), int(h));
    if (m == 0) return hours;
    return hours + " " + formatText(translatePlural("%d minute", "%d minutes", m), int(m));
}

}  // namespace playback
