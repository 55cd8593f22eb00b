/*
 * Binds a loopback socket to a port the kernel picks and takes connections one after another on a
 * single thread, storing the bytes of each once its socket is closed. The list is shared with the
 * test's thread under a mutex, and a condition variable wakes whoever waits for a count. The
 * destructor writes to an eventfd that both polls watch, so the thread has ended before the
 * descriptors are closed.
 */
#include "support/raw_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testsupport {

RawRecorder::RawRecorder() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 16);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the real port is known only once it is read back here.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { acceptLoop(); });
}

RawRecorder::~RawRecorder() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(listenFd_);
    close(wakeFd_);
}

std::string RawRecorder::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawRecorder::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool RawRecorder::waitForConnections(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
}

void RawRecorder::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // The eventfd is never read and so stays readable: a wake that breaks the read loop below
        // is seen here again and ends the thread.
        if (p[1].revents) return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string bytes;
        char buf[4096];
        // Up to the end of the head, then a little longer: a request
        // smuggled behind the first arrives in the same write.
        for (int idleMs = 2000;;) {
            pollfd q[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (poll(q, 2, idleMs) <= 0 || q[1].revents) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            bytes.append(buf, size_t(n));
            // The idle limit drops from 2 s to 100 ms once a blank line has come. The whole buffer
            // is searched, so one split across two reads is found too.
            if (bytes.find("\r\n\r\n") != std::string::npos) idleMs = 100;
        }
        static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        [[maybe_unused]] ssize_t w = send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        close(fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(bytes));
        }
        changed_.notify_all();
    }
}

}  // namespace testsupport
