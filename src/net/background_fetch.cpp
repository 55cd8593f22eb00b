#include "net/background_fetch.h"

#include "shell/ui_host.h"

#include <algorithm>

BackgroundFetch::~BackgroundFetch() {
    cancel();
    for (auto& job : jobs_) {
        job->abort = true;
        if (job->thread.joinable()) job->thread.join();
    }
}

void BackgroundFetch::cancel() {
    if (!current_) return;
    current_->abort = true;
    current_->settled = true;
    current_.reset();
}

void BackgroundFetch::reap() {
    std::erase_if(jobs_, [](const std::shared_ptr<Job>& job) {
        if (!job->finished) return false;
        if (job->thread.joinable()) job->thread.join();
        return true;
    });
}

void BackgroundFetch::launch(Task task, FetchControl limits) {
    cancel();
    reap();
    auto job = std::make_shared<Job>();
    limits.abort = &job->abort;
    // The job object outlives the worker (the worker holds it), so the
    // abort flag the control points at stays valid for every fetch.
    job->thread = std::thread([job, task = std::move(task), limits]() mutable {
        std::function<void()> deliver = task(limits);
        if (!job->abort) {
            // Decided on the GUI thread: a cancel() between here and there
            // still drops the result.
            runOnGui([job, deliver = std::move(deliver)] {
                if (job->abort || job->settled) return;
                job->settled = true;
                deliver();
            });
        }
        job->finished = true;
    });
    current_ = job;
    jobs_.push_back(std::move(job));
}
