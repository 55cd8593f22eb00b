// Running a network request off the GUI thread and handing its result back
// to the window that asked for it: a BackgroundTask whose work is given a
// FetchControl.
//
// The control's abort flag is the request's own; the work passes that
// control to every fetch it makes, so that cancelling, replacing or
// destroying the BackgroundFetch ends the transfer within about 50 ms.  As
// for BackgroundTask, a result that arrives after the request was
// superseded is dropped and `deliver` never runs.
#pragma once

#include "net/http_fetch.h"
#include "shell/background_task.h"

#include <atomic>
#include <functional>
#include <utility>

class BackgroundFetch {
public:
    // Cancels the request still running, then starts `work` on a worker
    // thread with `limits` (its abort flag is replaced by the request's).
    // `work` must not touch the user interface; `deliver` runs on the GUI
    // thread with what it returned.  GUI thread only.
    template <typename Result>
    void start(std::function<Result(const FetchControl&)> work, std::function<void(Result)> deliver,
               FetchControl limits = {}) {
        task_.start<Result>(
            [work = std::move(work), limits](const std::atomic<bool>& abort) {
                FetchControl control = limits;
                control.abort = &abort;
                return work(control);
            },
            std::move(deliver));
    }

    // Ends the running request, if any: its transfer is aborted and its
    // result dropped.  GUI thread only.
    void cancel() { task_.cancel(); }
    // True from start() until the result was delivered or dropped by
    // cancel().  GUI thread only.
    bool busy() const { return task_.busy(); }

private:
    BackgroundTask task_;
};
