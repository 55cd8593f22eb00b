/*
 * Turns command table rows into text for speech and for the command list. Labels are translated
 * first and then stripped of menu marks, so the marks may sit elsewhere in each language.
 */
#include "app/learn_mode.h"

#include "app/command_table.h"
#include "platform/text_case.h"
#include "playback/seeking.h"
#include "shell/commands.h"
#include "shell/translate.h"

std::string spokenLabel(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        // A single & is dropped and a doubled one becomes a literal &: "Save && &Close..." ends as
        // "Save & Close".
        if (*p == '&' && p[1] != '&') continue;
        if (*p == '&') ++p;
        out += *p;
    }
    // A label that is nothing but "..." is kept, so the result does not become empty.
    if (out.size() > 3 && out.ends_with("...")) out.resize(out.size() - 3);
    return out;
}

std::string learnModeText(const CommandRow& row) {
    std::string text = spokenLabel(translate(row.label).c_str());
    if (*row.key) text = std::string(row.key) + ": " + text;
    if (row.command == CmdSeekForward || row.command == CmdSeekBackward) text += ", " + seekUnitText();
    return text;
}

std::vector<CommandListRow> commandListRows() {
    std::vector<CommandListRow> rows;
    for (const CommandRow& row : commandTable())
        rows.push_back({row.command, spokenLabel(translate(row.label).c_str()), row.key,
                        translate(row.description)});
    return rows;
}

std::string commandListLine(const CommandListRow& row) {
    return row.name + (row.key.empty() ? "" : ", " + row.key) + ": " + row.description;
}

std::vector<CommandListRow> filterCommandRows(const std::vector<CommandListRow>& rows, const std::string& filter) {
    if (filter.empty()) return rows;
    // Both sides are lowered for ASCII letters only, so accented letters must match in case.
    const std::string needle = lowerAsciiCopy(filter);
    std::vector<CommandListRow> out;
    for (const CommandListRow& row : rows)
        if (lowerAsciiCopy(row.name).find(needle) != std::string::npos || lowerAsciiCopy(row.key).find(needle) != std::string::npos ||
            lowerAsciiCopy(row.description).find(needle) != std::string::npos)
            out.push_back(row);
    return out;
}
