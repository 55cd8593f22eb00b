// What learn mode says for a key, and the command list's rows: both read
// the command table, so neither can disagree with the keys.  No toolkit
// types; texts are translated.
#pragma once

#include <string>
#include <vector>

struct CommandRow;

// A menu label as it is spoken: without its access-key "&" and a trailing
// "..." ("&Open..." -> "Open").
std::string spokenLabel(const char* label);

// "<key>: <label>[, <detail>]" for the command of `row`, e.g. "Right: Seek
// Forward, 5 seconds" (the seek keys add the current seek unit).
std::string learnModeText(const CommandRow& row);

// One row of the Keyboard commands list.
struct CommandListRow {
    int command;
    std::string name;         // spokenLabel of the table's label, translated
    std::string key;          // as the table and the readme write it; "" when none
    std::string description;  // translated
};
// "Speak Elapsed, Ctrl+Shift+E: Speak the elapsed time" (no key part for
// a command without a key): the row as the list shows it.
std::string commandListLine(const CommandListRow& row);
// Every command of the table, in table order.
std::vector<CommandListRow> commandListRows();
// The rows whose name, key or description holds `filter` (any case; an
// empty filter keeps them all).
std::vector<CommandListRow> filterCommandRows(const std::vector<CommandListRow>& rows, const std::string& filter);
