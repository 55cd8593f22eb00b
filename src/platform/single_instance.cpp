#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr uint32_t kMaxPath = 1 << 20;  // refuse absurd lengths from a broken peer

bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool readAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Each message: kind (1 first file, 2 later ones), 4-byte little-endian
// length, the UTF-8 path.
void serveConnection(int fd, const std::function<void(const std::string&)>& onFile) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        unsigned char head[5];
        if (!readAll(fd, head, sizeof head)) return;
        uint32_t n = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 | uint32_t(head[4]) << 24;
        if ((head[0] != 1 && head[0] != 2) || n == 0 || n > kMaxPath) return;
        std::string path(n, '\0');
        if (!readAll(fd, path.data(), n)) return;
        if (path.find('\0') != std::string::npos) return;
        onFile(path);
        unsigned char ack = 1;  // the sender waits, so files arrive one by one in order
        if (!writeAll(fd, &ack, 1)) return;
    }
}

}  // namespace

std::string instanceDirectory() {
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) return rt;
    const char* home = std::getenv("HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/.local/share/Voxtrellian";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

SingleInstance::SingleInstance(std::string dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
    if (thread_) {
        if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "x", 1);
        auto* t = static_cast<std::thread*>(thread_);
        t->join();
        delete t;
    }
    for (int fd : {wakeFd_[0], wakeFd_[1]})
        if (fd >= 0) ::close(fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath().c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::socketPath() const { return dir_ + "/voxtrellian.sock"; }

bool SingleInstance::acquire() {
    std::string lockPath = dir_ + "/voxtrellian.lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // cannot tell: run as a normal instance
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool SingleInstance::forward(const std::vector<std::string>& paths) const {
    sockaddr_un addr;
    if (!fillAddress(socketPath(), addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t i = 0; ok && i < paths.size(); ++i) {
        uint32_t n = uint32_t(paths[i].size());
        unsigned char head[5] = {static_cast<unsigned char>(i == 0 ? 1 : 2), static_cast<unsigned char>(n),
                                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 24)};
        unsigned char ack = 0;
        ok = writeAll(fd, head, sizeof head) && writeAll(fd, paths[i].data(), n) && readAll(fd, &ack, 1);
    }
    ::close(fd);
    return ok;
}

bool SingleInstance::listen(std::function<void(const std::string&)> onFile) {
    if (lockFd_ < 0 || thread_) return false;
    std::string path = socketPath();
    sockaddr_un addr;
    if (!fillAddress(path, addr)) return false;
    ::unlink(path.c_str());  // a socket left by a crashed instance; we hold the lock
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    mode_t old = umask(0077);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0;
    umask(old);
    if (!ok || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    int wake = wakeFd_[0];
    thread_ = new std::thread([fd, wake, onFile = std::move(onFile)] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serveConnection(c, onFile);
            ::close(c);
        }
    });
    return true;
}
