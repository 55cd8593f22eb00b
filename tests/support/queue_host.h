// A UI host for tests of work handed to the GUI thread: what is posted
// waits in a queue until the test (its "GUI thread") runs it.
#pragma once

#include "shell/ui_host.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Installed for its lifetime.
class QueueHost : public UiHost {
public:
    QueueHost() { setUiHost(this); }
    ~QueueHost() override { setUiHost(nullptr); }
    void runOnGui(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
        cv_.notify_all();
    }
    bool messageBox(const std::string&, const std::string&, MessageKind) override { return false; }
    // Waits until `n` posts are queued (false after 30 s), then runs them all
    // on the calling thread.
    bool drain(size_t n = 1) {
        std::vector<std::function<void()>> run;
        {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_.size() >= n; })) return false;
            run.swap(posted_);
        }
        for (auto& fn : run) fn();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace testsupport
