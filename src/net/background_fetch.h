// Running a network request off the GUI thread and handing its result back
// to the window that asked for it.
//
// A BackgroundFetch belongs to one window (a dialog, a page) and lives on
// the GUI thread with it.  Each start() runs the work on a worker thread of
// its own; when the work returns, the result is posted to the GUI thread
// (runOnGui) and handed to `deliver` there, unless the request was
// cancelled, replaced by a newer start(), or the BackgroundFetch destroyed
// in the meantime: then the result is dropped and `deliver` never runs, so
// it may safely capture the owning window.
//
// The work receives a FetchControl whose abort flag is the request's own;
// it passes that control to every fetch it makes, so that cancelling ends
// the transfer within about 50 ms.  Destroying the BackgroundFetch cancels
// the running request and joins every worker it started.
#pragma once

#include "net/http_fetch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class BackgroundFetch {
public:
    BackgroundFetch() = default;
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    // Cancels the request still running, then starts `work` on a worker
    // thread with `limits` (its abort flag is replaced by the request's).
    // `work` must not touch the user interface; `deliver` runs on the GUI
    // thread with what it returned.  GUI thread only.
    template <typename Result>
    void start(std::function<Result(const FetchControl&)> work, std::function<void(Result)> deliver,
               FetchControl limits = {}) {
        launch(
            [work = std::move(work), deliver = std::move(deliver)](const FetchControl& control) mutable
                -> std::function<void()> {
                return [deliver = std::move(deliver), result = work(control)]() mutable {
                    deliver(std::move(result));
                };
            },
            limits);
    }

    // Ends the running request, if any: its transfer is aborted and its
    // result dropped.  GUI thread only.
    void cancel();
    // True from start() until the result was delivered or dropped by
    // cancel().  GUI thread only.
    bool busy() const { return current_ && !current_->settled; }

private:
    struct Job {
        std::atomic<bool> abort{false};
        std::atomic<bool> finished{false};  // the worker is done (joinable at once)
        bool settled = false;               // GUI thread: delivered or dropped
        std::thread thread;
    };
    // The worker's part: does the work and returns what to run on the GUI
    // thread.
    using Task = std::function<std::function<void()>(const FetchControl&)>;
    void launch(Task task, FetchControl limits);
    // Joins the workers that are done.
    void reap();

    std::shared_ptr<Job> current_;
    std::vector<std::shared_ptr<Job>> jobs_;  // every worker not yet joined
};
