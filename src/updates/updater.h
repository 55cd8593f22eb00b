// The update check and install as the user meets them: the check at start
// and from Help, the answer (a question, a box, an announcement), the
// download with its progress window, and the install.
//
// An installed copy (installed.txt beside the program: a system package)
// is told that a new version exists and is never overwritten; a portable
// copy downloads the release's Linux archive, verifies it, unpacks it
// beside the program and has a script replace the program folder once the
// player has closed, then start it again.
//
// GUI thread only; the network, the checksum and the unpacking run on
// worker threads (BackgroundTask), and a result that arrives after the
// Updater is gone is dropped.
#pragma once

#include "net/background_fetch.h"
#include "shell/background_task.h"
#include "updates/update_check.h"
#include "updates/update_package.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace updates {

// The window that shows a download's progress ("Downloading Update").
class UpdateProgressWindow {
public:
    virtual ~UpdateProgressWindow() = default;
    // The download has ended, whichever way: the window goes.
    virtual void close() = 0;
};

// The start-up check waits this long after the window is up.
inline constexpr int kStartupCheckDelayMs = 3000;

class Updater {
public:
    struct Setup {
        // Shows a progress window reading `progress` (it outlives the
        // window) and calling `cancel` on Cancel or Escape.  Null, or a
        // null window: the download runs without one.
        std::function<std::unique_ptr<UpdateProgressWindow>(const DownloadProgress& progress,
                                                            std::function<void()> cancel)>
            makeProgressWindow;
        // Closes the player the normal way (settings saved) once the
        // script runs.
        std::function<void()> quitPlayer;
        // Starts the script (argv); false with a reason when it could not.
        // Default: startDetachedProcess.
        std::function<bool(const std::vector<std::string>& argv, std::string* error)> startScript;
        // The program folder and whether it is an installed copy; the
        // folder downloads go to; the process the script waits for; the
        // program the script starts (in the program folder).
        std::string programDir;
        bool installedCopy = false;
        std::string downloadDir;
        int playerPid = 0;
        std::string launcherName = "voxtrellian";
        int startupDelayMs = kStartupCheckDelayMs;
    };
    // The running player's setup (paths and pid) with these hooks.
    static Setup playerSetup();

    explicit Updater(Setup setup);
    ~Updater();

    // When "CheckForUpdates" is on: a silent check after the start-up
    // delay.
    void startStartupCheck();
    // Help > Check for Updates: a check that reports every outcome.
    void startCheck();
    // What a finished check leads to (also run by the checks above).
    void handleChecked(const UpdateCheckResult& result);
    // True while a download (or its unpacking) runs.
    bool downloading() const { return download_.busy(); }

private:
    struct Prepared {
        DownloadOutcome download;
        UnpackOutcome unpack;
    };
    void startDownload(const ReleaseFiles& files);
    void cancelDownload();
    void finishDownload(const Prepared& prepared);
    void install(const Prepared& prepared);

    Setup setup_;
    BackgroundFetch startupCheck_, manualCheck_;
    BackgroundTask download_;
    std::shared_ptr<DownloadProgress> progress_;
    std::unique_ptr<UpdateProgressWindow> window_;
};

}  // namespace updates
