// Is a screen reader running for this user right now?
//
// The player speaks only through a running screen reader, so this answer
// decides whether announcements reach speech-dispatcher at all.  On Linux the
// screen reader is Orca.  The AT-SPI setting ScreenReaderEnabled is not enough
// on its own: it mirrors the desktop preference, is not set when Orca is
// started by hand, and stays true after Orca quits.  So the answer comes from
// a running Orca process of this user or an "orca" application on the AT-SPI
// desktop, and the setting is believed only when neither can be checked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The variable VOX_SCREEN_READER forces the answer for tests and for users
// whose screen reader is not recognised: "1", "yes", "true", "on" or "0",
// "no", "false", "off" (any case).  Anything else forces nothing.
std::optional<bool> parseScreenReaderOverride(const char* value);

// The processes of this user that are a screen reader (Orca run directly or
// through its Python interpreter), from /proc.  nullopt when /proc cannot be
// read.
std::optional<std::vector<pid_t>> screenReaderProcesses();

// What the AT-SPI buses say.  Every member is nullopt when it could not be
// learned (no session bus, no accessibility bus, a call that failed).
struct AtspiScreenReaderState {
    std::optional<bool> screenReaderEnabled;  // org.a11y.Status ScreenReaderEnabled
    std::optional<bool> orcaOnDesktop;        // an application named "orca" is registered
};
AtspiScreenReaderState queryAtspiScreenReader();

// The answer from what was found: a screen-reader process, else Orca on the
// AT-SPI desktop; the AT-SPI setting decides only when neither the processes
// nor the desktop could be looked at.
bool screenReaderFrom(const std::optional<std::vector<pid_t>>& processes, const AtspiScreenReaderState& atspi);

// The full, uncached answer: the override, else screenReaderFrom what the
// system shows now (the AT-SPI buses are asked only when no process is found).  May block for up to about a
// second when an application on the AT-SPI desktop does not answer.
bool detectScreenReader();

// Caches an answer for a short while: asking on every announcement would cost
// a /proc scan and D-Bus round trips each time, while asking again every few
// seconds still notices a screen reader started or quit while the player
// runs.  Not thread-safe; the speech output uses it on the GUI thread only.
class ScreenReaderDetector {
public:
    using Clock = std::chrono::steady_clock;

    explicit ScreenReaderDetector(std::function<bool()> probe = detectScreenReader,
                                  std::function<Clock::time_point()> now = Clock::now,
                                  Clock::duration maxAge = std::chrono::seconds(2));

    bool screenReaderRunning();
    // Drops the cached answer, so the next question probes again.  Called
    // when speech fails: the failure is the first sign the reader quit.
    void forget() { known_ = false; }

private:
    std::function<bool()> probe_;
    std::function<Clock::time_point()> now_;
    Clock::duration maxAge_;
    bool known_ = false;
    bool running_ = false;
    Clock::time_point checkedAt_{};
};
