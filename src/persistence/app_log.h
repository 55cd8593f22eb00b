// The player's small text log: one line per event, in the user's state
// folder ($XDG_STATE_HOME/Voxtrellian/voxtrellian.log), whether the copy is
// installed or portable.  Lines are UTF-8 with CR LF ends:
//   [2024-03-01 07:00:05] [INIT] Voxtrellian logger started
// The log moves to "voxtrellian.log.old" once it reaches 1 MiB.
//
// Any thread may write.  When the folder cannot be written nothing is
// logged and nothing fails.  Never pass a credential in a message.
#pragma once

#include <string>

// Works out the path (creating the folder) and writes the INIT line.
void startLogger();
// Writes the EXIT line; later writes do nothing until the next start.
void stopLogger();
// Appends one line, local time; does nothing unless the logger is started.
void writeLog(const std::string& category, const std::string& message);
// Where the log is written (for messages that tell the user where to look).
std::string logFilePath();
