// The one interface through which logic code reaches the user interface.
//
// Logic files include no toolkit header: they post work to the GUI thread,
// show message boxes and refresh the window through the host the
// application installs at start.  Tests install their own host.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

enum class MessageKind { Info, Warning, Error, Question };

class UiHost {
public:
    virtual ~UiHost() = default;
    // Queues `fn` to run on the GUI thread.  Safe from any thread.
    virtual void runOnGui(std::function<void()> fn) = 0;
    // Queues `fn` to run on the GUI thread once `delay` has passed.  A host
    // without timers runs it at the next turn, as runOnGui does.  Safe from
    // any thread.
    virtual void runOnGuiAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
        (void)delay;
        runOnGui(std::move(fn));
    }
    // Modal message box with the given caption; for Question the result is
    // true for Yes.  GUI thread only.
    virtual bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) = 0;
    // A pop-up menu of `labels`, in order, over the window with the
    // keyboard focus, beside the focused control, its first item
    // highlighted; `title` is the menu's name a screen reader says.  The
    // index of the item chosen, -1 when the menu was dismissed.  A host
    // that cannot show a menu takes the first item.  GUI thread only.
    virtual int popupChoice(const std::string& title, const std::vector<std::string>& labels) {
        (void)title;
        return labels.empty() ? -1 : 0;
    }
    // The window title and status bar follow the player's state.
    virtual void refreshTitle() {}
    virtual void refreshStatus() {}
};

// Installed by the application (or a test) before anything uses it; null
// until then, in which case posts and boxes are dropped.
void setUiHost(UiHost* host);
UiHost* uiHost();

// Convenience wrappers that do nothing without a host.
void runOnGui(std::function<void()> fn);
bool showMessage(const std::string& text, MessageKind kind, const std::string& caption = "Voxtrellian");
// Without a host: the first item (-1 for none).  The title is translated.
int popupChoice(const std::string& title, const std::vector<std::string>& labels);
void refreshTitle();
void refreshStatus();
