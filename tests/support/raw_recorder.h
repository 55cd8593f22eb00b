// A loopback server that keeps every byte each connection sent it, for
// tests of what the player writes onto the wire.  Each connection is read
// until the end of its request head, then answered with a short "200 OK"
// body ("ok") and closed; whatever arrived by then, a second request
// written behind the first included, is kept.  Listens on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawRecorder {
public:
    RawRecorder();
    ~RawRecorder();
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    std::string url(const std::string& path) const;
    // The bytes of every connection that has ended, oldest first.
    std::vector<std::string> received() const;
    // Waits until `count` connections have ended (false after 30 s).
    bool waitForConnections(size_t count) const;

private:
    void acceptLoop();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> received_;
};

}  // namespace testsupport
