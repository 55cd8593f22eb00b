// The one way the player speaks.
//
// `announce` queues a message and asks the GUI thread to speak; the GUI
// thread then speaks everything queued so far as one utterance.  That makes
// announcing safe from any thread, keeps every call into the screen reader on
// the GUI thread, and merges bursts (a track change followed by a volume
// change in the same turn of the event loop) into one utterance instead of
// each cutting the previous one off.
#pragma once

#include <string>

// Queues `utf8` for speech; interrupting messages cut off what the screen
// reader is saying.  Every message of the player interrupts.  Dropped before
// startSpeech, after shutdownSpeech, and while no UI host is installed.  Safe
// from any thread.
void announce(const std::string& utf8, bool interrupt = true);

// Lets announcements through.  GUI thread (before the toolkit starts, the
// main thread that will run it), once a UI host is installed.
void startSpeech();

// Speaks everything queued as one utterance, texts joined with ", ", and
// writes it to the speech log.  Runs on the GUI thread, posted there by
// `announce`; a post that finds the queue empty does nothing.
void drainSpeechQueue();

// Silences the screen reader, stops taking announcements and discards what
// is still queued.  GUI thread, when the main window goes away.
void shutdownSpeech();
