// The host installed while the player starts without its window: the first
// track plays before the toolkit is even loaded, and whatever it posts to
// the GUI thread or wants to show waits here until the window's own host
// takes over.
#pragma once

#include "shell/ui_host.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class PendingUiHost : public UiHost {
public:
    // Any thread.  Before handOver `fn` is kept, in order; after it, it
    // goes straight to the host that took over.
    void runOnGui(std::function<void()> fn) override;
    // Nothing can be shown yet: the box is queued (it comes up once the
    // window does, through whichever host is installed then) and the
    // caller goes on as if it had been answered: true, except for a
    // Question, which counts as No.
    bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) override;

    // GUI thread, once `next` can run things on it; at most once.  Installs
    // `next` as the host (setUiHost).  What was queued goes to
    // next.runOnGui, in order and ahead of anything posted later; with
    // `runNow` it runs here instead, before this returns (a start that
    // fails never reaches the event loop).
    void handOver(UiHost& next, bool runNow);
    // True once handOver ran.  Any thread.
    bool handedOver() const;

private:
    mutable std::mutex lock_;
    std::vector<std::function<void()>> queued_;
    UiHost* next_ = nullptr;  // guarded by lock_
};
