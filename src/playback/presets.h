// Effect presets: named snapshots of the effect state (the stream-effect
// flags, pitch, tempo, rate, the reverb algorithm, the DSP flags and every
// effect parameter except volume), kept in the settings file.
//
// [Presets] holds "Count" and "Name0".."NameN-1", the names in menu order;
// each preset is a section "Preset_" + name.  Section names match without
// regard to case in the file, so two names that differ only in case are the
// same preset here too.
//
// GUI thread only (loading applies the values to the playing stream).  The
// list is read from the file on every call; nothing is cached.
#pragma once

#include <string>
#include <vector>

// The longest name kept, in characters.
inline constexpr size_t kPresetNameMaxChars = 127;

// A typed name made fit to be a section name and a value: cut to 127
// characters, spaces and tabs trimmed from both ends, and line breaks,
// other control characters, "=", "[" and "]" replaced by "_".  "" when
// nothing is left.
std::string cleanPresetName(const std::string& typed);

// The names in menu order; empty values are skipped.
std::vector<std::string> listPresets();
// Replaces the name list by `names` (old "Name%d" keys removed).  False when
// the file could not be written.
bool writePresetList(const std::vector<std::string>& names);

// Writes the current state under `name` (cleaned first) and appends the
// name to the list unless it is there already (an existing preset is
// rewritten in place).  False for an empty name or an unwritable file.
bool savePreset(const std::string& name);
// Applies the preset: flags and the reverb algorithm through the DSP chain,
// then every parameter 1..37 through setEffectParameter (clamped, applied to
// the playing stream).  Keys the section lacks keep the current values; a
// value that is not a number ("nan", "abc") gives that parameter's default,
// one out of range is clamped.  False, and nothing changed, when the
// preset has no section or no "Pitch" key: that is logged and said ("Could
// not load preset NAME: its settings are missing."); an empty name is
// refused silently.  The volume is never touched.
bool loadPreset(const std::string& name);
// Removes the preset's section and every list entry naming it.  False when
// the name was not in the list (or the file could not be written).
bool deletePreset(const std::string& name);
