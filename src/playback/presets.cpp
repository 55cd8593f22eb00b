#include "playback/presets.h"

#include "persistence/app_log.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"
#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kListSection = "Presets";

std::string sectionOf(const std::string& name) { return "Preset_" + name; }
std::string nameKey(size_t i) { return "Name" + std::to_string(i); }
std::string flag(bool on) { return on ? "1" : "0"; }

bool isNameKey(std::string_view key) {
    if (key.size() <= 4 || !sameTextIgnoringCase(key.substr(0, 4), "Name")) return false;
    return std::all_of(key.begin() + 4, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file keeps one section per name whatever its letter case, so names
// that differ only in case are one preset.
bool sameName(const std::string& a, const std::string& b) { return sameTextIgnoringCase(a, b); }

std::vector<std::string> readList(const IniFile& f) {
    // A hand-edited count cannot make us walk billions of keys: the list
    // never holds more names than the section has keys.
    const int count = std::clamp(f.getInt(kListSection, "Count", 0), 0, int(f.entries(kListSection).size()));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = f.getString(kListSection, nameKey(size_t(i)));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

void writeList(IniFile& f, const std::vector<std::string>& names) {
    for (const auto& [key, value] : f.entries(kListSection))
        if (isNameKey(key)) f.remove(kListSection, key);
    f.set(kListSection, "Count", std::to_string(names.size()));
    for (size_t i = 0; i < names.size(); ++i) f.set(kListSection, nameKey(i), names[i]);
}

// The section a preset is written as, from the current state.
std::vector<std::pair<std::string, std::string>> snapshot() {
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < 4; ++i) keys.emplace_back("StreamEnabled" + std::to_string(i), flag(isStreamEffectEnabled(i)));
    keys.emplace_back("Pitch", formatIniDecimal(getEffectParameter(1), 4));
    keys.emplace_back("Tempo", formatIniDecimal(getEffectParameter(2), 4));
    keys.emplace_back("Rate", formatIniDecimal(getEffectParameter(3), 4));
    keys.emplace_back("ReverbAlgorithm", std::to_string(reverbAlgorithm()));
    for (int kind = 0; kind < kDspKindCount; ++kind)
        keys.emplace_back("DSPEnabled" + std::to_string(kind), flag(isDspEffectEnabled(kind)));
    // Volume (id 0) is not part of a preset.
    for (int id = 1; id < kEffectParamCount; ++id)
        keys.emplace_back("Param" + std::to_string(id), formatIniDecimal(getEffectParameter(id), 6));
    return keys;
}

// The value the section gives parameter `id`: the current one when the key
// is missing or empty, the parameter's default when it is not a number
// (a hand-typed "nan" must not become the bottom of the range).
float valueFor(const IniFile& f, const std::string& section, const std::string& key, int id) {
    const std::string text = f.getString(section, key);
    if (text.empty()) return getEffectParameter(id);
    return float(parseIniNumber(text).value_or(effectParamInfo(id).defaultValue));
}

}  // namespace

std::string cleanPresetName(const std::string& typed) {
    std::string name = truncateUtf8(typed, kPresetNameMaxChars);
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '=' || c == '[' || c == ']') c = '_';
    }
    return name;
}

std::vector<std::string> listPresets() { return readList(readSettingsFile()); }

bool writePresetList(const std::vector<std::string>& names) {
    return editSettingsFile([&](IniFile& f) { writeList(f, names); });
}

bool savePreset(const std::string& typed) {
    const std::string name = cleanPresetName(typed);
    if (name.empty()) return false;
    const auto keys = snapshot();
    return editSettingsFile([&](IniFile& f) {
        // In place: an existing preset keeps its place in the file and the list.
        f.replaceSection(sectionOf(name), keys);
        std::vector<std::string> names = readList(f);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); })) {
            names.push_back(name);
            writeList(f, names);
        }
    });
}

bool loadPreset(const std::string& name) {
    if (name.empty()) return false;
    const IniFile f = readSettingsFile();
    const std::string section = sectionOf(name);
    if (!f.has(section, "Pitch")) {
        // Listed, but its section was lost or never written (a hand edit):
        // the user chose it and must hear why nothing changes.
        writeLog("PRESETS", "Preset \"" + name + "\" not loaded: [" + section +
                                (f.hasSection(section) ? "] has no Pitch key" : "] is missing"));
        announce(formatText(translate("Could not load preset %s: its settings are missing."), name.c_str()), true);
        return false;
    }

    // A key the section lacks keeps the current value (a hand-written preset
    // may hold only what it changes).
    setEffectParameter(1, valueFor(f, section, "Pitch", 1));
    setEffectParameter(2, valueFor(f, section, "Tempo", 2));
    setEffectParameter(3, valueFor(f, section, "Rate", 3));

    for (int i = 0; i < 4; ++i)
        setStreamEffectEnabled(i, f.getInt(section, "StreamEnabled" + std::to_string(i), isStreamEffectEnabled(i)) != 0);

    const int algorithm = std::clamp(f.getInt(section, "ReverbAlgorithm", reverbAlgorithm()), 0, 3);
    if (algorithm != reverbAlgorithm()) setReverbAlgorithm(algorithm);
    // Reverb follows the algorithm; its own flag is not read.
    for (int kind = 1; kind < kDspKindCount; ++kind) {
        const bool on = f.getInt(section, "DSPEnabled" + std::to_string(kind), isDspEffectEnabled(kind)) != 0;
        if (on != isDspEffectEnabled(kind)) setDspEffectEnabled(kind, on);
    }
    for (int id = 1; id < kEffectParamCount; ++id)
        setEffectParameter(id, valueFor(f, section, "Param" + std::to_string(id), id));
    return true;
}

bool deletePreset(const std::string& name) {
    if (name.empty()) return false;
    bool removed = false;
    const bool saved = editSettingsFile([&](IniFile& f) {
        f.removeSection(sectionOf(name));
        std::vector<std::string> names = readList(f);
        removed = std::erase_if(names, [&](const std::string& n) { return sameName(n, name); }) > 0;
        if (removed) writeList(f, names);
    });
    return removed && saved;
}
