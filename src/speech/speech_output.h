// Hands text to the running screen reader.
//
// The player has no voice of its own: it speaks only while a screen reader
// runs, through the speech service that screen reader uses (speech-dispatcher
// for Orca).  Without a screen reader every call fails quietly and nothing is
// spoken.  The announcer is the only caller; everything here runs on the GUI
// thread.
#pragma once

#include "platform/screen_reader_detect.h"

#include <memory>
#include <string>

// One way of getting text spoken.  The real one talks to speech-dispatcher;
// tests put their own in its place.
class SpeechBackend {
public:
    virtual ~SpeechBackend() = default;
    // Speaks `utf8`.  Interrupting text cuts off what is being said;
    // otherwise it waits its turn.  True when the service accepted it.
    virtual bool say(const std::string& utf8, bool interrupt) = 0;
    // Silences the speech in progress.  True when the service accepted it.
    virtual bool stop() = 0;
    // Whether the service can be reached now (connecting if need be).  Asked
    // after a failed call to tell a service that restarted from one that is
    // gone.
    virtual bool available() = 0;
};

// speech-dispatcher through libspeechd.  The connection is opened at the
// first call and reopened after a failure.  `socketPath` names the
// dispatcher's Unix socket; empty means the usual one ($SPEECHD_ADDRESS, or
// the per-user socket).  The dispatcher is never started from here: a screen
// reader that uses it has started it already.
std::unique_ptr<SpeechBackend> makeSpeechDispatcherBackend(const std::string& socketPath = "");

// A backend gated by screen-reader detection.
class SpeechOutput {
public:
    explicit SpeechOutput(std::unique_ptr<SpeechBackend> backend, ScreenReaderDetector detector = ScreenReaderDetector());

    // True when a screen reader is running and its speech service accepted
    // the text.
    bool say(const std::string& utf8, bool interrupt);
    bool stop();

private:
    template <typename Call>
    bool withScreenReader(Call call);

    std::unique_ptr<SpeechBackend> backend_;
    ScreenReaderDetector detector_;
};

// Replaces the process-wide output (tests do).  Null goes back to the default:
// speech-dispatcher gated by the real detection, made at the next call.
// GUI thread only.
void setSpeechOutput(std::unique_ptr<SpeechOutput> output);

// The two operations the announcer uses, on the process-wide output.
// GUI thread only.
bool say(const std::string& utf8, bool interrupt);
bool stopSpeech();
