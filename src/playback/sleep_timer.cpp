/*
 * Pauses playback at a wall-clock deadline or at a media position, with a warning and a fade
 * before it. The start methods set the mark and pass through begin, which resets the warning and
 * fade state; tick then compares the time left with the warning, pause and fade limits. Both ways
 * of stopping go through cancel, which brings the sound back to its level. The sleep key and the
 * dialog share the start methods and the place in the preset cycle, so the key goes on from what
 * the dialog set.
 */
#include "playback/sleep_timer.h"

#include "persistence/app_settings.h"
#include "playback/chapters.h"
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/volume.h"
#include "shell/commands.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cmath>

namespace playback {

namespace {

// The status timer ticks four times a second; a media mode pauses this
// much wall time before its mark rather than a tick after it, so the end of
// an item never slips into the next one.
constexpr double kMediaSlack = 0.3;

// The cycle of the sleep key; minutes 0 stand for Off and the two marks.
struct Preset {
    SleepMode mode;
    double minutes;
};
// The minute rows must stay in rising order, because presetOf takes the last one that fits. Off
// must stay at index 0, the value that cancel gives preset_.
constexpr Preset kPresets[] = {
    {SleepMode::Off, 0},     {SleepMode::Minutes, 15}, {SleepMode::Minutes, 30},   {SleepMode::Minutes, 45},
    {SleepMode::Minutes, 60}, {SleepMode::Minutes, 90}, {SleepMode::EndOfItem, 0}, {SleepMode::EndOfChapter, 0},
};
constexpr int kPresetCount = int(std::size(kPresets));

bool itemHasEnd() {
    const MediaSession& s = currentSession();
    return s.isOpen() && !s.live() && s.length() > 0;
}

double warningLength() { return std::max(0.0, double(appSettings().sleepWarningSeconds)); }
double fadeLength() { return std::max(0.0, double(appSettings().sleepFadeSeconds)); }

}  // namespace

double playbackSpeed() {
    if (currentSession().live()) return 1;
    const AppSettings& s = appSettings();
    // Tempo is a percentage change and rate a factor: tempo 20 with rate 1.5 gives 1.2 * 1.5 =
    // 1.8. The check below keeps the result above zero because secondsLeft divides by it.
    const double speed = (1 + double(s.tempo) / 100) * double(s.rate);
    return std::isfinite(speed) && speed > 0 ? speed : 1;
}

std::string sleepLengthText(double seconds) {
    const long s = std::max(0L, std::lround(seconds));
    if (s >= 60) {
        // Rounds to the nearest minute: 89 seconds gives 119 / 60 = 1, while 90 gives 120 / 60 =
        // 2.
        const long m = (s + 30) / 60;
        return formatText(translatePlural("%d minute", "%d minutes", m), int(m));
    }
    return formatText(translatePlural("%d second", "%d seconds", s), int(s));
}

bool isTransportCommand(int command) {
    switch (command) {
        case CmdPlayPause:
        case CmdPlay:
        case CmdPause:
        case CmdStop:
        case CmdPrevious:
        case CmdNext:
        case CmdSeekBackward:
        case CmdSeekForward:
        case CmdBeginning: return true;
        default: return false;
    }
}

// The caller sets deadline_ or target_ first, because the last line measures the time left from
// it. That line also needs mode_ to be set already, since secondsLeft chooses its formula by mode.
// A fade still running from an earlier setting is undone before its flag is cleared.
void SleepTimer::begin(SleepMode mode, double now) {
    if (fading_) setFadeLevel(1);
    mode_ = mode;
    warned_ = fading_ = false;
    item_ = playlist().current();
    firstLength_ = secondsLeft(now);
}

void SleepTimer::startMinutes(double minutes, double now) {
    deadline_ = now + std::max(0.0, minutes) * 60;
    begin(SleepMode::Minutes, now);
}

bool SleepTimer::startEndOfItem(double now) {
    if (!itemHasEnd()) return false;
    target_ = currentSession().length();
    begin(SleepMode::EndOfItem, now);
    return true;
}

bool SleepTimer::startAfterChapters(int count, double now) {
    const std::vector<Chapter>& list = chapters();
    // Checked before any member changes, so a refused request leaves a running timer untouched.
    if (list.empty() || count < 1 || !itemHasEnd()) return false;
    // The mark is the start of the chapter count places on, or the item's length when there is
    // none. With 10 chapters and index 2, a count of 1 gives the start of index 3; with index 8, a
    // count of 3 gives 11, past the list, so the length is used.
    const long next = long(chapterAt(currentSession().position())) + count;
    target_ = next < long(list.size()) ? list[size_t(next)].start : currentSession().length();
    begin(count == 1 ? SleepMode::EndOfChapter : SleepMode::Chapters, now);
    chapterCount_ = count;
    return true;
}

void SleepTimer::cancel() {
    if (fading_) setFadeLevel(1);
    mode_ = SleepMode::Off;
    preset_ = 0;
    chapterCount_ = 0;
    warned_ = fading_ = false;
}

double SleepTimer::secondsLeft(double now) const {
    switch (mode_) {
        case SleepMode::Off: return 0;
        case SleepMode::Minutes: return std::max(0.0, deadline_ - now);
        // Worked out afresh on each call, so a seek or a change of speed moves the pause. With the
        // target at 1800, the position at 1500 and speed 1.25, 240 seconds are left.
        default: return std::max(0.0, (target_ - currentSession().position()) / playbackSpeed());
    }
}

void SleepTimer::finish() {
    MediaSession& session = currentSession();
    // In the media modes fadeStart_ is a position in item_, so it must not be used once another
    // entry is current. Read before cancel(), which clears mode_.
    const bool sameItem = mode_ == SleepMode::Minutes || playlist().current() == item_;
    if (session.isOpen() && session.playState() == PlayState::Playing) {
        // The pause comes before the fade level is restored, so that the sound does not return at
        // full level just before it stops. A session that is not playing is left where it is.
        session.holdPaused();
        if (fading_ && sameItem && !session.live()) session.seekTo(fadeStart_);
    }
    cancel();
    setFadeLevel(1);
}

void SleepTimer::tick(double now) {
    if (mode_ == SleepMode::Off) return;
    const bool media = mode_ != SleepMode::Minutes;
    // Tested before the stopped state and the time left, because target_ means nothing in another
    // item.
    if (media && playlist().current() != item_) {
        // The item ended between two ticks and the next one started.
        finish();
        return;
    }
    if (media && currentSession().playState() == PlayState::Stopped) {
        // Stopped, or the playlist ran out: there is no mark to reach.
        cancel();
        return;
    }
    const double left = secondsLeft(now);
    if (!warned_ && left <= warningLength()) {
        // Set even when no time is left to announce, so the warning is spoken once at most. A
        // timer shorter than the warning length warns on its first tick.
        warned_ = true;
        if (left > 0) announce(formatText(translate("Sleep timer: stopping in %s"), sleepLengthText(left).c_str()), false);
    }
    if (left <= (media ? kMediaSlack : 0)) {
        finish();
        return;
    }
    const double fade = fadeLength();
    // With a fade length of 0 this is not reached as true, because left is above 0 after the check
    // above; the division below therefore has a positive divisor. With a fade of 10 seconds and 4
    // left the level is 0.4.
    if (left <= fade) {
        if (!fading_) {
            fading_ = true;
            fadeStart_ = currentSession().position();
        }
        setFadeLevel(float(left / fade));
    }
}

bool SleepTimer::takeTransportKey(double now) {
    if (mode_ == SleepMode::Off || !(warned_ || fading_)) return false;
    // Copied out because cancel() resets the preset, which is put back below so that the sleep key
    // goes on from the same place.
    const double length = firstLength_;
    const int preset = preset_;
    cancel();
    deadline_ = now + length;
    // The extension counts wall time whatever the mode was: an end of chapter timer that had 240
    // seconds when set now pauses 240 seconds from the key press.
    mode_ = SleepMode::Minutes;
    firstLength_ = length;
    preset_ = preset;
    announce(formatText(translate("Sleep timer extended: stopping in %s"), sleepLengthText(length).c_str()), true);
    return true;
}

namespace {

// The place in the sleep key's cycle of a setting made another way, so the
// key goes on from there: the largest number of minutes not above it.
int presetOf(SleepMode mode, double minutes) {
    int found = 0;
    for (int i = 0; i < kPresetCount; ++i) {
        const Preset& p = kPresets[size_t(i)];
        if (p.mode == mode && (mode != SleepMode::Minutes || p.minutes <= minutes)) found = i;
    }
    return found;
}

// "Sleep timer: 30 minutes", "Sleep timer: after 3 chapters" ...
void saySetting(SleepMode mode, double minutes, int chapters) {
    switch (mode) {
        case SleepMode::Off: announce(translate("Sleep timer off"), true); break;
        case SleepMode::Minutes:
            announce(formatText(translate("Sleep timer: %s"), sleepLengthText(minutes * 60).c_str()), true);
            break;
        case SleepMode::EndOfItem: announce(translate("Sleep timer: end of item"), true); break;
        case SleepMode::EndOfChapter: announce(translate("Sleep timer: end of chapter"), true); break;
        case SleepMode::Chapters:
            announce(formatText(translatePlural("Sleep timer: after %d chapter", "Sleep timer: after %d chapters",
                                                chapters),
                                chapters),
                     true);
            break;
    }
}

}  // namespace

void SleepTimer::cycle(double now) {
    // Tries the presets after the current one in turn and passes over those that cannot start. On
    // a live stream the step after 90 minutes fails for both end marks and arrives at Off, which
    // cannot fail.
    for (int step = 1; step <= kPresetCount; ++step) {
        const int i = (preset_ + step) % kPresetCount;
        const Preset& p = kPresets[size_t(i)];
        bool set = true;
        switch (p.mode) {
            case SleepMode::Off: cancel(); break;
            case SleepMode::Minutes: startMinutes(p.minutes, now); break;
            case SleepMode::EndOfItem: set = startEndOfItem(now); break;
            default: set = startEndOfChapter(now); break;
        }
        if (!set) continue;
        preset_ = i;
        saySetting(p.mode, p.minutes, 1);
        return;
    }
}

bool SleepTimer::choose(SleepMode mode, int count, double now) {
    count = std::max(1, count);
    bool set = true;
    switch (mode) {
        case SleepMode::Off: cancel(); break;
        case SleepMode::Minutes: startMinutes(count, now); break;
        case SleepMode::EndOfItem: set = startEndOfItem(now); break;
        case SleepMode::EndOfChapter: set = startEndOfChapter(now); break;
        case SleepMode::Chapters:
            // More chapters than are left is the end of the item: say the
            // count that the timer really waits for.
            set = startAfterChapters(std::clamp(count, 1, std::max(1, sleepTimerChoices().chaptersLeft)), now);
            break;
    }
    if (!set) {
        announce(sleepTimerChoicesNote(sleepTimerChoices()), true);
        return false;
    }
    // Uses mode_ and not mode, because a count of 1 chapter is stored as EndOfChapter. It then
    // gets that row of the cycle and is spoken as "end of chapter".
    preset_ = presetOf(mode_, count);
    saySetting(mode_, count, chapterCount_);
    return true;
}

SleepTimerChoices sleepTimerChoices() {
    SleepTimerChoices c;
    c.endOfItem = itemHasEnd();
    if (c.endOfItem && !chapters().empty()) {
        c.chapters = true;
        // Before the first chapter the part up to it counts as one.
        c.chaptersLeft = int(chapters().size()) - chapterAt(currentSession().position());
    }
    return c;
}

std::string sleepTimerChoicesNote(const SleepTimerChoices& choices) {
    // Comes first because chapters is set just for an item with an end; the other order would
    // blame missing chapters on a live stream.
    if (!choices.endOfItem) return translate("Nothing with an end is playing: the sleep timer can only count minutes.");
    if (!choices.chapters) return translate("This item has no chapters: the timer cannot count them.");
    return {};
}

std::string SleepTimer::leftText(double now) const {
    if (mode_ == SleepMode::Off) return translate("Sleep timer off");
    return formatText(translate("Sleep timer: %s left"), sleepLengthText(secondsLeft(now)).c_str());
}

SleepTimer& sleepTimer() {
    static SleepTimer timer;
    return timer;
}

}  // namespace playback
