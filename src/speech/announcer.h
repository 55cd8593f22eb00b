// The one way the player speaks.
//
// `announce` queues a message and asks the GUI thread to speak; the GUI
// thread then speaks everything queued so far as one utterance.  That makes
// announcing safe from any thread, keeps every call into the screen reader on
// the GUI thread, and merges bursts (a track change followed by a volume
// change in the same turn of the event loop) into one utterance instead of
// each cutting the previous one off.
//
// Every message has a priority and a category.  The answer to a key the
// user pressed interrupts: it cuts off whatever is being said.  Background
// events (a new stream title, a finished download, a stall) are polite: they
// wait for the speech in progress, the screen reader's own included, and
// never cut it.  The category lets the user mute a kind of message
// (SpeechPolicy); a muted message is still written to the announcement
// history, where it can be read later.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

enum class SpeechPriority : uint8_t {
    Interrupt,  // the answer to a key: stops what is being said
    Polite,     // a background event: queued behind the speech in progress
};

enum class SpeechCategory : uint8_t {
    Answer,       // the answer to a command; never muted
    Error,        // something failed; never muted
    TrackChange,  // the title of the entry that starts
    StreamTitle,  // a title sent by a radio stream
    Volume,       // the volume after a change
    EffectValue,  // an effect value after a change
    EffectChoice, // the effect the keys now change, with its value
    Seek,         // where a seek landed (chapters, the start, the end)
    Download,     // a download finished or failed
    Status,       // other background news: buffering, reconnected
};
inline constexpr size_t kSpeechCategoryCount = 10;

struct Announcement {
    Announcement(std::string text, SpeechCategory category, SpeechPriority priority = SpeechPriority::Interrupt,
                 std::string brief = {})
        : text(std::move(text)), brief(std::move(brief)), category(category), priority(priority) {}

    std::string text;  // the full form: "Volume 90%"
    // The same facts in fewer words ("90%"), spoken when the verbosity is
    // not Full; empty when the full form is already as short as it gets.
    std::string brief;
    SpeechCategory category;
    SpeechPriority priority;
};

// Queues `message`.  Dropped before startSpeech, after shutdownSpeech, and
// while no UI host is installed.  Safe from any thread.
void announce(Announcement message);

// Queues `utf8` as an answer (interrupting) or, with `interrupt` false, as
// polite background news (category Status).  Safe from any thread.
void announce(const std::string& utf8, bool interrupt = true);

enum class Verbosity : uint8_t {
    Full,      // every message, in full
    Brief,     // every message, in its brief form where it has one
    OnDemand,  // brief answers and errors only; background news is muted
};

// What is spoken.  Answers and errors always are (their switches are
// ignored); every other category has a switch.
struct SpeechPolicy {
    Verbosity verbosity = Verbosity::Full;
    std::array<bool, kSpeechCategoryCount> speaks = {true, true, true, true, true, true, true, true, true, true};
};

// Whether `policy` lets a message of `category` and `priority` be heard.
bool policyLetsThrough(const SpeechPolicy& policy, SpeechCategory category, SpeechPriority priority);

// Where the policy comes from: called on the GUI thread each time queued
// messages are spoken, so a changed setting counts from the next message.
// Without a source everything is spoken in full.  GUI thread.
void setSpeechPolicySource(std::function<SpeechPolicy()> source);

// The clock the announcer times runs of values with; null goes back to the
// steady clock.  For tests.  GUI thread.
void setSpeechClock(std::function<std::chrono::steady_clock::time_point()> clock);

// A run of interrupting volume, effect-value or seek messages of one
// category closer together than this speaks its first value at once and
// then only the newest, once the window has passed: five quick volume
// steps make two utterances, the second the final volume.
inline constexpr std::chrono::milliseconds kValueRunWindow{300};

// Lets announcements through.  GUI thread (before the toolkit starts, the
// main thread that will run it), once a UI host is installed.
void startSpeech();

// Speaks everything queued as one utterance, texts joined with ", ", and
// writes it to the speech log.  The utterance interrupts when any of its
// messages does.  Runs on the GUI thread, posted there by `announce`; a
// post that finds the queue empty does nothing.
void drainSpeechQueue();

// Says the last utterance again, interrupting (or "Nothing to repeat");
// it is logged but not added to the history again.  GUI thread.
void repeatLastUtterance();

// Silences the screen reader, stops taking announcements and discards what
// is still queued or held back.  GUI thread, when the main window goes away.
void shutdownSpeech();
