// Putting a changed settings record into effect.
//
// Whoever edits the settings as a whole (the Options dialog) works on a
// copy of the record and hands the record it started from and the edited
// one to applySettings, which makes the edited one the record in use and
// re-applies what the difference needs, as each row of the settings schema
// says (SettingRow::apply in persistence/settings_schema.h).  Settings
// changed one at a time by their own commands (volume keys, effect keys,
// the device menu) are applied by those commands and need none of this.
//
// GUI thread only.
#pragma once

#include "persistence/settings_schema.h"

// Makes `after`, brought into range (normaliseSettings), the record in use,
// then re-applies what differs from `before`, in this order:
//  - AudioBuffers: the layer's buffer length and update period are set;
//  - OutputDevice: the device named by DeviceName ("" = the system default)
//    is opened and the current entry reopened where it was (reinitOutput).
//    When the device is gone or cannot be opened, "Failed to switch audio
//    device" is said and the device actually in use is recorded;
//  - WindowTitle: the title is refreshed;
//  - Volume: legacy volume is switched on the playing stream, then the
//    volume is applied again (at most 100 % without amplification);
//  - StreamValues: pitch, tempo and rate go to the playing stream;
//  - EffectsChain: the reverb is replaced, DSP effects added or removed,
//    the EQ bands rebuilt at their new frequencies;
//  - ImpulseResponse: the convolution file is read again; when the effect
//    is on and the file cannot be used, the reason is said;
//  - MidiFont: SoundFont and voice count are loaded for the MIDI streams
//    opened from now on; a SoundFont that cannot be loaded is said;
//  - NextFileLoad: nothing now, the next open reads them (the tempo engine
//    and its tuning: the playing stream keeps the engine it has).
// FileTypes and Language are returned for the window to apply.  Nothing is
// saved: the caller saves.  Returns the kinds whose settings changed
// (rows whose kind is None are stored and need nothing).
SettingApplySet applySettings(const AppSettings& before, const AppSettings& after);
