/*
 * Tests the yt-dlp copy in use and puts the result in a message box. The worker goes through three
 * checks, each reached only when the one before passed: the copy exists, it answers "--version",
 * and its version is held against the release feed's tag. The report's kind carries the outcome to
 * the GUI thread, where only a Question answered with yes starts an update.
 */
#include "youtube/ytdlp_report.h"

#include "persistence/app_log.h"
#include "platform/paths.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "youtube/ytdlp.h"
#include "youtube/ytdlp_update.h"

namespace youtube {

namespace {

constexpr const char kCaption[] = N_("Test YouTube playback");

const char* copyDescription(const std::string& path) {
    const std::string exeDir = executableDir();
    if (path == privateYtdlpPath()) return N_("This is the player's own copy, kept up to date from the yt-dlp releases.");
    // Without the test for an empty folder, a copy at "/lib/yt-dlp" would be taken for the
    // player's own.
    if (!exeDir.empty() && (path == exeDir + "/lib/yt-dlp" || path == exeDir + "/yt-dlp"))
        return N_("This is the copy in the player's folder.");
    return N_("This is the copy found on the system PATH.");
}

}  // namespace

YtdlpReport ytdlpReport(bool videoEngineAvailable, const FetchControl& control) {
    YtdlpReport report;
    const std::string path = ytdlpPath();
    if (!isYtdlpAvailable()) {
        const std::string exeDir = executableDir();
        report.kind = MessageKind::Warning;
        report.text = formatText(translate("yt-dlp not found.\n\nVoxtrellian looks for it in:\n  - %s\n  - %s\n  - %s\n"
                                           "  - system PATH"),
                                 privateYtdlpPath().c_str(), (exeDir + "/lib/yt-dlp").c_str(), (exeDir + "/yt-dlp").c_str());
        return report;
    }
    const ChildResult run = runYtdlp({"--version"}, control.abort, kYtdlpVersionTimeoutMs);
    const std::string version = lastOutputLine(run.output);
    // Output alone is not enough: a run ended by the timeout may have printed something before it
    // was stopped.
    if (run.end != ChildEnd::Exited || version.empty()) {
        report.kind = MessageKind::Error;
        report.text = translate("yt-dlp is present but failed to run.\n\nPath: ") + path;
        return report;
    }
    report.kind = MessageKind::Info;
    report.text = translate("yt-dlp is working.\n\nPath: ") + path + "\n" + translate(copyDescription(path)) + "\n" +
                  translate("Version: ") + version + "\n\n" + translate("libmpv (for video / fallback): ") +
                  translate(videoEngineAvailable ? N_("available") : N_("not available")) + "\n" +
                  translate("If a YouTube video still fails, check the log file at:\n") + logFilePath();
    // Asked last, so an unreachable feed only adds a line and the report stays Info.
    const std::string latest = latestYtdlpTag(control);
    if (latest.empty()) {
        report.text += "\n\n" + translate("The latest yt-dlp release could not be checked.");
    } else if (isOlderYtdlpVersion(version, latest)) {
        report.kind = MessageKind::Question;
        report.latestTag = latest;
        report.text += "\n\n" + formatText(translate("An update is available: yt-dlp %s. Install it now?"), latest.c_str());
    }
    return report;
}

void showYtdlpReport(BackgroundTask& task, BackgroundTask& updateTask, bool videoEngineAvailable) {
    task.start<YtdlpReport>(
        [videoEngineAvailable](const std::atomic<bool>& abort) {
            FetchControl control;
            control.abort = &abort;
            control.connectTimeoutMs = 10'000;
            control.totalTimeoutMs = 20'000;
            return ytdlpReport(videoEngineAvailable, control);
        },
        [&updateTask](YtdlpReport report) {
            const bool yes = showMessage(report.text, report.kind, translate(kCaption));
            if (report.kind != MessageKind::Question || !yes) return;
            announce(translate("Updating yt-dlp"));
            // No delay, and the recorded tag is ignored: it describes the private copy, while the
            // outdated copy in use may be another one. UpToDate therefore cannot come back, and
            // whatever is not Failed was installed.
            startYtdlpUpdate(updateTask, 0, [](const YtdlpUpdateResult& r) {
                if (r.outcome == YtdlpUpdateResult::Outcome::Failed)
                    announce(translate("The yt-dlp update failed"));
                else
                    announce(formatText(translate("yt-dlp %s is installed"), r.tag.c_str()));
            }, true);
        });
}

}  // namespace youtube
