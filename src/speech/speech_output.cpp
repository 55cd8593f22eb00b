#include "speech/speech_output.h"

#include <libspeechd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

// libspeechd writes to its socket with plain write(): once the dispatcher
// has gone, that raises SIGPIPE, which would end the player.  The signal is
// held back for the duration of the call and swallowed if the call raised it.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved_);
    }
    ~SigpipeGuard() {
        if (!alreadyPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipeOnly;
                sigemptyset(&pipeOnly);
                sigaddset(&pipeOnly, SIGPIPE);
                const timespec noWait{0, 0};
                while (sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t saved_{};
    bool alreadyPending_ = false;
};

// libspeechd leaks a little on every connection attempt that fails, and the
// player tries again at each announcement while no dispatcher listens; a
// plain connect() tells first whether anyone is there.
bool socketAnswers(const char* path) {
    sockaddr_un address{};
    if (!path || std::strlen(path) >= sizeof address.sun_path) return true;  // let libspeechd decide
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

struct AddressFree {
    void operator()(SPDConnectionAddress* a) const { SPDConnectionAddress__free(a); }
};

class SpeechDispatcherBackend final : public SpeechBackend {
public:
    explicit SpeechDispatcherBackend(std::string socketPath) : socketPath_(std::move(socketPath)) {}
    ~SpeechDispatcherBackend() override { close(); }

    bool say(const std::string& utf8, bool interrupt) override {
        if (!open()) return false;
        SigpipeGuard guard;
        // IMPORTANT cuts into the screen reader's own speech (Orca speaks at
        // MESSAGE); a non-interrupting utterance queues behind it instead.
        if (spd_say(connection_, interrupt ? SPD_IMPORTANT : SPD_MESSAGE, utf8.c_str()) >= 0) return true;
        close();
        return false;
    }

    bool stop() override {
        if (!open()) return false;
        SigpipeGuard guard;
        // Silencing the screen reader means its speech too, not only ours.
        if (spd_cancel_all(connection_) == 0) return true;
        close();
        return false;
    }

    bool available() override { return open(); }

private:
    bool open() {
        if (connection_) return true;
        SPDConnectionAddress given{};
        std::string path = socketPath_;
        std::unique_ptr<SPDConnectionAddress, AddressFree> usual;
        const SPDConnectionAddress* address = &given;
        if (!path.empty()) {
            given.method = SPD_METHOD_UNIX_SOCKET;
            given.unix_socket_name = path.data();
        } else {
            char* error = nullptr;
            usual.reset(spd_get_default_address(&error));
            std::free(error);
            if (!usual) return false;
            address = usual.get();
        }
        if (address->method == SPD_METHOD_UNIX_SOCKET && !socketAnswers(address->unix_socket_name)) return false;
        char* error = nullptr;
        SigpipeGuard guard;
        connection_ = spd_open2("voxtrellian", "announcements", nullptr, SPD_MODE_SINGLE, address,
                                /*autospawn=*/0, &error);
        std::free(error);
        if (!connection_) return false;
        // libspeechd waits for every reply without a limit; a wedged
        // dispatcher must not freeze the window, so the socket gets one.
        const timeval limit{2, 0};
        setsockopt(connection_->socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(connection_->socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return true;
    }

    void close() {
        if (!connection_) return;
        SigpipeGuard guard;
        spd_close(connection_);
        connection_ = nullptr;
    }

    std::string socketPath_;
    SPDConnection* connection_ = nullptr;
};

std::unique_ptr<SpeechOutput>& processOutput() {
    static std::unique_ptr<SpeechOutput> output;
    return output;
}

SpeechOutput& currentOutput() {
    auto& output = processOutput();
    if (!output) output = std::make_unique<SpeechOutput>(makeSpeechDispatcherBackend());
    return *output;
}

}  // namespace

std::unique_ptr<SpeechBackend> makeSpeechDispatcherBackend(const std::string& socketPath) {
    return std::make_unique<SpeechDispatcherBackend>(socketPath);
}

SpeechOutput::SpeechOutput(std::unique_ptr<SpeechBackend> backend, ScreenReaderDetector detector)
    : backend_(std::move(backend)), detector_(std::move(detector)) {}

template <typename Call>
bool SpeechOutput::withScreenReader(Call call) {
    if (!detector_.screenReaderRunning()) return false;
    if (call()) return true;
    // A failure is the first sign that the screen reader quit or its speech
    // service restarted: look again now rather than trusting the cached
    // answer, and give a service that is back one more try in this same call.
    detector_.forget();
    if (!detector_.screenReaderRunning() || !backend_->available()) return false;
    return call();
}

bool SpeechOutput::say(const std::string& utf8, bool interrupt) {
    return withScreenReader([&] { return backend_->say(utf8, interrupt); });
}

bool SpeechOutput::stop() {
    return withScreenReader([&] { return backend_->stop(); });
}

void setSpeechOutput(std::unique_ptr<SpeechOutput> output) { processOutput() = std::move(output); }

bool say(const std::string& utf8, bool interrupt) { return currentOutput().say(utf8, interrupt); }

bool stopSpeech() { return currentOutput().stop(); }
