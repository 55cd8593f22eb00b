// Finding and running yt-dlp, the program that does all of the player's
// YouTube work (search without a key, playlist listing, fetching audio,
// downloading).
//
// Threads: every call is safe from any thread.  runYtdlp blocks until the
// child has ended, so it runs in a BackgroundTask, never on the GUI thread.
// Texts are UTF-8.  Errors are values (ChildResult), never exceptions.
#pragma once

#include "platform/child_process.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace youtube {

// A yt-dlp run that has not ended after this long is ended and reported.
inline constexpr int kYtdlpTimeoutMs = 30000;
// "--version" gets less.
inline constexpr int kYtdlpVersionTimeoutMs = 10000;

// The private copy the self-update keeps current:
// $XDG_DATA_HOME/Voxtrellian/yt-dlp.  The folder is not created here.
std::string privateYtdlpPath();

// Looks for yt-dlp, first hit wins, each an executable file: the private
// copy, the program folder's "lib/yt-dlp", the program folder's "yt-dlp",
// then "yt-dlp" on PATH.  Makes the result the path in use ("" when none
// was found) and returns it.  Called once as the settings load.
std::string locateYtdlp();
// The path in use; "" when none.
std::string ytdlpPath();
// Replaces the path in use (the self-update, once a new private copy is in
// place).
void setYtdlpPath(std::string path);
// The path in use is set and names an executable file now.
bool isYtdlpAvailable();

// Removes every double quote, percent sign, ampersand, less-than,
// greater-than, caret and vertical bar; nothing else changes.  Every video
// id, playlist id and search query passes through it before it becomes an
// argument.
std::string sanitizeYtdlpArgument(std::string_view text);

// The last line of yt-dlp's output without trailing blanks ("" when it
// printed nothing): its version, or the error that ended a run.
std::string lastOutputLine(std::string_view output);

// Runs the yt-dlp in use with `args` (argv[1..]; never through a shell)
// and waits for it: at most `timeoutMs`, or until `abort` is set.  Standard
// error goes into `output` with standard output.  Without a yt-dlp in use:
// NotStarted, with error "yt-dlp: not found".
ChildResult runYtdlp(const std::vector<std::string>& args, const std::atomic<bool>* abort = nullptr,
                     int timeoutMs = kYtdlpTimeoutMs);

}  // namespace youtube
