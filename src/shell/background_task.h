// Work run off the GUI thread whose result is handed back on the GUI thread
// to the owner that asked for it.
//
// A BackgroundTask belongs to one owner (a window, a page, a subsystem of
// the player) and lives on the GUI thread with it.  Each start() runs the
// work on a worker thread of its own and gives it an abort flag of its
// own.  When the work returns, its result is posted to the GUI thread
// (runOnGui) and handed to `deliver` there, unless the run was superseded
// in the meantime (cancelled, replaced by a newer start(), or the
// BackgroundTask destroyed): then the result is dropped and `deliver` never
// runs, so it may safely capture the owner.  Which run a result belongs to
// is decided on the GUI thread, so a result already posted when its run is
// superseded is dropped too.
//
// Superseding a run also sets its abort flag.  The work checks the flag, or
// hands it to what it waits on (a fetch's FetchControl, a child process's
// ChildProcessOptions), and returns soon after it is set: destroying the
// BackgroundTask sets the flag of every run and joins every worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class BackgroundTask {
public:
    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Cancels the run still going, then starts `work` on a worker thread.
    // `work` must not touch the user interface; `deliver` runs on the GUI
    // thread with what it returned.  Result must be copyable.  GUI thread
    // only.
    template <typename Result>
    void start(std::function<Result(const std::atomic<bool>& abort)> work, std::function<void(Result)> deliver) {
        launch([work = std::move(work), deliver = std::move(deliver)](const std::atomic<bool>& abort) mutable
                   -> std::function<void()> {
            return [deliver = std::move(deliver), result = work(abort)]() mutable { deliver(std::move(result)); };
        });
    }

    // Ends the running work, if any: its abort flag is set and its result
    // dropped.  GUI thread only.
    void cancel();
    // True from start() until the result was delivered or dropped by
    // cancel().  GUI thread only.
    bool busy() const { return current_ && !current_->settled; }

private:
    struct Run {
        std::atomic<bool> abort{false};
        std::atomic<bool> finished{false};  // the worker is done (joinable at once)
        bool settled = false;               // GUI thread: delivered or dropped
        std::thread thread;
    };
    // The worker's part: does the work and returns what to run on the GUI
    // thread.
    using Work = std::function<std::function<void()>(const std::atomic<bool>&)>;
    void launch(Work work);
    // Joins the workers that are done.
    void reap();

    std::shared_ptr<Run> current_;
    std::vector<std::shared_ptr<Run>> runs_;  // every worker not yet joined
};
