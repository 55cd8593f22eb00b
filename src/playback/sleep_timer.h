// The sleep timer: playback pauses after a while, at the end of the item
// or of a chapter.
//
// Before it acts it warns ("Sleep timer: stopping in 1 minute", polite),
// fades the sound out over the fade length, then pauses and puts the
// position back where the fade began, so the listener resumes from what
// they last heard clearly.  A transport key during the warning or the fade
// means the listener is awake: the timer starts again with its first length
// and says so, and the key does nothing else.
//
// Time: every call takes `now`, seconds on any steady clock the caller
// chooses (the window passes the status timer's clock, the tests their
// own), so nothing here sleeps or reads a clock.  The media modes count in
// media time at the current speed: at tempo +50 % the end of a chapter 30
// media seconds away comes 20 seconds from now.
//
// The timer is for tonight: it is never saved.  The warning and fade
// lengths are settings ([SleepTimer] Warning and Fade, in seconds).  GUI
// thread only.
#pragma once

#include <string>

namespace playback {

enum class SleepMode { Off, Minutes, EndOfItem, EndOfChapter, Chapters };

class SleepTimer {
public:
    // Pause `minutes` from now.
    void startMinutes(double minutes, double now);
    // Pause when the current item ends.  False (and nothing set) when it
    // has no known end (a live stream, nothing open).
    bool startEndOfItem(double now);
    // Pause when the current chapter ends, or after `count` chapters counted
    // from the current one (1 = the end of this one).  False without
    // chapters.
    bool startEndOfChapter(double now) { return startAfterChapters(1, now); }
    bool startAfterChapters(int count, double now);
    // Off, with the sound back at its level.
    void cancel();

    // Runs the warning, the fade and the pause when their time has come.
    // Called several times a second (the status timer).
    void tick(double now);

    // A transport key was pressed: during the warning or the fade the timer
    // is extended (and true returned: the key has done its work); otherwise
    // false and the key runs as always.
    bool takeTransportKey(double now);

    // The sleep key: Off, 15, 30, 45, 60, 90 minutes, end of item, end of
    // chapter, then Off again (the last two only where they can apply);
    // says the new setting.
    void cycle(double now);

    // What the Sleep Timer dialog chose: Off; Minutes with `count` minutes;
    // EndOfItem; EndOfChapter; Chapters with `count` chapters (1 is the end
    // of this one).  Says the new setting as the sleep key does.  False,
    // with the reason said and the timer left as it was, when the mode
    // cannot apply to what plays now (the item ended meanwhile, say).
    bool choose(SleepMode mode, int count, double now);

    SleepMode mode() const { return mode_; }
    // The chapters a Chapters timer counts (1 for EndOfChapter).
    int chapterCount() const { return chapterCount_; }
    bool warned() const { return warned_; }
    bool fading() const { return fading_; }
    // Seconds of wall time until the pause; 0 when off.
    double secondsLeft(double now) const;
    // "Sleep timer: 12 minutes left", or "Sleep timer off".
    std::string leftText(double now) const;

private:
    void begin(SleepMode mode, double now);
    void finish();
    double mediaTarget() const;

    SleepMode mode_ = SleepMode::Off;
    int preset_ = 0;           // the place in the cycle
    double deadline_ = 0;      // Minutes: when to pause, on the caller's clock
    double target_ = 0;        // media modes: the media time to pause at
    int item_ = -1;            // media modes: the playlist entry it counts in
    int chapterCount_ = 0;     // chapter modes: how many chapters were asked for
    double firstLength_ = 0;   // seconds the timer had when set: what an extension adds
    bool warned_ = false;
    bool fading_ = false;
    double fadeStart_ = 0;     // media position when the fade began
};

// The player's timer.
SleepTimer& sleepTimer();

// What the Sleep Timer dialog can offer for the item that plays: the end
// of the item needs an item with an end, the chapter modes chapters in it.
struct SleepTimerChoices {
    bool endOfItem = false;
    bool chapters = false;
    int chaptersLeft = 0;  // the current chapter and those after it
};
SleepTimerChoices sleepTimerChoices();
// Why some modes are missing from the dialog ("This item has no
// chapters."), translated; "" when every mode is offered.
std::string sleepTimerChoicesNote(const SleepTimerChoices& choices);

// Whether `command` is one of the transport keys that extend a timer about
// to act (play, pause, stop, previous, next, seeks).
bool isTransportCommand(int command);

// The speed media time passes at: the tempo and rate multiplied (1 for a
// live stream, which takes neither).
double playbackSpeed();

// Whole minutes from a minute up ("1 minute", "2 minutes" for 90 s), else
// seconds ("45 seconds"): how the timer says a length.
std::string sleepLengthText(double seconds);

}  // namespace playback
