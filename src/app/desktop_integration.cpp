/*
 * Wires the updater to the main window and keeps the file types registered. The constructor builds
 * the updater from its player setup, adding the progress window and the quit request. Both the
 * start and the Options path go through runFileTypes, which does the work in a background task and
 * reports only failures, with one flag choosing between a box and speech.
 */
#include "app/desktop_integration.h"

#include "app/main_frame.h"
#include "app/update_progress_dialog.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "platform/desktop_files.h"
#include "platform/paths.h"
#include "shell/system_error_text.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

DesktopIntegration::DesktopIntegration(wxWindow* owner) : owner_(owner) {
    updates::Updater::Setup setup = updates::Updater::playerSetup();
    // The callback keeps `this` to find the owner window. The updater holding it is a member, so
    // it goes when this object does.
    setup.makeProgressWindow = [this](const updates::DownloadProgress& progress, std::function<void()> cancel) {
        return showUpdateProgress(owner_, progress, std::move(cancel));
    };
    // Posted: the quit destroys this object, which is still on the stack
    // when the install asks for it.
    setup.quitPlayer = [] {
        // The main window is looked up when the posted call runs, so a window already gone by then
        // is skipped.
        runOnGui([] {
            if (MainFrame* f = mainFrame()) f->requestQuit();
        });
    };
    updater_ = std::make_unique<updates::Updater>(std::move(setup));
}

DesktopIntegration::~DesktopIntegration() = default;

void DesktopIntegration::start() {
    // Another program may have taken a type over since the last start.
    if (appSettings().registerFileTypes) runFileTypes(true, false);
    if (appSettings().checkForUpdates) updater_->startStartupCheck();
}

void DesktopIntegration::applyFileTypesSetting() { runFileTypes(appSettings().registerFileTypes, true); }

void DesktopIntegration::checkForUpdates() { updater_->startCheck(); }

void DesktopIntegration::runFileTypes(bool on, bool explicitRequest) {
    // Built before the task starts and copied into it, like the texts, so the work uses no member
    // of this object.
    const std::string launcher = executableDir() + "/voxtrellian";
    DesktopEntryTexts texts{translate("Audio Player"),
                            translate("Play audio files, internet radio and podcasts with a screen reader")};
    // Only registering is given the abort flag; unregistering takes none.
    fileTypes_.start<FileTypeOutcome>(
        [on, launcher, texts](const std::atomic<bool>& abort) {
            return on ? registerAllFileTypes(launcher, texts, &abort) : unregisterAllFileTypes();
        },
        [on, explicitRequest](FileTypeOutcome outcome) {
            if (outcome.ok) return;
            // N_ only marks the two English texts for the translators; translate() looks up the
            // chosen one here, when it is needed.
            const std::string text =
                formatText(translate(on ? N_("Could not register the file types: %s cannot be written (%s).")
                                        : N_("Could not unregister the file types: %s cannot be written (%s).")),
                           outcome.failedPath.c_str(), systemErrorReason(outcome.errorNumber).c_str());
            writeLog("FILETYPES", text);
            // Asked for in the Options dialog: a box.  At start: said.
            if (explicitRequest)
                showMessage(text, MessageKind::Error);
            else
                announce(text, true);
        });
}
