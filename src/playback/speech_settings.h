// What the [Speech] settings let the announcer say, and the verbosity key.
#pragma once

#include "persistence/app_settings.h"
#include "speech/announcer.h"

// The policy the settings record describes: the verbosity and a switch for
// each category that has one (answers and errors have none).
SpeechPolicy speechPolicyFrom(const AppSettings& settings);

// Makes the announcer read its policy from appSettings() each time it
// speaks.  GUI thread, before speech starts.
void installSpeechPolicy();

// Full → Brief → On demand → Full, said in the new verbosity ("Verbosity:
// Brief").  GUI thread.
void cycleVerbosity();
