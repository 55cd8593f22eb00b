#include "shell/pending_ui_host.h"

void PendingUiHost::runOnGui(std::function<void()> fn) {
    std::lock_guard lock(lock_);
    // Forwarded under the lock, so nothing overtakes the queue being
    // handed over.
    if (next_) next_->runOnGui(std::move(fn));
    else queued_.push_back(std::move(fn));
}

bool PendingUiHost::messageBox(const std::string& text, const std::string& caption, MessageKind kind) {
    runOnGui([text, caption, kind] {
        if (UiHost* h = uiHost()) h->messageBox(text, caption, kind);
    });
    return kind != MessageKind::Question;
}

void PendingUiHost::handOver(UiHost& next, bool runNow) {
    std::vector<std::function<void()>> early;
    {
        std::lock_guard lock(lock_);
        next_ = &next;
        // The queue moves before `next` is installed: a thread that already
        // finds `next` installed cannot post ahead of it.
        if (runNow) early.swap(queued_);
        for (auto& fn : queued_) next.runOnGui(std::move(fn));
        queued_.clear();
        setUiHost(&next);
    }
    for (auto& fn : early) fn();
}

bool PendingUiHost::handedOver() const {
    std::lock_guard lock(lock_);
    return next_ != nullptr;
}
