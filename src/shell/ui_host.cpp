/*
 * Forwards calls to the installed host, held in an atomic pointer that does not own it; without
 * one, they do nothing or return a fallback.
 */
#include "shell/ui_host.h"
#include "shell/translate.h"

#include <atomic>

namespace {
std::atomic<UiHost*> host{nullptr};
}

void setUiHost(UiHost* h) { host = h; }
UiHost* uiHost() { return host; }

void runOnGui(std::function<void()> fn) {
    // Reads the pointer once, so the null test and the call use the same host.
    if (UiHost* h = host) h->runOnGui(std::move(fn));
}

bool showMessage(const std::string& text, MessageKind kind, const std::string& caption) {
    UiHost* h = host;
    return h ? h->messageBox(text, caption, kind) : false;
}

int popupChoice(const std::string& title, const std::vector<std::string>& labels) {
    if (UiHost* h = host) return h->popupChoice(translate(title), labels);
    return labels.empty() ? -1 : 0;
}

void refreshTitle() {
    if (UiHost* h = host) h->refreshTitle();
}

void refreshStatus() {
    if (UiHost* h = host) h->refreshStatus();
}
