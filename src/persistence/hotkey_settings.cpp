/*
 * Turns the hotkey section of the settings file into a list of entries and back, and owns the list
 * the process works on. Reading filters the section's keys by index, sorts them, parses each value
 * and drops repeated combinations; writing numbers the entries afresh from 0. Loading and adding
 * draw ids from one counter that is not reset, so a reload gives its entries new ids. Changes to
 * the list reach the file only through saveHotkeys.
 */
#include "persistence/hotkey_settings.h"

#include "persistence/settings_store.h"
#include "platform/hotkeys.h"
#include "platform/text_case.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr const char* kSection = "Hotkeys";

// A "%u" field: blanks, then digits (a sign is refused: "-1" would wrap to
// a huge key code).
bool readUnsigned(std::string_view& text, unsigned long long& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // from_chars takes no plus sign, so "+5" needs it removed first; "+-5" still fails, as an
    // unsigned read refuses the minus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(size_t(end - text.data()));
    return true;
}

bool readComma(std::string_view& text) {
    if (text.empty() || text.front() != ',') return false;
    text.remove_prefix(1);
    return true;
}

HotkeySettings theHotkeys;
int nextHotkeyId = 1;

}  // namespace

std::optional<HotkeyLine> parseHotkeyLine(std::string_view text) {
    text = text.substr(0, 63);
    unsigned long long mods = 0, key = 0, action = 0;
    if (!readUnsigned(text, mods) || !readComma(text) || !readUnsigned(text, key) || !readComma(text) ||
        !readUnsigned(text, action))
        return std::nullopt;
    if (action >= unsigned(kHotkeyActionCount)) return std::nullopt;
    if (mods == 0 || mods > kHotkeyModifierMask) return std::nullopt;
    // Checked at full width: narrowed first, 4294967361 would pass as key 65.
    if (key > 0xFF || !virtualKeyInfo(unsigned(key))) return std::nullopt;
    return HotkeyLine{unsigned(mods), unsigned(key), int(action)};
}

std::string hotkeyLineText(const HotkeyEntry& e) {
    return std::to_string(e.modifiers) + "," + std::to_string(e.virtualKey) + "," + std::to_string(e.action);
}

HotkeySettings readHotkeys(const IniFile& ini, int& nextId) {
    HotkeySettings out;
    out.enabled = ini.getInt(kSection, "Enabled", 1) != 0;
    const long count = ini.getInt(kSection, "Count", 0);
    // The section's own lines, not 0..Count: a hostile Count of two
    // thousand million must not mean as many look-ups.
    std::vector<std::pair<long, std::string>> lines;
    for (auto& [key, value] : ini.entries(kSection)) {
        // "hotkey" is six characters, so a longer key is needed before key[6] may be read.
        if (key.size() <= 6 || !startsWithNoCase(key, "hotkey")) continue;
        if (key[6] == '0' && key.size() > 7) continue;  // "Hotkey01" is not "Hotkey1"
        long index = -1;
        auto [end, ec] = std::from_chars(key.data() + 6, key.data() + key.size(), index);
        // The end test refuses "Hotkey1x"; from_chars does accept a minus, so "Hotkey-1" needs the
        // test for negatives.
        if (ec != std::errc() || end != key.data() + key.size() || index < 0 || index >= count) continue;
        bool seen = false;  // the first of two equal keys is the one the file means
        for (auto& l : lines) seen |= l.first == index;
        if (!seen) lines.emplace_back(index, value);
    }
    // Sorted by number, so Hotkey2 comes before Hotkey10 wherever they stand; the earlier one wins
    // a shared combination.
    std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [index, value] : lines) {
        std::optional<HotkeyLine> line = parseHotkeyLine(value);
        if (!line) continue;
        bool taken = false;
        for (const HotkeyEntry& e : out.entries)
            taken |= e.modifiers == line->modifiers && e.virtualKey == line->virtualKey;
        if (taken) continue;
        // The id is taken only for a line that is kept, so dropped lines use none up.
        out.entries.push_back({nextId++, line->modifiers, line->virtualKey, line->action});
    }
    return out;
}

void writeHotkeys(IniFile& ini, const HotkeySettings& hotkeys) {
    ini.set(kSection, "Enabled", hotkeys.enabled ? "1" : "0");
    ini.set(kSection, "Count", std::to_string(hotkeys.entries.size()));
    for (size_t i = 0; i < hotkeys.entries.size(); ++i)
        ini.set(kSection, "Hotkey" + std::to_string(i), hotkeyLineText(hotkeys.entries[i]));
}

HotkeySettings& hotkeySettings() { return theHotkeys; }

void loadHotkeys() { theHotkeys = readHotkeys(readSettingsFile(), nextHotkeyId); }

bool saveHotkeys() {
    const HotkeySettings copy = theHotkeys;
    return editSettingsFile([&copy](IniFile& ini) { writeHotkeys(ini, copy); });
}

// Nothing is checked here: an entry that parseHotkeyLine refuses, or whose combination is already
// listed, is saved but dropped at the next load. The returned reference lasts only until the
// vector next grows or is replaced.
HotkeyEntry& addHotkey(unsigned modifiers, unsigned virtualKey, int action) {
    theHotkeys.entries.push_back({nextHotkeyId++, modifiers, virtualKey, action});
    return theHotkeys.entries.back();
}
