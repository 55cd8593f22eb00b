// Help > "Test YouTube playback": which yt-dlp the player would run, where
// it looked, whether the program answers "--version", and whether the
// release feed has a newer version (then the box offers to install it).
//
// Threads: ytdlpReport blocks (a child process and a web request): worker.
// showYtdlpReport runs on the GUI thread and returns at once.
#pragma once

#include "net/http_fetch.h"
#include "shell/background_task.h"
#include "shell/ui_host.h"

#include <atomic>
#include <string>

namespace youtube {

struct YtdlpReport {
    MessageKind kind = MessageKind::Error;  // Info, Warning (not found), Error (does not run), Question (update)
    std::string text;                       // translated
    std::string latestTag;                  // the feed's tag when it is newer than the copy in use
};

// The report as its box shows it.  `videoEngineAvailable`: what the
// "libmpv" line says.
YtdlpReport ytdlpReport(bool videoEngineAvailable, const FetchControl& control);

// Runs the report on `task` and shows its box when it is ready.  When an
// update is offered and accepted, it runs on `updateTask` at once and its
// end is spoken.
void showYtdlpReport(BackgroundTask& task, BackgroundTask& updateTask, bool videoEngineAvailable);

}  // namespace youtube
