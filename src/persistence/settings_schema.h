// The settings schema: one row for every key of the settings file that is a
// field of the AppSettings record.  Loading, checking and saving the record
// walk these rows (settings_store.cpp, normaliseSettings); the Options
// dialog builds its tabs from them; applySettings (playback/settings_apply.h)
// reads their apply kinds to put a changed record into effect.  A new
// setting is a field in app_settings.h and a row here, nothing more.
//
// Conventions that hold for every row:
//  - The record stays the one place everyone reads: a row does not hold a
//    value, it names the field (`field`).  The default is the field's
//    initial value in AppSettings, read through settingDefaultText.
//  - Rows are in file order: a file written from scratch has its sections
//    and keys in the order of this table.  Section and key names match the
//    file without regard to case.
//  - Ranges (`minimum`, `maximum`, `entryMinimum`, `entryMaximum`) are in the
//    record's units: a Percent row's 0.01 is the file's "1".
//  - Choice values (`SettingChoice::value`) are in the file's form, as
//    formatSetting writes them, so "5" is five minutes and 5 %.
//  - Values read from the file are bytes: text values come back exactly as
//    they were saved, whatever their encoding.  A number that does not parse
//    ("abc", "", "nan", "inf", "1e999") gives the row's default; one that
//    parses but lies outside the row's range is brought into it by `check`.
//  - Labels, tab names and choice texts are English catalogue keys, marked
//    with N_ where they are written; translate them where they are shown.
//  - No I/O, no toolkit, no locks: the table is constant data and the
//    functions below only read and write the record they are given.
#pragma once

#include "persistence/app_settings.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// ---- How a value is stored ---------------------------------------------------

enum class SettingType : uint8_t {
    Bool,     // "1" / "0"; any non-zero integer reads as true
    Int,      // "%d"; an integer prefix, trailing text ignored
    Decimal,  // `decimals` digits after a "." point; trailing text ignored
    Percent,  // "%d" whole percent in the file, a fraction (float) in the record
    Text,     // as is; at most `maxChars` characters are read (0 = no limit)
};

// The validation applied when loading, and to every record normaliseSettings
// is given.
enum class SettingCheck : uint8_t {
    None,            // any value that parses is kept
    Clamp,           // brought into minimum..maximum
    DefaultOutside,  // outside minimum..maximum: the default (a list, where
                     // the nearest entry would be a wrong choice)
};
// Cross-field rules run after every row's own check (see normaliseSettings):
//  - "Volume" above 1 (100 %) without "AllowAmplify" becomes 1;
//  - "CurrentEffect" naming a stream effect that is not enabled becomes the
//    first enabled one (else 0), "CurrentSeek" likewise (else 1, so the
//    chapter unit 12 is never restored);
//  - the [DSPEffects] "Reverb" flag is on exactly when "ReverbAlgorithm" is
//    not Off.

// Who reads and writes the key.
enum class SettingStorage : uint8_t {
    Plain,         // read by loadSettings, written by saveSettings
    EffectState,   // read by loadEffectSettings, written by saveSettings
    WrittenOnly,   // written for the record, never read back ("YtdlpPath":
                   // yt-dlp is looked up afresh at every start)
    Keyring,       // the file holds a marker, the value the keyring ("ApiKey")
    LanguageCode,  // empty means the system's language; written as the code
                   // in use ("Language")
};

// ---- What a change needs -------------------------------------------------------

// What must happen for a changed value to be heard or seen
// (applySettings runs it; see playback/settings_apply.h).
enum class SettingApply : uint8_t {
    None,             // read where it is used, each time: nothing to redo
    WindowTitle,      // the window title is refreshed
    OutputDevice,     // the output device is switched at once
    AudioBuffers,     // the layer's buffer length / update period are set at once
    Volume,           // the volume is applied again (amplification limit,
                      // legacy volume switched on the playing stream)
    StreamValues,     // pitch, tempo and rate go to the playing stream
    EffectsChain,     // effects are added, removed or rebuilt on the playing stream
    ImpulseResponse,  // the convolution reverb reads its file again
    MidiFont,         // the SoundFont and voice count are loaded again for MIDI
    NextFileLoad,     // used when the next file opens (tempo engine and its
                      // tuning, MIDI interpolation, video output)
    FileTypes,        // file types registered or unregistered (the window's)
    Language,         // the language is switched and the menus translated
                      // again (the window's)
};
inline constexpr int kSettingApplyCount = 12;

// A set of apply kinds.
class SettingApplySet {
public:
    constexpr SettingApplySet() = default;
    constexpr SettingApplySet(std::initializer_list<SettingApply> kinds) {
        for (SettingApply k : kinds) add(k);
    }
    constexpr void add(SettingApply k) { bits_ |= bit(k); }
    constexpr bool has(SettingApply k) const { return (bits_ & bit(k)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const SettingApplySet&) const = default;

private:
    static constexpr uint32_t bit(SettingApply k) { return uint32_t(1) << unsigned(k); }
    uint32_t bits_ = 0;
};

// ---- The Options dialog ---------------------------------------------------------

// Its tabs, in the order they are shown.
enum class OptionsTab : int8_t {
    None = -1,  // not shown in the dialog
    Playback,
    Recording,
    Downloads,
    Speech,
    Movement,
    GlobalHotkeys,  // the hotkey list; its keys are not fields of the record
    Effects,
    Advanced,
    YouTube,
    SoundTouch,
    Speedy,
    Signalsmith,
    Midi,
};
inline constexpr int kOptionsTabCount = 13;
// The tab's name (catalogue key); "" for None.
const char* optionsTabName(OptionsTab tab);

enum class OptionsControl : uint8_t {
    None,
    Check,           // check box
    Choice,          // list of `choices`; the index chosen stores that value
    EditableChoice,  // `choices` are suggestions: the text is parsed as a
                     // number and taken only inside the entry range
    Number,          // edit; the text is parsed as a number and taken only
                     // inside the entry range (without one, any number,
                     // then `check`)
    Text,            // edit, taken as typed
    Secret,          // edit that shows no characters, taken as typed
    Folder,          // edit and a Browse button opening a folder picker
    File,            // edit and a Browse button opening a file picker
    Device,          // list of the output devices, filled when the dialog opens
};

struct SettingChoice {
    const char* value;  // as the file stores it
    const char* label;  // as the list shows it (catalogue key, or a plain
                        // number and unit that is never translated)
};

struct FileFilter {
    const char* label;     // catalogue key, e.g. "WAV Files (*.wav)"
    const char* patterns;  // "*.wav;*.flac"
};

// ---- Where the value lives -------------------------------------------------------

// Flags of the record's arrays, by index.
struct SeekAmountFlag { int index; };  // AppSettings::seekEnabled, 0..11
struct DspEffectFlag { int index; };   // AppSettings::dspEnabled, 0..7 (DspEffect)

using SettingField = std::variant<bool AppSettings::*, int AppSettings::*, float AppSettings::*,
                                  double AppSettings::*, std::string AppSettings::*, SeekAmountFlag,
                                  DspEffectFlag>;

// ---- The row ----------------------------------------------------------------------

struct SettingRow {
    const char* section;
    const char* key;
    SettingType type;
    SettingField field;

    SettingCheck check = SettingCheck::None;
    double minimum = 0, maximum = 0;  // for Clamp and DefaultOutside
    int decimals = 0;                 // Decimal: digits written after the point
    int maxChars = 0;                 // Text: characters read (0 = no limit)
    SettingStorage storage = SettingStorage::Plain;
    SettingApply apply = SettingApply::None;

    // In the Options dialog (tab None: not there).
    OptionsTab tab = OptionsTab::None;
    int position = 0;             // place within the tab, 0 first
    int controlId = 0;            // window id of the control
    const char* label = nullptr;  // catalogue key, with its "&" mnemonic
    OptionsControl control = OptionsControl::None;
    std::span<const SettingChoice> choices{};
    // What an edit accepts; a value outside keeps the previous one, and
    // nothing is said.  Both NaN: any value (then `check` applies).
    double entryMinimum = kAnyEntry, entryMaximum = kAnyEntry;
    // Folder and File controls: the Browse button, the picker's title and,
    // for File, its filters (the first is preselected).
    int browseId = 0;
    const char* browseTitle = nullptr;
    std::span<const FileFilter> filters{};
    // True for a control that acts at once rather than on OK (and is not
    // undone by Cancel): the impulse-response file.
    bool actsAtOnce = false;
    // When set, the control is enabled only while this holds for the values
    // being edited (the bitrate, for MP3 and Ogg only).
    bool (*enabledWhen)(const AppSettings& pending) = nullptr;

    static constexpr double kAnyEntry = std::numeric_limits<double>::quiet_NaN();
};

// Every row, in file order.
std::span<const SettingRow> settingsSchema();
// The row for a key (section and key without regard to case); null when
// the key is not a field of the record.
const SettingRow* findSetting(std::string_view section, std::string_view key);
// The rows of one Options tab, in the order the tab shows them.  A list
// preselects the entry of the stored value; a stored value that is not in
// the list preselects the default's entry.
std::vector<const SettingRow*> optionsTabRows(OptionsTab tab);

// ---- Values ---------------------------------------------------------------------------

// The value as the file stores it ("1", "150", "-3.5", "/m/a.mp3").  For
// Keyring and LanguageCode rows this is the record's value; the store
// decides what the file gets.
std::string formatSetting(const SettingRow& row, const AppSettings& s);
// The default as the file stores it.
std::string settingDefaultText(const SettingRow& row);
// Reads a value from the file into the record: numbers that do not parse
// give the default; text is cut to maxChars characters, its bytes kept.
// No range check: that is checkSetting's.
void readSetting(const SettingRow& row, std::string_view text, AppSettings& s);
// Brings the field into the row's range (a NaN or infinite decimal
// becomes the default).  True when the value changed.
bool checkSetting(const SettingRow& row, AppSettings& s);
// Puts the default into the field.
void resetSetting(const SettingRow& row, AppSettings& s);
// The field holds the same value in both records.
bool sameSetting(const SettingRow& row, const AppSettings& a, const AppSettings& b);
// Copies the field from one record to the other.
void copySetting(const SettingRow& row, const AppSettings& from, AppSettings& to);

// The numeric value in the record's units (Bool: 0 or 1); NaN for Text.
double settingNumber(const SettingRow& row, const AppSettings& s);
// Stores a number (Int rows round it, Bool rows take non-zero as true);
// no range check.  Ignored for Text rows.
void setSettingNumber(const SettingRow& row, AppSettings& s, double value);
// Whether an edit's value is taken: inside the row's entry range, when it
// has one.  NaN is never taken.
bool acceptsEntry(const SettingRow& row, double value);

// The apply kinds of every row whose value differs between the records.
SettingApplySet changedSettings(const AppSettings& before, const AppSettings& after);
