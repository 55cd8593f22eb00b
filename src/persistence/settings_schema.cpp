/*
 * Describes the player's stored settings in one constant table and provides the functions that
 * work on any row of it. A row names its INI section and key, its field in AppSettings, its legal
 * range, its place in the Options dialog and what must be refreshed when it changes. Each access
 * goes through refOf, which turns the row's field into a typed pointer, and then through numberAt
 * and storeNumber, which carry numbers as double. Text from a file goes in through readSetting,
 * which checks no range, so checkSetting has to follow; formatSetting makes the text to write
 * back. changedSettings compares two records and gathers the kinds of refresh needed.
 */
#include "persistence/settings_schema.h"

#include "persistence/ini_file.h"
#include "shell/translate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using S = AppSettings;
using T = SettingType;
using Check = SettingCheck;
using Store = SettingStorage;
using Apply = SettingApply;
using Tab = OptionsTab;
using Control = OptionsControl;

// Kept as a double because limits and values are compared as double; a double holds every 32-bit
// int exactly, so the cast back in storeNumber cannot overflow. It also serves as the maximum of
// rows that need no real upper limit, such as RewindOnPauseMs.
constexpr double kIntMax = std::numeric_limits<int>::max();

// ---- Lists of the Options dialog ----------------------------------------------

constexpr SettingChoice kRememberMinutes[] = {
    {"0", N_("Off")},         {"5", N_("5 minutes")},  {"10", N_("10 minutes")}, {"20", N_("20 minutes")},
    {"30", N_("30 minutes")}, {"45", N_("45 minutes")}, {"60", N_("60 minutes")},
};
// The first string of a choice is in the form the file uses, not the field's. VolumeStep is a
// Percent row, so "5" is what formatSetting gives for a field of 0.05. The ends of the list, 1 and
// 25, match the row's limits of 0.01 and 0.25; a step outside those limits would be clamped away
// by checkSetting.
constexpr SettingChoice kVolumeSteps[] = {
    {"1", "1%"}, {"2", "2%"}, {"5", "5%"}, {"10", "10%"}, {"15", "15%"}, {"20", "20%"}, {"25", "25%"},
};
// Each language is named in its own words, whatever the interface speaks.
constexpr SettingChoice kLanguages[] = {{"en", "English"}, {"fr", "Français"}};

// The numbers are what the file stores, so existing files depend on them. lossyFormat also tests
// for 1 and 2 directly: renumbering or inserting a format means changing it and the row's maximum
// of 3 as well.
constexpr SettingChoice kRecordingFormats[] = {
    {"0", N_("WAV (lossless)")}, {"1", "MP3"}, {"2", "OGG Vorbis"}, {"3", N_("FLAC (lossless)")},
};
// The row accepts 0 to 3 and goes back to the default outside that. A new level needs a higher
// maximum in the row, or checkSetting would throw the choice away.
constexpr SettingChoice kSkipSilenceLevels[] = {
    {"0", N_("Off")}, {"1", N_("Mild")}, {"2", N_("Medium")}, {"3", N_("Strong")}};
// Stored by number, with the row's range of 0 to 2 covering exactly these entries. A 5 in the file
// becomes the default, not "On demand".
constexpr SettingChoice kVerbosities[] = {{"0", N_("Full")}, {"1", N_("Brief")}, {"2", N_("On demand")}};
// The Bitrate row has no range check, so checkSetting leaves a number that is not listed here,
// such as 100 from an edited file, as it is.
constexpr SettingChoice kBitrates[] = {
    {"128", "128 kbps"}, {"160", "160 kbps"}, {"192", "192 kbps"},
    {"224", "224 kbps"}, {"256", "256 kbps"}, {"320", "320 kbps"},
};
// Used as the enabledWhen condition of the Bitrate row, since a bitrate means nothing for WAV (0)
// or FLAC (3). It takes the whole record because the condition rests on a different setting from
// the one it governs.
bool lossyFormat(const AppSettings& s) { return s.recordingFormat == 1 || s.recordingFormat == 2; }

// Stored as 0 or 1. Any other number in the file makes checkSetting restore the default.
constexpr SettingChoice kRateSteps[] = {{"0", "0.01x"}, {"1", N_("Semitone")}};
// The row clamps instead of restoring the default, so a stored 9 becomes 3, the last entry, and -1
// becomes 0, which is off. An entry added at the end changes what too large a number turns into.
constexpr SettingChoice kReverbAlgorithms[] = {
    {"0", N_("Off")},
    {"1", N_("Freeverb (Musical)")},
    {"2", N_("DX8 (DirectX)")},
    {"3", N_("I3DL2 (Environmental)")},
};
// The label is marked for translation while the pattern is not, so the extensions have to be kept
// alike in both by hand. The last pattern is "*" although its label shows "*.*", because a plain
// wildcard also matches names without a dot.
constexpr FileFilter kImpulseResponseFilters[] = {
    {N_("IR Files (*.wav;*.flac;*.ogg;*.mp3)"), "*.wav;*.flac;*.ogg;*.mp3"},
    {N_("WAV Files (*.wav)"), "*.wav"},
    {N_("FLAC Files (*.flac)"), "*.flac"},
    {N_("All Files (*.*)"), "*"},
};

// The values are hours, with 0 for no timed refresh. The row accepts 0 to 168, so a file may hold
// an interval that is not offered here: 3 or 48 passes checkSetting unchanged.
constexpr SettingChoice kRefreshHours[] = {
    {"0", N_("Never")},          {"1", N_("Every hour")},      {"2", N_("Every 2 hours")}, {"4", N_("Every 4 hours")},
    {"6", N_("Every 6 hours")},  {"12", N_("Every 12 hours")}, {"24", N_("Every day")},
};

// The list stops at 2000 but the row clamps at 5000, so an edited file can ask for a larger buffer
// than the dialog offers. The smallest entry equals the row's minimum of 100.
constexpr SettingChoice kBufferSizes[] = {
    {"100", "100 ms"}, {"200", "200 ms"}, {"300", "300 ms"}, {"500", "500 ms"}, {"1000", "1000 ms"}, {"2000", "2000 ms"},
};
// As with the buffer sizes, the row's range of 5 to 500 is wider than the list. A stored 300 is
// kept, while 1 is raised to 5.
constexpr SettingChoice kUpdatePeriods[] = {
    {"5", "5 ms"}, {"10", "10 ms"}, {"20", "20 ms"}, {"50", "50 ms"}, {"100", "100 ms"}, {"200", "200 ms"},
};
// The engines this player has: SoundTouch, Sonic with our speed-up, and
// Rubber Band behind the Signalsmith settings.
constexpr SettingChoice kTempoAlgorithms[] = {
    {"0", N_("SoundTouch - Fast, good for speech")},
    {"1", N_("Speedy (Sonic) - Nonlinear speech speedup")},
    {"2", N_("Rubber Band - High quality time/pitch")},
};

// The row restores the default outside 0 to 3. Clamping would turn a meaningless 9 into
// "Automatic", a mode nobody chose.
constexpr SettingChoice kLoudnessModes[] = {
    {"0", N_("Off")}, {"1", N_("Track (ReplayGain)")}, {"2", N_("Album (ReplayGain)")}, {"3", N_("Automatic")},
};
// These are suggestions, not the full set: the row's control is an editable choice with entry
// limits of 8 and 128. A typed 48 is therefore accepted by acceptsEntry and kept by checkSetting.
constexpr SettingChoice kFilterLengths[] = {{"8", "8"}, {"16", "16"}, {"32", "32"}, {"64", "64"}, {"128", "128"}};
// The row clamps to 0 to 2, so a stored 5 becomes 2, the last entry.
constexpr SettingChoice kInterpolations[] = {{"0", N_("Linear")}, {"1", N_("Cubic")}, {"2", N_("Shannon")}};
// Only 0 and 1 exist, and the row clamps to them: any larger number in the file becomes 1.
constexpr SettingChoice kStretchPresets[] = {{"0", N_("Default (higher quality)")}, {"1", N_("Cheaper (lower CPU)")}};
// Each filter pairs a label marked for translation with the pattern list that does the matching;
// an extension added to one must be added to the other.
constexpr FileFilter kSoundFontFilters[] = {
    {N_("SoundFont Files (*.sf2;*.sf3;*.sfz)"), "*.sf2;*.sf3;*.sfz"},
    {N_("All Files (*.*)"), "*"},
};

// ---- The rows ----------------------------------------------------------------------

constexpr SettingRow kRows[] = {
    // [Playback]
    {.section = "Playback", .key = "DeviceName", .type = T::Text, .field = &S::deviceName, .maxChars = 255,
     .apply = Apply::OutputDevice, .tab = Tab::Playback, .position = 0, .controlId = 502,
     .label = N_("&Output device:"), .control = Control::Device},
    {.section = "Playback", .key = "RewindOnPauseMs", .type = T::Int, .field = &S::rewindOnPauseMs,
     .check = Check::Clamp, .minimum = 0, .maximum = kIntMax, .tab = Tab::Playback, .position = 13,
     .controlId = 902, .label = N_("Re&wind on pause (ms):"), .control = Control::Number},
    {.section = "Playback", .key = "AllowAmplify", .type = T::Bool, .field = &S::allowAmplify,
     .apply = Apply::Volume, .tab = Tab::Playback, .position = 1, .controlId = 503,
     .label = N_("&Allow volume above 100%"), .control = Control::Check},
    {.section = "Playback", .key = "RememberState", .type = T::Bool, .field = &S::rememberState,
     .tab = Tab::Playback, .position = 2, .controlId = 504, .label = N_("&Remember playback state on exit"),
     .control = Control::Check},
    {.section = "Playback", .key = "RememberPosMinutes", .type = T::Int, .field = &S::rememberPosMinutes,
     .tab = Tab::Playback, .position = 3, .controlId = 505, .label = N_("Remember p&osition if longer than:"),
     .control = Control::Choice, .choices = kRememberMinutes},
    {.section = "Playback", .key = "BringToFront", .type = T::Bool, .field = &S::bringToFront,
     .tab = Tab::Playback, .position = 4, .controlId = 531,
     .label = N_("&Bring window to front when opening files"), .control = Control::Check},
    {.section = "Playback", .key = "MinimizeToTray", .type = T::Bool, .field = &S::minimizeToTray,
     .tab = Tab::Playback, .position = 6, .controlId = 539, .label = N_("&Minimize to system tray"),
     .control = Control::Check},
    {.section = "Playback", .key = "LoadFolder", .type = T::Bool, .field = &S::loadFolder,
     .tab = Tab::Playback, .position = 5, .controlId = 532,
     .label = N_("&Load all files in folder when opening single file"), .control = Control::Check},
    {.section = "Playback", .key = "RegisterFileTypes", .type = T::Bool, .field = &S::registerFileTypes,
     .apply = Apply::FileTypes, .tab = Tab::Playback, .position = 12, .controlId = 548,
     .label = N_("Register all supported &file types"), .control = Control::Check},
    {.section = "Playback", .key = "VolumeStep", .type = T::Percent, .field = &S::volumeStep,
     .check = Check::Clamp, .minimum = 0.01, .maximum = 0.25, .tab = Tab::Playback, .position = 14,
     .controlId = 506, .label = N_("Volu&me step:"), .control = Control::Choice, .choices = kVolumeSteps},
    {.section = "Playback", .key = "ShowTitleInWindow", .type = T::Bool, .field = &S::showTitleInWindow,
     .apply = Apply::WindowTitle, .tab = Tab::Playback, .position = 7, .controlId = 507,
     .label = N_("Show &track name in window title"), .control = Control::Check},
    {.section = "Playback", .key = "Volume", .type = T::Percent, .field = &S::volume, .check = Check::Clamp,
     .minimum = 0, .maximum = 4, .apply = Apply::Volume},
    {.section = "Playback", .key = "Pitch", .type = T::Decimal, .field = &S::pitch, .check = Check::Clamp,
     .minimum = -12, .maximum = 12, .decimals = 1, .apply = Apply::StreamValues},
    {.section = "Playback", .key = "Tempo", .type = T::Decimal, .field = &S::tempo, .check = Check::Clamp,
     .minimum = -75, .maximum = 200, .decimals = 1, .apply = Apply::StreamValues},
    {.section = "Playback", .key = "Rate", .type = T::Decimal, .field = &S::rate, .check = Check::Clamp,
     .minimum = 0.25, .maximum = 4, .decimals = 2, .apply = Apply::StreamValues},
    {.section = "Playback", .key = "Shuffle", .type = T::Bool, .field = &S::shuffle},
    {.section = "Playback", .key = "AutoAdvance", .type = T::Bool, .field = &S::autoAdvance,
     .tab = Tab::Playback, .position = 8, .controlId = 901, .label = N_("Auto-ad&vance to next playlist item"),
     .control = Control::Check},
    {.section = "Playback", .key = "RepeatMode", .type = T::Int, .field = &S::repeatMode,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 2},
    {.section = "Playback", .key = "PlaylistFollow", .type = T::Bool, .field = &S::playlistFollow,
     .tab = Tab::Playback, .position = 9, .controlId = 904, .label = N_("&Follow playback in playlist dialog"),
     .control = Control::Check},
    {.section = "Playback", .key = "CheckForUpdates", .type = T::Bool, .field = &S::checkForUpdates,
     .tab = Tab::Playback, .position = 10, .controlId = 998, .label = N_("Check for &updates on startup"),
     .control = Control::Check},
    {.section = "Playback", .key = "AllowMultipleInstances", .type = T::Bool,
     .field = &S::allowMultipleInstances, .tab = Tab::Playback, .position = 11, .controlId = 999,
     .label = N_("Allow &multiple instances"), .control = Control::Check},

    // [Advanced]
    {.section = "Advanced", .key = "BufferSize", .type = T::Int, .field = &S::bufferSize, .check = Check::Clamp,
     .minimum = 100, .maximum = 5000, .apply = Apply::AudioBuffers, .tab = Tab::Advanced, .position = 0,
     .controlId = 570, .label = N_("&Buffer size:"), .control = Control::Choice, .choices = kBufferSizes},
    {.section = "Advanced", .key = "UpdatePeriod", .type = T::Int, .field = &S::updatePeriod,
     .check = Check::Clamp, .minimum = 5, .maximum = 500, .apply = Apply::AudioBuffers, .tab = Tab::Advanced,
     .position = 1, .controlId = 571, .label = N_("&Update period:"), .control = Control::Choice,
     .choices = kUpdatePeriods},
    {.section = "Advanced", .key = "TempoAlgorithm", .type = T::Int, .field = &S::tempoAlgorithm,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 2, .apply = Apply::NextFileLoad,
     .tab = Tab::Advanced, .position = 2, .controlId = 572,
     .label = N_("Tempo/pitch &algorithm (changes apply on next file load):"), .control = Control::Choice,
     .choices = kTempoAlgorithms},
    {.section = "Advanced", .key = "LegacyVolume", .type = T::Bool, .field = &S::legacyVolume,
     .apply = Apply::Volume, .tab = Tab::Advanced, .position = 6, .controlId = 576,
     .label = N_("&Legacy volume (faster, but affects recordings)"), .control = Control::Check},
    {.section = "Advanced", .key = "DisableBatchDelay", .type = T::Bool, .field = &S::disableBatchDelay,
     .tab = Tab::Advanced, .position = 7, .controlId = 577,
     .label = N_("Disable &batch delay (only catches one file at a time)"), .control = Control::Check},
    {.section = "Advanced", .key = "EQBassFreq", .type = T::Decimal, .field = &S::eqBassFreq, .decimals = 1,
     .apply = Apply::EffectsChain, .tab = Tab::Advanced, .position = 3, .controlId = 573,
     .label = N_("Bass (20-500):"), .control = Control::Number, .entryMinimum = 20, .entryMaximum = 500},
    {.section = "Advanced", .key = "EQMidFreq", .type = T::Decimal, .field = &S::eqMidFreq, .decimals = 1,
     .apply = Apply::EffectsChain, .tab = Tab::Advanced, .position = 4, .controlId = 574,
     .label = N_("Mid (200-5k):"), .control = Control::Number, .entryMinimum = 200, .entryMaximum = 5000},
    {.section = "Advanced", .key = "EQTrebleFreq", .type = T::Decimal, .field = &S::eqTrebleFreq, .decimals = 1,
     .apply = Apply::EffectsChain, .tab = Tab::Advanced, .position = 5, .controlId = 575,
     .label = N_("Treble (2k-20k):"), .control = Control::Number, .entryMinimum = 2000, .entryMaximum = 20000},

    // [SoundTouch]: read each time a SoundTouch stream is made.
    {.section = "SoundTouch", .key = "AntiAliasFilter", .type = T::Bool, .field = &S::stAntiAliasFilter,
     .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch, .position = 0, .controlId = 580,
     .label = N_("&Anti-alias filter"), .control = Control::Check},
    {.section = "SoundTouch", .key = "AAFilterLength", .type = T::Int, .field = &S::stAaFilterLength,
     .check = Check::Clamp, .minimum = 8, .maximum = 128, .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch,
     .position = 1, .controlId = 581, .label = N_("AA filter &length:"), .control = Control::EditableChoice,
     .choices = kFilterLengths, .entryMinimum = 8, .entryMaximum = 128},
    {.section = "SoundTouch", .key = "QuickAlgorithm", .type = T::Bool, .field = &S::stQuickAlgorithm,
     .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch, .position = 2, .controlId = 582,
     .label = N_("&Quick algorithm (lower quality, less CPU)"), .control = Control::Check},
    {.section = "SoundTouch", .key = "SequenceMs", .type = T::Int, .field = &S::stSequenceMs,
     .check = Check::Clamp, .minimum = 0, .maximum = 200, .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch,
     .position = 5, .controlId = 583, .label = N_("&Sequence (ms):"), .control = Control::Number,
     .entryMinimum = 0, .entryMaximum = 200},
    {.section = "SoundTouch", .key = "SeekWindowMs", .type = T::Int, .field = &S::stSeekWindowMs,
     .check = Check::Clamp, .minimum = 0, .maximum = 100, .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch,
     .position = 6, .controlId = 584, .label = N_("See&k window:"), .control = Control::Number,
     .entryMinimum = 0, .entryMaximum = 100},
    {.section = "SoundTouch", .key = "OverlapMs", .type = T::Int, .field = &S::stOverlapMs,
     .check = Check::Clamp, .minimum = 0, .maximum = 50, .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch,
     .position = 7, .controlId = 585, .label = N_("&Overlap:"), .control = Control::Number, .entryMinimum = 0,
     .entryMaximum = 50},
    {.section = "SoundTouch", .key = "PreventClick", .type = T::Bool, .field = &S::stPreventClick,
     .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch, .position = 3, .controlId = 586,
     .label = N_("&Prevent click (reduces artifacts)"), .control = Control::Check},
    {.section = "SoundTouch", .key = "Algorithm", .type = T::Int, .field = &S::stAlgorithm, .check = Check::Clamp,
     .minimum = 0, .maximum = 2, .apply = Apply::NextFileLoad, .tab = Tab::SoundTouch, .position = 4,
     .controlId = 587, .label = N_("&Interpolation:"), .control = Control::Choice, .choices = kInterpolations},

    // [Speedy], [Signalsmith]: read each time their engine attaches.
    {.section = "Speedy", .key = "NonlinearSpeedup", .type = T::Bool, .field = &S::speedyNonlinear,
     .apply = Apply::NextFileLoad, .tab = Tab::Speedy, .position = 0, .controlId = 610,
     .label = N_("&Enable nonlinear speedup (recommended for speech)"), .control = Control::Check},
    {.section = "Signalsmith", .key = "Preset", .type = T::Int, .field = &S::ssPreset, .check = Check::Clamp,
     .minimum = 0, .maximum = 1, .apply = Apply::NextFileLoad, .tab = Tab::Signalsmith, .position = 0,
     .controlId = 615, .label = N_("&Quality preset:"), .control = Control::Choice, .choices = kStretchPresets},
    {.section = "Signalsmith", .key = "TonalityLimit", .type = T::Int, .field = &S::ssTonalityLimit,
     .check = Check::Clamp, .minimum = 0, .maximum = 20000, .apply = Apply::NextFileLoad,
     .tab = Tab::Signalsmith, .position = 1, .controlId = 616, .label = N_("&Tonality limit (Hz, 0 = auto):"),
     .control = Control::Number, .entryMinimum = 0, .entryMaximum = 20000},

    // [Effects]
    {.section = "Effects", .key = "ReverbAlgorithm", .type = T::Int, .field = &S::reverbAlgorithm,
     .check = Check::Clamp, .minimum = 0, .maximum = 3, .apply = Apply::EffectsChain, .tab = Tab::Effects,
     .position = 5, .controlId = 560, .label = N_("Re&verb:"), .control = Control::Choice,
     .choices = kReverbAlgorithms},
    // Which stream effects the effect keys cycle through; read as they move.
    {.section = "Effects", .key = "Volume", .type = T::Bool, .field = &S::effectVolume, .tab = Tab::Effects,
     .position = 0, .controlId = 550, .label = N_("&Volume (0-400%)"), .control = Control::Check},
    {.section = "Effects", .key = "Pitch", .type = T::Bool, .field = &S::effectPitch, .tab = Tab::Effects,
     .position = 1, .controlId = 551, .label = N_("&Pitch (-12 to +12 semitones)"), .control = Control::Check},
    {.section = "Effects", .key = "Tempo", .type = T::Bool, .field = &S::effectTempo, .tab = Tab::Effects,
     .position = 2, .controlId = 552, .label = N_("&Tempo (-50% to +100%)"), .control = Control::Check},
    {.section = "Effects", .key = "Rate", .type = T::Bool, .field = &S::effectRate, .tab = Tab::Effects,
     .position = 3, .controlId = 553, .label = N_("Playback &Rate (0.5x - 2x)"), .control = Control::Check},
    {.section = "Effects", .key = "CurrentEffect", .type = T::Int, .field = &S::currentEffect},
    {.section = "Effects", .key = "RateStepMode", .type = T::Int, .field = &S::rateStepMode,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 1, .tab = Tab::Effects, .position = 4,
     .controlId = 554, .label = N_("Step:"), .control = Control::Choice, .choices = kRateSteps},

    // [MIDI]
    {.section = "MIDI", .key = "SoundFont", .type = T::Text, .field = &S::soundFont, .apply = Apply::MidiFont,
     .tab = Tab::Midi, .position = 0, .controlId = 620, .label = N_("&SoundFont (.sf2/.sf3):"),
     .control = Control::File, .browseId = 621, .browseTitle = N_("Select SoundFont file"),
     .filters = kSoundFontFilters},
    {.section = "MIDI", .key = "MaxVoices", .type = T::Int, .field = &S::midiMaxVoices, .check = Check::Clamp,
     .minimum = 1, .maximum = 1000, .apply = Apply::MidiFont, .tab = Tab::Midi, .position = 1, .controlId = 622,
     .label = N_("Ma&x voices (polyphony):"), .control = Control::Number, .entryMinimum = 1,
     .entryMaximum = 1000},
    {.section = "MIDI", .key = "SincInterp", .type = T::Bool, .field = &S::midiSincInterp,
     .apply = Apply::NextFileLoad, .tab = Tab::Midi, .position = 2, .controlId = 623,
     .label = N_("Sinc &interpolation (higher quality)"), .control = Control::Check},

    // [YouTube]
    {.section = "YouTube", .key = "YtdlpPath", .type = T::Text, .field = &S::ytdlpPath,
     .storage = Store::WrittenOnly},
    {.section = "YouTube", .key = "VideoMode", .type = T::Bool, .field = &S::youtubeVideoMode},
    {.section = "YouTube", .key = "YtdlpVersion", .type = T::Text, .field = &S::ytdlpVersion, .maxChars = 63},
    {.section = "YouTube", .key = "ApiKey", .type = T::Text, .field = &S::youtubeApiKey, .maxChars = 511,
     .storage = Store::Keyring, .tab = Tab::YouTube, .position = 0, .controlId = 762,
     .label = N_("YouTube &API key:"), .control = Control::Secret},

    // [Downloads]
    {.section = "Downloads", .key = "Path", .type = T::Text, .field = &S::downloadPath, .tab = Tab::Downloads,
     .position = 0, .controlId = 980, .label = N_("Download &folder:"), .control = Control::Folder,
     .browseId = 981, .browseTitle = N_("Select downloads folder")},
    {.section = "Downloads", .key = "OrganizeByFeed", .type = T::Bool, .field = &S::organizeByFeed,
     .tab = Tab::Downloads, .position = 1, .controlId = 982, .label = N_("&Organize downloads by feed"),
     .control = Control::Check},

    // [Podcasts]: read at start-up and by the refresh timer.
    {.section = "Podcasts", .key = "RefreshOnStart", .type = T::Bool, .field = &S::podcastRefreshOnStart,
     .tab = Tab::Downloads, .position = 2, .controlId = 983, .label = N_("&Refresh all podcasts at start-up"),
     .control = Control::Check},
    {.section = "Podcasts", .key = "RefreshHours", .type = T::Int, .field = &S::podcastRefreshHours,
     .check = Check::Clamp, .minimum = 0, .maximum = 168, .tab = Tab::Downloads, .position = 3, .controlId = 984,
     .label = N_("Refresh podcasts &while running:"), .control = Control::Choice, .choices = kRefreshHours},

    // [Recording]: read when a recording starts.
    {.section = "Recording", .key = "Path", .type = T::Text, .field = &S::recordingPath, .tab = Tab::Recording,
     .position = 0, .controlId = 830, .label = N_("&Output folder:"), .control = Control::Folder,
     .browseId = 831, .browseTitle = N_("Select recording output folder")},
    {.section = "Recording", .key = "Template", .type = T::Text, .field = &S::recordingTemplate, .maxChars = 511,
     .tab = Tab::Recording, .position = 1, .controlId = 832, .label = N_("Filename &template:"),
     .control = Control::Text},
    {.section = "Recording", .key = "Format", .type = T::Int, .field = &S::recordingFormat, .check = Check::Clamp,
     .minimum = 0, .maximum = 3, .tab = Tab::Recording, .position = 2, .controlId = 833,
     .label = N_("&Format:"), .control = Control::Choice, .choices = kRecordingFormats},
    {.section = "Recording", .key = "Bitrate", .type = T::Int, .field = &S::recordingBitrate,
     .tab = Tab::Recording, .position = 3, .controlId = 834, .label = N_("&Bitrate:"),
     .control = Control::Choice, .choices = kBitrates, .enabledWhen = lossyFormat},

    // [Speech]: read each time something would be said.
    {.section = "Speech", .key = "TrackChange", .type = T::Bool, .field = &S::speakTrackChange,
     .tab = Tab::Speech, .position = 0, .controlId = 840, .label = N_("&Announce track changes"),
     .control = Control::Check},
    {.section = "Speech", .key = "Volume", .type = T::Bool, .field = &S::speakVolume, .tab = Tab::Speech,
     .position = 1, .controlId = 841, .label = N_("Speak &volume when adjusted"), .control = Control::Check},
    {.section = "Speech", .key = "Effect", .type = T::Bool, .field = &S::speakEffect, .tab = Tab::Speech,
     .position = 2, .controlId = 842, .label = N_("Speak &effect value when adjusted"),
     .control = Control::Check},
    {.section = "Speech", .key = "Verbosity", .type = T::Int, .field = &S::speechVerbosity,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 2, .tab = Tab::Speech, .position = 3,
     .controlId = 843, .label = N_("Ve&rbosity:"), .control = Control::Choice, .choices = kVerbosities},
    {.section = "Speech", .key = "StreamTitle", .type = T::Bool, .field = &S::speakStreamTitle,
     .tab = Tab::Speech, .position = 4, .controlId = 844, .label = N_("Announce &stream titles"),
     .control = Control::Check},
    {.section = "Speech", .key = "Seek", .type = T::Bool, .field = &S::speakSeek, .tab = Tab::Speech,
     .position = 5, .controlId = 845, .label = N_("Speak where a see&k lands"), .control = Control::Check},
    {.section = "Speech", .key = "Download", .type = T::Bool, .field = &S::speakDownload, .tab = Tab::Speech,
     .position = 6, .controlId = 846, .label = N_("Announce finished &downloads"), .control = Control::Check},

    // [Movement]: the seek amounts the seek-size keys cycle through.
    {.section = "Movement", .key = "Seek1s", .type = T::Bool, .field = SeekAmountFlag{0}, .tab = Tab::Movement,
     .position = 0, .controlId = 510, .label = N_("&1 second"), .control = Control::Check},
    {.section = "Movement", .key = "Seek5s", .type = T::Bool, .field = SeekAmountFlag{1}, .tab = Tab::Movement,
     .position = 1, .controlId = 511, .label = N_("&5 seconds"), .control = Control::Check},
    {.section = "Movement", .key = "Seek10s", .type = T::Bool, .field = SeekAmountFlag{2}, .tab = Tab::Movement,
     .position = 2, .controlId = 512, .label = N_("10 &seconds"), .control = Control::Check},
    {.section = "Movement", .key = "Seek30s", .type = T::Bool, .field = SeekAmountFlag{3}, .tab = Tab::Movement,
     .position = 3, .controlId = 513, .label = N_("&30 seconds"), .control = Control::Check},
    {.section = "Movement", .key = "Seek1m", .type = T::Bool, .field = SeekAmountFlag{4}, .tab = Tab::Movement,
     .position = 4, .controlId = 514, .label = N_("1 &minute"), .control = Control::Check},
    {.section = "Movement", .key = "Seek5m", .type = T::Bool, .field = SeekAmountFlag{5}, .tab = Tab::Movement,
     .position = 5, .controlId = 515, .label = N_("5 m&inutes"), .control = Control::Check},
    {.section = "Movement", .key = "Seek10m", .type = T::Bool, .field = SeekAmountFlag{6}, .tab = Tab::Movement,
     .position = 6, .controlId = 516, .label = N_("10 min&utes"), .control = Control::Check},
    {.section = "Movement", .key = "Seek30m", .type = T::Bool, .field = SeekAmountFlag{7}, .tab = Tab::Movement,
     .position = 7, .controlId = 545, .label = N_("3&0 minutes"), .control = Control::Check},
    {.section = "Movement", .key = "Seek1h", .type = T::Bool, .field = SeekAmountFlag{8}, .tab = Tab::Movement,
     .position = 8, .controlId = 546, .label = N_("1 &hour"), .control = Control::Check},
    {.section = "Movement", .key = "Seek1t", .type = T::Bool, .field = SeekAmountFlag{9}, .tab = Tab::Movement,
     .position = 9, .controlId = 517, .label = N_("1 &track"), .control = Control::Check},
    {.section = "Movement", .key = "Seek5t", .type = T::Bool, .field = SeekAmountFlag{10}, .tab = Tab::Movement,
     .position = 10, .controlId = 518, .label = N_("5 t&racks"), .control = Control::Check},
    {.section = "Movement", .key = "Seek10t", .type = T::Bool, .field = SeekAmountFlag{11}, .tab = Tab::Movement,
     .position = 11, .controlId = 519, .label = N_("10 trac&ks"), .control = Control::Check},
    {.section = "Movement", .key = "ChapterSeek", .type = T::Bool, .field = &S::chapterSeek, .tab = Tab::Movement,
     .position = 12, .controlId = 900, .label = N_("&Chapters"), .control = Control::Check},
    {.section = "Movement", .key = "CurrentSeek", .type = T::Int, .field = &S::currentSeek},

    // [Video]: read when a video opens.
    {.section = "Video", .key = "HardwareDecoding", .type = T::Bool, .field = &S::hardwareDecoding,
     .apply = Apply::NextFileLoad},
    {.section = "Video", .key = "VideoOutput", .type = T::Text, .field = &S::videoOutput, .maxChars = 63,
     .apply = Apply::NextFileLoad},

    // [SleepTimer]: read each time the timer ticks.
    {.section = "SleepTimer", .key = "Warning", .type = T::Int, .field = &S::sleepWarningSeconds,
     .check = Check::Clamp, .minimum = 0, .maximum = 600},
    {.section = "SleepTimer", .key = "Fade", .type = T::Int, .field = &S::sleepFadeSeconds, .check = Check::Clamp,
     .minimum = 0, .maximum = 300},

    // [Loudness]: handed to the levelling stage when changed.
    {.section = "Loudness", .key = "Mode", .type = T::Int, .field = &S::loudnessMode,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 3, .apply = Apply::EffectsChain,
     .label = N_("&Loudness levelling:"), .control = Control::Choice, .choices = kLoudnessModes},
    {.section = "Loudness", .key = "PreAmp", .type = T::Decimal, .field = &S::loudnessPreAmp, .check = Check::Clamp,
     .minimum = -15, .maximum = 15, .decimals = 1, .apply = Apply::EffectsChain,
     .label = N_("ReplayGain &pre-amp (dB, -15 to 15):"), .control = Control::Number, .entryMinimum = -15,
     .entryMaximum = 15},
    {.section = "Loudness", .key = "Target", .type = T::Decimal, .field = &S::loudnessTarget, .check = Check::Clamp,
     .minimum = -30, .maximum = -10, .decimals = 1, .apply = Apply::EffectsChain,
     .label = N_("Levelling &target (LUFS, -30 to -10):"), .control = Control::Number, .entryMinimum = -30,
     .entryMaximum = -10},
    {.section = "Loudness", .key = "PreventClipping", .type = T::Bool, .field = &S::loudnessPreventClipping,
     .apply = Apply::EffectsChain, .label = N_("Prevent &clipping"), .control = Control::Check},
    // [SkipSilence]: the level is applied to the playing stream when set.
    {.section = "SkipSilence", .key = "Level", .type = T::Int, .field = &S::skipSilenceLevel,
     .check = Check::DefaultOutside, .minimum = 0, .maximum = 3, .apply = Apply::StreamValues,
     .label = N_("Skip s&ilence:"),
     .control = Control::Choice, .choices = kSkipSilenceLevels},
    {.section = "SkipSilence", .key = "SavedSeconds", .type = T::Decimal, .field = &S::skipSilenceSavedSeconds,
     .check = Check::Clamp, .minimum = 0, .maximum = 1e12, .decimals = 1},

    // [General]
    {.section = "General", .key = "Language", .type = T::Text, .field = &S::language, .maxChars = 7,
     .storage = Store::LanguageCode, .apply = Apply::Language, .tab = Tab::Playback, .position = 15,
     .controlId = 1310, .label = N_("Lan&guage:"), .control = Control::Choice, .choices = kLanguages},

    // [DSPEffects]: read when the window is created, with the effect values.
    {.section = "DSPEffects", .key = "Reverb", .type = T::Bool, .field = DspEffectFlag{DspReverb},
     .storage = Store::EffectState, .apply = Apply::EffectsChain},
    {.section = "DSPEffects", .key = "Echo", .type = T::Bool, .field = DspEffectFlag{DspEcho},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 6,
     .controlId = 561, .label = N_("&Echo"), .control = Control::Check},
    {.section = "DSPEffects", .key = "EQ", .type = T::Bool, .field = DspEffectFlag{DspEq},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 7,
     .controlId = 562, .label = N_("E&Q (Bass/Mid/Treble)"), .control = Control::Check},
    {.section = "DSPEffects", .key = "Compressor", .type = T::Bool, .field = DspEffectFlag{DspCompressor},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 8,
     .controlId = 563, .label = N_("&Compressor"), .control = Control::Check},
    {.section = "DSPEffects", .key = "StereoWidth", .type = T::Bool, .field = DspEffectFlag{DspStereoWidth},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 9,
     .controlId = 564, .label = N_("&Stereo Width (0-200%)"), .control = Control::Check},
    {.section = "DSPEffects", .key = "CenterCancel", .type = T::Bool, .field = DspEffectFlag{DspCenterCancel},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 10,
     .controlId = 565, .label = N_("Ce&nter Cancel (-100 to +100%)"), .control = Control::Check},
    {.section = "DSPEffects", .key = "Convolution", .type = T::Bool, .field = DspEffectFlag{DspConvolution},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 11,
     .controlId = 920, .label = N_("Co&nvolution Reverb"), .control = Control::Check},
    {.section = "DSPEffects", .key = "SpatialAudio", .type = T::Bool, .field = DspEffectFlag{DspSpatialAudio},
     .storage = Store::EffectState, .apply = Apply::EffectsChain, .tab = Tab::Effects, .position = 13,
     .controlId = 566, .label = N_("&3D Audio (HRTF/Binaural)"), .control = Control::Check},
    {.section = "DSPEffects", .key = "ConvolutionIR", .type = T::Text, .field = &S::convolutionIR,
     .storage = Store::EffectState, .apply = Apply::ImpulseResponse, .tab = Tab::Effects, .position = 12,
     .controlId = 921, .label = N_("IR File:"), .control = Control::File, .browseId = 922,
     .browseTitle = N_("Select Impulse Response file"), .filters = kImpulseResponseFilters, .actsAtOnce = true},
};

// Indexed by the numeric value of OptionsTab, so the order here must be the order of that enum.
// The array's size is fixed by kOptionsTabCount: a name too many does not compile, but a name too
// few leaves a null pointer at the end, which optionsTabName would hand out. "Global Hotkeys" has
// a name here but no row in kRows.
constexpr const char* kTabNames[kOptionsTabCount] = {
    N_("Playback"),    N_("Recording"), N_("Downloads"),  N_("Speech"),     N_("Movement"),
    N_("Global Hotkeys"), N_("Effects"), N_("Advanced"),  N_("YouTube"),    N_("SoundTouch"),
    N_("Speedy"),      N_("Signalsmith"), N_("MIDI"),
};

// The default of each setting is whatever a freshly made AppSettings holds; the table repeats none
// of them. The object is built on the first call and then shared, so references to it stay valid
// and its use does not depend on the order in which static objects are initialized.
const AppSettings& defaults() {
    static const AppSettings d;
    return d;
}

// ---- Field access -------------------------------------------------------------------

using FieldRef = std::variant<bool*, int*, float*, double*, std::string*>;

// Joins several lambdas into one callable for std::visit by inheriting from them and bringing
// their call operators into one overload set. Ordinary overload resolution then applies: for an
// equally good match a lambda with a concrete parameter beats one with auto, which is why the
// bool* and std::string* cases below win over the general auto* case.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} work out its base classes from the lambdas it is given, whose types have no
// names that could be written here.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Finds the row's field in `s`. Most rows hold a pointer to member; the two flag types hold an
// index into an array instead, so Seek30s with SeekAmountFlag{3} gives &s.seekEnabled[3]. The
// index is not checked, so a row must stay within its array. The result points into `s`, must not
// outlive it, and has the field's own type as its variant alternative, which later code uses to
// tell text, bool and float apart.
FieldRef refOf(const SettingRow& row, AppSettings& s) {
    return std::visit(Overloaded{
                          [&](SeekAmountFlag f) -> FieldRef { return &s.seekEnabled[size_t(f.index)]; },
                          [&](DspEffectFlag f) -> FieldRef { return &s.dspEnabled[size_t(f.index)]; },
                          [&](auto member) -> FieldRef { return &(s.*member); },
                      },
                      row.field);
}
// Reading only: the record is not changed through the result.
FieldRef refOf(const SettingRow& row, const AppSettings& s) { return refOf(row, const_cast<AppSettings&>(s)); }

// Widens the field to double, which loses nothing for bool, int or float. A text field gives NaN,
// and NaN does not even equal itself, so callers that may meet text have to test for it first, as
// formatSetting and sameSetting do.
double numberAt(const FieldRef& ref) {
    return std::visit(Overloaded{
                          [](bool* p) { return *p ? 1.0 : 0.0; },
                          [](std::string*) { return std::numeric_limits<double>::quiet_NaN(); },
                          [](auto* p) { return double(*p); },
                      },
                      ref);
}

// The counterpart of numberAt: converts the double to the field's own type. It applies the limits
// of that type only, not those of the row, and silently does nothing for a text field. For a bool,
// anything but 0 is true, so 2 and -1 both switch it on.
void storeNumber(const FieldRef& ref, double v) {
    std::visit(Overloaded{
                   [&](bool* p) { *p = v != 0; },
                   [&](int* p) {
                       // Converting NaN or a number beyond the int range to int is undefined
                       // behaviour, so NaN leaves the field as it was and the rest is clamped
                       // before the cast. Rounding comes first and goes to the nearest whole
                       // number, halves away from zero: 2.5 is stored as 3, -2.5 as -3, and
                       // infinity ends as the largest int.
                       if (std::isnan(v)) return;
                       *p = int(std::clamp(std::round(v), double(std::numeric_limits<int>::min()), kIntMax));
                   },
                   // A finite value beyond the float range is out of range,
                   // not unparsable: it clamps like any other.
                   [&](float* p) {
                       // A finite double too large for a float must not be cast directly, as that
                       // is undefined. 1e300 becomes the largest float here, and checkSetting can
                       // then bring it down to a row's maximum, say 12. Infinity and NaN pass
                       // through unchanged, so that checkSetting can still recognize them and put
                       // the default back.
                       constexpr double kMax = std::numeric_limits<float>::max();
                       *p = std::isfinite(v) ? float(std::clamp(v, -kMax, kMax)) : float(v);
                   },
                   [&](double* p) { *p = v; },
                   [&](std::string*) {},
               },
               ref);
}

// Tells which rows checkSetting must test for infinity and NaN. It goes by the row's declared
// type, not by the type of the field behind it.
bool isDecimal(const SettingRow& row) { return row.type == T::Decimal || row.type == T::Percent; }

}  // namespace

// Returns the table's own string, so it stays valid for the whole run and is not translated here.
const char* optionsTabName(OptionsTab tab) {
    const int i = int(tab);
    // Both ends are tested because an enum can hold a value that has no entry in the table. Such a
    // value gives an empty string instead of reading outside the array.
    return i >= 0 && i < kOptionsTabCount ? kTabNames[i] : "";
}

// The span views the constant table itself, with no copy. Row addresses are therefore fixed for
// the whole run, and pointers from findSetting and optionsTabRows may be kept and compared.
std::span<const SettingRow> settingsSchema() { return kRows; }

// Looks through the table from the start and returns the first match. Both names are needed
// because keys repeat between sections: "Volume" is found in Playback, Effects and Speech. Case is
// ignored in the same way as when an INI file is read, so "playback" and "VOLUME" find the
// Playback row.
const SettingRow* findSetting(std::string_view section, std::string_view key) {
    for (const SettingRow& row : kRows)
        if (sameTextIgnoringCase(row.section, section) && sameTextIgnoringCase(row.key, key)) return &row;
    // An unknown name is an ordinary result, so callers have to test for null before using the
    // row.
    return nullptr;
}

// Collects the rows of one page in the order they are shown, which differs from the table's order
// by section. One page may draw on several sections: the Playback tab ends with Language from
// [General] at position 15.
std::vector<const SettingRow*> optionsTabRows(OptionsTab tab) {
    std::vector<const SettingRow*> rows;
    // None marks rows that are on no page. Without this return, the loop below would gather them
    // as if they formed one.
    if (tab == Tab::None) return rows;
    for (const SettingRow& row : kRows)
        if (row.tab == tab) rows.push_back(&row);
    // The table lists DeviceName (0), RewindOnPauseMs (13) and AllowAmplify (1) in that order;
    // sorting puts AllowAmplify second. The sort is stable, so two rows given the same position
    // would keep their table order and the page would not vary between builds.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SettingRow* a, const SettingRow* b) { return a->position < b->position; });
    return rows;
}

// Makes the text that goes into the file, in the form readSetting takes back. The unit can differ
// from the field's: a Percent field of 0.5 is written as "50". Precision can be lost on the way,
// since a Percent is written in whole percents and a Decimal with the row's number of decimals, so
// 0.333 as a Percent returns as 0.33.
std::string formatSetting(const SettingRow& row, const AppSettings& s) {
    const FieldRef ref = refOf(row, s);
    // Text has to leave here. numberAt would give NaN for it, and the conversion to int at the end
    // is undefined for NaN.
    if (auto* text = std::get_if<std::string*>(&ref)) return **text;
    const double v = numberAt(ref);
    switch (row.type) {
        // Writes only "0" or "1", though readSetting takes any non-zero number as true.
        case T::Bool: return v != 0 ? "1" : "0";
        // Rounding is needed because many hundredths have no exact binary form: 0.29 times 100
        // comes out just below 29, and cutting it off would write "28". Each load and save could
        // then lower the value a little further.
        case T::Percent: return std::to_string(std::lround(v * 100));
        // Goes through formatIniDecimal so that the decimal point is "." in every locale; a comma
        // written here would make parseIniNumber stop before the fraction.
        case T::Decimal: return formatIniDecimal(v, row.decimals);
        case T::Int:
        case T::Text: break;
    }
    // Only Int rows get this far with a meaningful value. Each int passes through double
    // unchanged, so the cast restores exactly what the field held.
    return std::to_string(int(v));
}

// Uses the same formatting as a stored value, so the result can be compared with text from the
// file. A VolumeStep default of 0.05, for example, would give "5", not "0.05".
std::string settingDefaultText(const SettingRow& row) { return formatSetting(row, defaults()); }

// Parses one value from the file into the row's field. What cannot be parsed gives the default,
// not the value the field had before the call. The row's range is not applied here: a BufferSize
// of "50" is stored as 50 until checkSetting raises it to 100.
void readSetting(const SettingRow& row, std::string_view text, AppSettings& s) {
    const FieldRef ref = refOf(row, s);
    // For a text row this is NaN, which does no harm because the Text case returns without using
    // it. The other cases convert it to int, which would be undefined for NaN.
    const double def = numberAt(refOf(row, defaults()));
    switch (row.type) {
        case T::Text:
            // The limit counts code points, not bytes, so a UTF-8 character is not cut in half,
            // and 0 means no limit. Empty text is a valid value here and empties the field,
            // whereas an empty number falls back to the default.
            if (auto* p = std::get_if<std::string*>(&ref)) **p = truncateUtf8(text, size_t(row.maxChars));
            return;
        case T::Bool:
        case T::Int:
            // parseIniInt reads the leading number and ignores the rest, so "1.9" is stored as 1
            // in an Int row and "2" switches a Bool on. "yes" starts with no digit and gives the
            // default.
            storeNumber(ref, parseIniInt(text, int(def)));
            return;
        case T::Percent:
            // The default has to be turned into whole percents first, because the fallback and the
            // parsed number are both divided by 100 afterwards. With a default of 0.05 the
            // fallback is 5 and the field gets 0.05 again; "12.7" is read as 12 and stored as
            // 0.12.
            storeNumber(ref, parseIniInt(text, int(std::lround(def * 100))) / 100.0);
            return;
        case T::Decimal:
            // parseIniNumber returns nothing for "", "abc", "nan" and "1e999", and each of those
            // gives the default. "-3.5 dB" gives -3.5, since text after the number is ignored.
            storeNumber(ref, parseIniNumber(text).value_or(def));
            return;
    }
}

// Brings one field into the row's range and returns true if it had to store something, so a caller
// can tell that the record no longer matches what was read. Running it again on the corrected
// field changes nothing, provided the default itself is within the range.
bool checkSetting(const SettingRow& row, AppSettings& s) {
    const FieldRef ref = refOf(row, s);
    // Text and switches have no range. Leaving here also keeps the NaN that numberAt gives for
    // text out of the comparisons below.
    if (std::holds_alternative<std::string*>(ref) || std::holds_alternative<bool*>(ref)) return false;
    const double before = numberAt(ref);
    const double def = numberAt(refOf(row, defaults()));
    // This must come before the range test: NaN compares false with both limits, so the clamp
    // would let it through, and infinity would end at a limit instead of the default. It also
    // covers rows without a range check, such as EQBassFreq. Int rows cannot hold such values.
    if (isDecimal(row) && !std::isfinite(before)) {
        storeNumber(ref, def);
        return true;
    }
    // Compare in the field's own type: a float 0.01 lies a hair below the
    // double 0.01, and must not count as out of range.
    double lo = row.minimum, hi = row.maximum;
    // Rounding the limits to float also makes the correction settle: storing the limit in a float
    // field gives exactly the number it is compared with next time, so the following check returns
    // false.
    if (std::holds_alternative<float*>(ref)) {
        lo = double(float(lo));
        hi = double(float(hi));
    }
    switch (row.check) {
        // The row sets no limit, so any finite value stays, such as an EQBassFreq of 600 from an
        // edited file.
        case Check::None: return false;
        // For amounts, where the nearest legal value is close to what was meant: a BufferSize of
        // 50 becomes 100 and 9000 becomes 5000. The limits themselves are legal and count as no
        // change.
        case Check::Clamp:
            if (before < lo) storeNumber(ref, lo);
            else if (before > hi) storeNumber(ref, hi);
            else return false;
            return true;
        // For numbers that stand for choices, where the nearest one is no closer in meaning. A
        // RepeatMode of 7 goes back to the default; clamping would select mode 2.
        case Check::DefaultOutside:
            if (before >= lo && before <= hi) return false;
            storeNumber(ref, def);
            return true;
    }
    // Reached only if `check` holds a number that is none of the enumerators; the field is then
    // left alone.
    return false;
}

// Copies the default directly instead of going through its text form, so nothing is lost to
// rounding. Only this row's field in `s` changes.
void resetSetting(const SettingRow& row, AppSettings& s) { copySetting(row, defaults(), s); }

// Compares the field itself, not its written form, and allows no tolerance: two decimals that
// would be saved as the same text can still differ here. A field holding NaN differs from
// everything, even from itself.
bool sameSetting(const SettingRow& row, const AppSettings& a, const AppSettings& b) {
    const FieldRef x = refOf(row, a), y = refOf(row, b);
    // Both references come from the same row, so they hold the same alternative and std::get
    // cannot throw. Without this branch two equal texts would compare as NaN and count as
    // different.
    if (auto* p = std::get_if<std::string*>(&x)) return **p == *std::get<std::string*>(y);
    return numberAt(x) == numberAt(y);
}

// Copies one field and leaves the rest of `to` as it is. Numbers travel through double, which
// brings bool, int and float back exactly, and no range is applied: an illegal value in `from` is
// illegal in `to` as well.
void copySetting(const SettingRow& row, const AppSettings& from, AppSettings& to) {
    const FieldRef src = refOf(row, from), dst = refOf(row, to);
    if (auto* p = std::get_if<std::string*>(&dst)) **p = *std::get<std::string*>(src);
    else storeNumber(dst, numberAt(src));
}

// Gives the number in the field's unit, not the file's: a Percent row written as "50" gives 0.5. A
// switch gives 0 or 1 and a text row NaN.
double settingNumber(const SettingRow& row, const AppSettings& s) { return numberAt(refOf(row, s)); }

// Expects the field's unit too, so a volume step of 5% is passed as 0.05. The row's limits are not
// applied, so a value that may be out of range needs checkSetting afterwards. A text row ignores
// the call.
void setSettingNumber(const SettingRow& row, AppSettings& s, double value) { storeNumber(refOf(row, s), value); }

// Judges a number typed in the dialog, using limits separate from those checkSetting applies. The
// two can differ: EQBassFreq has entry limits of 20 and 500 but no check, so a typed 600 is
// refused while a 600 from the file is kept.
bool acceptsEntry(const SettingRow& row, double value) {
    if (std::isnan(value)) return false;
    // A NaN limit stands for no limit, and one is enough to switch the whole range off. Without
    // this line each comparison below would be false and no number would be accepted.
    if (std::isnan(row.entryMinimum) || std::isnan(row.entryMaximum)) return true;
    // Both ends are allowed, so 20 and 500 are valid for the bass frequency. Infinity is refused
    // here, but a row without entry limits lets it through.
    return value >= row.entryMinimum && value <= row.entryMaximum;
}

// Tells the caller what to refresh after an edit, given the records from before and after it. The
// result names kinds, not rows: changing the bass and the mid frequency reports EffectsChain for
// both. Rows whose kind is None are left out even when they changed, so an empty result does not
// mean the records are equal.
SettingApplySet changedSettings(const AppSettings& before, const AppSettings& after) {
    SettingApplySet kinds;
    for (const SettingRow& row : kRows)
        if (row.apply != Apply::None && !sameSetting(row, before, after)) kinds.add(row.apply);
    return kinds;
}
