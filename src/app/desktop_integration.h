// The player's place in the desktop: the file types it opens and its own
// updates.  The main window owns one for its lifetime.
#pragma once

#include "shell/background_task.h"
#include "updates/updater.h"

#include <memory>

class wxWindow;

class DesktopIntegration {
public:
    explicit DesktopIntegration(wxWindow* owner);
    ~DesktopIntegration();

    // Once the window is up: file types claimed back when
    // "RegisterFileTypes" is on, and the start-up update check when
    // "CheckForUpdates" is on.
    void start();
    // After the Options dialog changed "RegisterFileTypes" (the FileTypes
    // kind of applySettings): registers or unregisters as it now says.
    // Failures are shown in a box.
    void applyFileTypesSetting();
    // Help > Check for Updates.
    void checkForUpdates();

private:
    void runFileTypes(bool on, bool explicitRequest);

    wxWindow* owner_;
    BackgroundTask fileTypes_;
    std::unique_ptr<updates::Updater> updater_;
};
