// Stand-ins for the window and the speech engine in tests of code that
// hands work to the GUI thread, asks questions and speaks.
#pragma once

#include "shell/ui_host.h"
#include "speech/speech_output.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct MessageRecord {
    std::string text, caption;
    MessageKind kind;
};

// Plays the GUI thread: posted work waits until the test runs it, as it
// would wait for the next turn of the event loop.  Message boxes are
// written down; questions take the answers the test queued (No when none
// is left).  Installed as the UI host for its lifetime.
class RecordingHost : public UiHost {
public:
    RecordingHost() { setUiHost(this); }
    ~RecordingHost() override {
        if (uiHost() == this) setUiHost(nullptr);
    }

    void runOnGui(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            posted_.push_back(std::move(fn));
        }
        arrived_.notify_all();
    }
    bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) override {
        messages.push_back({text, caption, kind});
        if (kind != MessageKind::Question || answers.empty()) return false;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // Runs what was posted, including what that posts in turn.
    void runPending() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (posted_.empty()) return;
                fn = std::move(posted_.front());
                posted_.pop_front();
            }
            fn();
        }
    }
    // Waits until `n` posts are queued (false after `within`, running
    // nothing), then runs them all.
    bool drain(size_t n = 1, std::chrono::milliseconds within = std::chrono::seconds(30)) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            if (!arrived_.wait_for(lock, within, [&] { return posted_.size() >= n; })) return false;
        }
        runPending();
        return true;
    }
    size_t pendingCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_.size();
    }

    // "caption: text" of every box so far.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const MessageRecord& m : messages) out.push_back(m.caption + ": " + m.text);
        return out;
    }

    std::vector<MessageRecord> messages;
    std::deque<bool> answers;

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> posted_;
};

// A speech engine that writes down what it is asked to say.
class SpeechRecorder : public SpeechBackend {
public:
    explicit SpeechRecorder(std::shared_ptr<std::vector<std::string>> said) : said_(std::move(said)) {}
    bool say(const std::string& utf8, bool) override {
        said_->push_back(utf8);
        return true;
    }
    bool stop() override { return true; }
    bool available() override { return true; }

private:
    std::shared_ptr<std::vector<std::string>> said_;
};

}  // namespace testsupport
