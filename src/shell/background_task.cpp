#include "shell/background_task.h"

#include "shell/ui_host.h"

BackgroundTask::~BackgroundTask() {
    cancel();
    for (auto& run : runs_) {
        run->abort = true;
        if (run->thread.joinable()) run->thread.join();
    }
}

void BackgroundTask::cancel() {
    if (!current_) return;
    current_->abort = true;
    current_->settled = true;
    current_.reset();
}

void BackgroundTask::reap() {
    std::erase_if(runs_, [](const std::shared_ptr<Run>& run) {
        if (!run->finished) return false;
        if (run->thread.joinable()) run->thread.join();
        return true;
    });
}

void BackgroundTask::launch(Work work) {
    cancel();
    reap();
    auto run = std::make_shared<Run>();
    // The run outlives the worker (the worker holds it), so the abort flag
    // handed to the work stays valid for as long as the work goes on.
    run->thread = std::thread([run, work = std::move(work)]() mutable {
        std::function<void()> deliver = work(run->abort);
        if (!run->abort) {
            // Decided on the GUI thread: a cancel() between here and there
            // still drops the result.
            runOnGui([run, deliver = std::move(deliver)] {
                if (run->abort || run->settled) return;
                run->settled = true;
                deliver();
            });
        }
        run->finished = true;
    });
    current_ = run;
    runs_.push_back(std::move(run));
}
