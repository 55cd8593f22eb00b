/*
 * Runs the update from check to install. A start-up or manual check ends in handleChecked, which
 * stays quiet, shows a box or asks; a yes leads to startDownload. Its worker fetches and unpacks
 * the archive into a Prepared, finishDownload turns that into an error box or a call to install,
 * and install starts a script and then asks the player to quit. The window, the progress counters
 * and the setup are shared between these steps, while the workers get copies or a shared pointer.
 */
#include "updates/updater.h"

#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace updates {

namespace {

// The updater's boxes and announcements stay English in every language;
// only its progress window is translated.
constexpr const char* kCheckCaption = kept_("Check for Updates");
constexpr const char* kAvailableCaption = kept_("Update Available");
constexpr const char* kUpdateErrorCaption = kept_("Update Error");
constexpr const char* kErrorCaption = kept_("Error");
constexpr const char* kLatestText = kept_("No updates available. You are running the latest version.");
constexpr const char* kScriptFailedText = kept_("Failed to launch update script.");
constexpr const char* kProgramFolderText =
    kept_("The program folder cannot be written, so the update cannot be installed there.");

// Waits out the start-up delay unless the player closes first.
bool waitUnlessAborted(int ms, const std::atomic<bool>& abort) {
    // The steady clock keeps a change of the system time from stretching or cutting the delay.
    // With ms = 0 the loop is skipped and only the flag decides.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (abort) return false;
        // Short naps bound the reaction to an abort at roughly 20 ms, where one long sleep would
        // hold up closing for the whole delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !abort;
}

}  // namespace

// Fills in only paths and the pid. The window and quit hooks stay empty for the caller to set, and
// launcherName and the delay keep their defaults.
Updater::Setup Updater::playerSetup() {
    Setup s;
    s.programDir = executableDir();
    s.installedCopy = isInstalledCopy();
    s.downloadDir = tempDir();
    s.playerPid = int(::getpid());
    return s;
}

Updater::Updater(Setup setup) : setup_(std::move(setup)) {
    // A starter given in the setup is kept, so install can call startScript without testing it for
    // null.
    if (!setup_.startScript)
        setup_.startScript = [](const std::vector<std::string>& argv, std::string* error) {
            return startDetachedProcess(argv, {}, error);
        };
}

Updater::~Updater() {
    // The tasks' destructors end their workers; a download in progress
    // removes its partial file as it ends.
    window_.reset();
}

void Updater::startStartupCheck() {
    // An installed copy is only told about a new version and never reaches startDownload, so its
    // check does not ask for the release's files.
    const bool needFiles = !setup_.installedCopy;
    const int delay = setup_.startupDelayMs;
    startupCheck_.start<UpdateCheckResult>(
        [needFiles, delay](const FetchControl& control) {
            UpdateCheckResult r;
            if (waitUnlessAborted(delay, *control.abort)) r = checkForUpdate(needFiles, control);
            // Set after the check, because checkForUpdate's result replaces the whole of r and
            // would wipe an earlier value.
            r.silent = true;
            return r;
        },
        [this](UpdateCheckResult r) { handleChecked(r); });
}

void Updater::startCheck() {
    const bool needFiles = !setup_.installedCopy;
    manualCheck_.start<UpdateCheckResult>(
        [needFiles](const FetchControl& control) { return checkForUpdate(needFiles, control); },
        [this](UpdateCheckResult r) { handleChecked(r); });
}

void Updater::handleChecked(const UpdateCheckResult& result) {
    // Errors are judged before updateAvailable, so a failed check is never reported as "latest
    // version".
    if (!result.error.empty()) {
        if (!result.silent) showMessage(result.error, MessageKind::Error, kCheckCaption);
        return;
    }
    if (!result.updateAvailable) {
        if (result.silent) return;
        announce(kLatestText, true);
        showMessage(kLatestText, MessageKind::Info, kCheckCaption);
        return;
    }
    announce(kept_("Update available. ") + result.latestVersion, true);
    std::string question = updateQuestion(result);
    if (setup_.installedCopy) {
        // A system package is updated by the system's package manager;
        // the player never writes over it.
        std::string told = question.substr(0, question.rfind("\n\n"));
        // Here told is the question without its last paragraph: "A\n\nB" has become "A". Without a
        // blank line rfind gives npos and substr keeps the whole text.
        told += kept_("\n\nThis copy of Voxtrellian was installed as a system package. Update it with your "
                      "system's package manager.");
        showMessage(told, MessageKind::Info, kAvailableCaption);
        return;
    }
    if (!showMessage(question, MessageKind::Question, kAvailableCaption)) return;
    startDownload(result.files);
}

void Updater::startDownload(const ReleaseFiles& files) {
    if (download_.busy()) return;  // the window of the one running is open
    // Tested before any download, since the unpack folder, the script and the new files all go
    // into the program folder.
    if (!isWritableDir(setup_.programDir)) {
        showMessage(kProgramFolderText, MessageKind::Error, kUpdateErrorCaption);
        return;
    }
    // Fresh counters for each download. The worker holds its own reference, so they stay valid for
    // it even if the Updater lets go of progress_.
    progress_ = std::make_shared<DownloadProgress>();
    if (setup_.makeProgressWindow) window_ = setup_.makeProgressWindow(*progress_, [this] { cancelDownload(); });
    const std::string downloadDir = setup_.downloadDir;
    const std::string unpackDir = setup_.programDir + "/update_temp";
    const std::string launcher = setup_.launcherName;
    // The worker's lambda captures copies and not `this`, so it touches no member; only the second
    // lambda, which takes the result, uses the Updater.
    download_.start<Prepared>(
        [files, downloadDir, unpackDir, launcher, progress = progress_](const std::atomic<bool>& abort) {
            Prepared p;
            FetchControl control;
            control.abort = &abort;
            p.download = downloadUpdate(files, downloadDir, *progress, control);
            if (!p.download.ok) return p;
            p.unpack = unpackUpdate(p.download.archivePath, unpackDir, launcher, &abort);
            // Nothing is left behind of an update that will not be installed.
            if (!p.unpack.ok || abort) {
                ::unlink(p.download.archivePath.c_str());
                // The error_code overload keeps a failed removal from throwing; a folder that was
                // never made is no error either.
                std::error_code ec;
                std::filesystem::remove_all(unpackDir, ec);
            }
            return p;
        },
        [this](Prepared p) { finishDownload(p); });
}

void Updater::cancelDownload() {
    // The worker sees its flag, removes what it wrote and ends; its result
    // is dropped.
    download_.cancel();
    if (window_) {
        // Moving the window out first leaves window_ null, so a cancel that arrives during close()
        // finds nothing to close twice.
        auto window = std::move(window_);
        window->close();
    }
}

void Updater::finishDownload(const Prepared& prepared) {
    if (window_) {
        auto window = std::move(window_);
        window->close();
    }
    // Comes before the test of ok: a cancelled download is not ok either, and would otherwise
    // bring up an error box.
    if (prepared.download.cancelled) return;
    if (!prepared.download.ok) {
        showMessage(prepared.download.error, MessageKind::Error, kErrorCaption);
        return;
    }
    if (!prepared.unpack.ok) {
        showMessage(prepared.unpack.error, MessageKind::Error, kUpdateErrorCaption);
        return;
    }
    install(prepared);
}

void Updater::install(const Prepared& prepared) {
    ReplacePlan plan;
    plan.playerPid = pid_t(setup_.playerPid);
    plan.sourceDir = prepared.unpack.sourceDir;
    plan.programDir = setup_.programDir;
    // Must name the same folder as unpackDir in startDownload, because sourceDir is that folder or
    // lies inside it.
    plan.unpackDir = setup_.programDir + "/update_temp";
    plan.archive = prepared.download.archivePath;
    plan.restart = setup_.programDir + "/" + setup_.launcherName;
    const std::string script = setup_.programDir + "/update.sh";
    std::string why;
    // The || stops at the first failure, so the script is started only once it is completely
    // written. Either failure removes the script, the archive and the unpacked files.
    if (!writeFileAtomically(script, replaceScriptText(plan)) || !setup_.startScript({"/bin/sh", script}, &why)) {
        ::unlink(script.c_str());
        ::unlink(plan.archive.c_str());
        std::error_code ec;
        std::filesystem::remove_all(plan.unpackDir, ec);
        showMessage(kScriptFailedText, MessageKind::Error, kUpdateErrorCaption);
        return;
    }
    // Quitting comes last: the script is already running and waits for this process to end before
    // it copies anything.
    if (setup_.quitPlayer) setup_.quitPlayer();
}

}  // namespace updates
