#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <algorithm>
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

// Fills `addr` for `name` (see socketName) and returns the address length.
socklen_t fillAddress(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) return 0;
    std::memcpy(addr.sun_path, name.c_str(), name.size());
    if (name[0] == '@') {
        addr.sun_path[0] = '\0';  // abstract: the length, not a NUL, ends the name
        return socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    }
    return socklen_t(sizeof addr);
}

// When this process started (clock ticks since boot) and its pid: a shell
// starts one process per selected file in order, but which of them gets
// to the lock first is up to the scheduler.
SingleInstance::StartKey ownStartKey() {
    SingleInstance::StartKey key{0, uint64_t(getpid())};
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return key;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Field 22; the name in field 2 may hold spaces, so count from its ')'.
    const char* p = std::strrchr(buf, ')');
    for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
    if (p) key.first = std::strtoull(p + 1, nullptr, 10);
    return key;
}

bool sendMessage(int fd, unsigned char kind, const std::string& body) {
    uint32_t n = uint32_t(body.size());
    unsigned char head[5] = {kind, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    unsigned char ack = 0;
    return writeAll(fd, head, sizeof head) && writeAll(fd, body.data(), n) && readAll(fd, &ack, 1);
}

bool peerIsMe(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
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
    stopListening();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::socketName() const {
    std::string path = dir_ + "/voxtrellian.sock";
    struct stat st {};
    bool usable = path.size() < sizeof(sockaddr_un::sun_path) && (::lstat(path.c_str(), &st) != 0 || S_ISSOCK(st.st_mode));
    if (usable) return path;
    // Per user and per folder, so players of other users or with another
    // runtime folder never meet; the peer's uid is checked on both ends
    // because an abstract name has no file permissions.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : dir_) h = (h ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "@voxtrellian-%u-%016llx", unsigned(getuid()), (unsigned long long)h);
    return name;
}

bool SingleInstance::acquire() {
    if (lockFd_ >= 0) return true;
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

SingleInstance::Role SingleInstance::start(const std::vector<std::string>& files, bool runAlongside,
                                           std::chrono::milliseconds patience, bool serveNow) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    size_t sent = 0;
    for (;;) {
        if (acquire()) {
            listen(serveNow);
            return Role::Primary;
        }
        if (runAlongside && files.empty()) return Role::Alone;
        int n = forward(files, sent);
        if (n >= 0) {
            sent += size_t(n);
            if (sent == files.size()) return Role::HandedOver;
        }
        // The holder is between taking the lock and listening, or closing.
        if (std::chrono::steady_clock::now() >= deadline) return Role::Alone;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SingleInstance::forward(const std::vector<std::string>& paths, size_t from) const {
    sockaddr_un addr;
    socklen_t addrLen = fillAddress(socketName(), addr);
    if (!addrLen) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0 || !peerIsMe(fd)) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    StartKey key = ownStartKey();
    int taken = 0;
    const bool keySent = (from < paths.size() || paths.empty()) &&
                         sendMessage(fd, 3, std::to_string(key.first) + " " + std::to_string(key.second));
    if (keySent)
        for (size_t i = from; i < paths.size() && sendMessage(fd, i == 0 ? 1 : 2, paths[i]); ++i) ++taken;
    // A start without files asks for the window, which may be hidden.
    if (keySent && paths.empty() && !sendMessage(fd, 4, "show")) taken = -1;
    ::close(fd);
    return taken;
}

bool SingleInstance::listen(bool serveNow) {
    if (lockFd_ < 0 || thread_ || listenFd_ >= 0) return false;
    std::string name = socketName();
    sockaddr_un addr;
    socklen_t addrLen = fillAddress(name, addr);
    if (name[0] != '@') ::unlink(name.c_str());  // a socket left by a crashed instance; we hold the lock
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    mode_t old = umask(0077);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) == 0 && ::listen(fd, 64) == 0;
    umask(old);
    if (!ok) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    boundName_ = name;
    return !serveNow || startServing();
}

bool SingleInstance::startServing() {
    if (listenFd_ < 0 || thread_ || pipe2(wakeFd_, O_CLOEXEC) != 0) return false;
    int fd = listenFd_, wake = wakeFd_[0];
    thread_ = new std::thread([this, fd, wake] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            // Set before the accept: awaitConnected finds the connection
            // either still queued or being served.
            serving_ = true;
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                serve(c);
                ::close(c);
            }
            serving_ = false;
        }
    });
    return true;
}

// Each message: kind (3 the sender's start key, 1 its first file, 2 later
// ones, 4 "show the window" from a start without files), 4-byte little-endian length, the body (the key as two decimal
// numbers, or the UTF-8 path).  Each is acknowledged by one byte.
void SingleInstance::serve(int fd) {
    if (!peerIsMe(fd)) return;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    StartKey key{UINT64_MAX, 0};  // a sender without a key counts as the latest
    for (;;) {
        unsigned char head[5];
        if (!readAll(fd, head, sizeof head)) return;
        uint32_t n = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 | uint32_t(head[4]) << 24;
        if (head[0] < 1 || head[0] > 4 || n == 0 || n > kMaxPath) return;
        std::string body(n, '\0');
        if (!readAll(fd, body.data(), n)) return;
        if (body.find('\0') != std::string::npos) return;
        // The sender waits for this byte, so files arrive one by one in
        // order.  It goes out before the path is passed on: once the player
        // has the file it may quit at once, and a sender that then missed
        // its answer would take the file back and start a second player.
        unsigned char ack = 1;
        if (!writeAll(fd, &ack, 1)) return;
        if (head[0] == 4) {
            std::lock_guard lock(mutex_);
            if (onShow_) onShow_();
        } else if (head[0] == 3) {
            char* end = nullptr;
            key.first = std::strtoull(body.c_str(), &end, 10);
            key.second = std::strtoull(end, nullptr, 10);
        } else {
            std::lock_guard lock(mutex_);
            if (onFile_) onFile_(body);
            else waiting_.emplace_back(key, std::move(body));
        }
    }
}

std::vector<std::string> SingleInstance::takeWaiting(const std::vector<std::string>& own) {
    std::lock_guard lock(mutex_);
    StartKey mine = ownStartKey();
    for (const std::string& f : own) waiting_.emplace_back(mine, f);
    std::stable_sort(waiting_.begin(), waiting_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> files;
    for (auto& w : waiting_) files.push_back(std::move(w.second));
    waiting_.clear();
    return files;
}

void SingleInstance::awaitConnected(std::chrono::milliseconds limit) {
    if (listenFd_ < 0 || !thread_) return;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd queued{listenFd_, POLLIN, 0};
        if (::poll(&queued, 1, 0) == 0 && !serving_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SingleInstance::deliverTo(std::function<void(const std::string&)> onFile) {
    std::lock_guard lock(mutex_);
    std::stable_sort(waiting_.begin(), waiting_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& w : waiting_) onFile(w.second);
    waiting_.clear();
    onFile_ = std::move(onFile);
}

void SingleInstance::onShowRequest(std::function<void()> show) {
    std::lock_guard lock(mutex_);
    onShow_ = std::move(show);
}

void SingleInstance::stopListening() {
    if (thread_) {
        if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "x", 1);
        auto* t = static_cast<std::thread*>(thread_);
        t->join();
        delete t;
        thread_ = nullptr;
    }
    for (int& fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        if (boundName_[0] != '@') ::unlink(boundName_.c_str());
    }
}

std::string SingleInstance::keepAcrossExec() {
    if (lockFd_ < 0 || listenFd_ < 0 || thread_) return {};
    for (int fd : {lockFd_, listenFd_}) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return std::to_string(lockFd_) + " " + std::to_string(listenFd_);
}

bool SingleInstance::adopt(const std::string& kept) {
    int lock = -1, sock = -1;
    if (std::sscanf(kept.c_str(), "%d %d", &lock, &sock) != 2 || lock < 0 || sock < 0) return false;
    // Our own children (yt-dlp, a browser) must not hold the lock or the socket.
    for (int fd : {lock, sock}) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    lockFd_ = lock;
    listenFd_ = sock;
    boundName_ = socketName();
    return startServing();
}
