/*
 * Answers each connection with one scripted reply: acceptLoop() starts a thread per client, and
 * serve() reads a request head, records it, asks handler_ for an HttpReply and plays it out before
 * closing. The handler may therefore run on several threads at once. mutex_ guards requests_ and
 * workers_. Socket waits and pauses also watch wakeFd_, which the destructor writes once and
 * nothing reads, so it stays readable and wakes all the threads.
 */
#include "support/icy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "Range: bytes=N-" -> N; 0 when absent.
size_t rangeStart(const std::string& head) {
    // Positions in the lowered copy fit the original, since lower() keeps the length. 14 is the
    // length of the searched text, and strtoull() stops at the "-": "Range: bytes=100-" gives 100.
    std::string l = lower(head);
    size_t at = l.find("\nrange: bytes=");
    if (at == std::string::npos) return 0;
    return size_t(std::strtoull(head.c_str() + at + 14, nullptr, 10));
}

}  // namespace

// Port 0 lets the kernel choose. The thread starts last, when both descriptors and port_ are set;
// if bind or listen fails it is not started and port() stays 0.
IcyServer::IcyServer(Handler handler) : handler_(std::move(handler)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0) {
        std::perror("IcyServer: bind/listen");
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread(&IcyServer::acceptLoop, this);
}

// The accept thread is joined first, so no worker can be added afterwards. The workers are joined
// without holding mutex_, because serve() needs it to record a request and would wait for ever.
// The descriptors close last, as the threads poll them until they end.
IcyServer::~IcyServer() {
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    close(listenFd_);
    close(wakeFd_);
}

std::string IcyServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> IcyServer::requests() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return requests_;
}

int IcyServer::closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool IcyServer::waitForRequests(size_t count) const {
    std::unique_lock<std::mutex> lk(mutex_);
    return requestArrived_.wait_for(lk, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
}

// True for any event on fd, errors and hang-ups included: the recv() or send() that follows
// reports them. Called with wakeFd_ itself it sleeps until shutdown.
bool IcyServer::waitFor(int fd, short events) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) || stopping_) return false;
        return true;
    }
}

bool IcyServer::pause(int ms) {
    pollfd p{wakeFd_, POLLIN, 0};
    int n;
    do n = poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n == 0 && !stopping_;
}

// MSG_DONTWAIT keeps the blocking in waitFor(), where shutdown can end it. MSG_NOSIGNAL turns a
// client that has left into an error instead of a SIGPIPE.
bool IcyServer::sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        if (!waitFor(fd, POLLOUT)) return false;
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

void IcyServer::acceptLoop() {
    for (;;) {
        if (!waitFor(listenFd_, POLLIN)) return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lk(mutex_);
        workers_.emplace_back(&IcyServer::serve, this, fd);
    }
}

void IcyServer::serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!waitFor(fd, POLLIN)) break;
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) break;
        head.append(buf, size_t(r));
        // Not HTTP (a TLS hello, say): answer at once instead of waiting
        // for a blank line that never comes.
        if (!std::isalpha(static_cast<unsigned char>(head[0]))) break;
    }
    {
        std::lock_guard<std::mutex> lk(mutex_);
        requests_.push_back(head);
    }
    requestArrived_.notify_all();
    // Called without the lock, so a handler may use requests(), which already includes this one.
    HttpReply rep = handler_(head);
    if (rep.silent) {
        waitFor(wakeFd_, POLLIN);  // until shutdown
        close(fd);
        return;
    }
    size_t from = 0;
    std::string status = rep.statusLine;
    if (rep.headerFlood) {
        std::string out = status + "\r\n";
        bool ok = sendAll(fd, out.data(), out.size());
        for (size_t i = 0; ok; ++i) {
            std::string line = "X-Flood-" + std::to_string(i) + ": ";
            // With 40 bytes, "X-Flood-0: " (11) gets 29 fill characters, line end not counted. The
            // test keeps the unsigned subtraction from wrapping when the name alone is longer.
            line.append(rep.floodLineBytes > line.size() ? rep.floodLineBytes - line.size() : 0, 'x');
            line += "\r\n";
            ok = sendAll(fd, line.data(), line.size());
        }
        close(fd);
        return;
    }
    if (!rep.raw) {
        std::string out;
        if (rep.contentLength) {
            // A start of 100 in a body of 1000 gives "bytes 100-999/1000" and a length of 900. The
            // min() keeps the later subtraction from wrapping.
            from = std::min(rangeStart(head), rep.body.size());
            if (from > 0) {
                status = "HTTP/1.1 206 Partial Content";
                rep.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                                      std::to_string(rep.body.size() - 1) + "/" + std::to_string(rep.body.size()));
            }
            rep.headers.push_back("Content-Length: " + std::to_string(rep.body.size() - from));
            rep.headers.push_back("Accept-Ranges: bytes");
        }
        if (rep.metaInt > 0) rep.headers.push_back("icy-metaint:" + std::to_string(rep.metaInt));
        if (rep.chunked) rep.headers.push_back("Transfer-Encoding: chunked");
        out = status + "\r\n";
        for (auto& h : rep.headers) out += h + "\r\n";
        out += "\r\n";
        bool ok = true;
        if (rep.headByteIntervalMs > 0) {
            for (size_t i = 0; ok && i < out.size(); ++i)
                ok = sendAll(fd, &out[i], 1) && pause(rep.headByteIntervalMs);
        } else {
            ok = sendAll(fd, out.data(), out.size());
        }
        if (!ok) {
            close(fd);
            return;
        }
    }

    // Body: the payload (looped or not) with metadata blocks spliced in,
    // optionally wrapped in chunks of varying size.
    size_t sent = 0, sinceMeta = 0, chunkNo = 0;
    auto emit = [&](const std::string& bytes) {
        if (!rep.chunked) return sendAll(fd, bytes.data(), bytes.size());
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        std::string c = size + bytes + "\r\n";
        return sendAll(fd, c.data(), c.size());
    };
    const std::string& body = rep.body;
    size_t offset = from;
    bool ok = !body.empty();
    std::chrono::steady_clock::time_point paceStart;
    bool pacing = false;
    while (ok && sent < rep.maxBytes && sent < rep.stallAfter) {
        // The clock starts with the first paced byte, so the initial burst is free. At 16000
        // bytes/s with paceAfter 32000, 40000 bytes sent are due 0.5 s after that; the extra
        // millisecond makes up for the cast rounding down.
        if (rep.bytesPerSecond > 0 && sent >= rep.paceAfter) {
            if (!pacing) paceStart = std::chrono::steady_clock::now();
            pacing = true;
            // Ahead of the pace: wait until the bytes sent so far are due.
            double due = double(sent - rep.paceAfter) / rep.bytesPerSecond;
            double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count();
            if (due > now && !pause(int((due - now) * 1000) + 1)) break;
        }
        if (offset >= body.size()) {
            if (!rep.loop) break;
            offset = 0;
        }
        // Vary the piece size so chunk and metadata boundaries fall
        // everywhere relative to each other.
        size_t piece = 1000 + (chunkNo++ * 677) % 3000;
        // Each limit here and below is at least 1, so a piece is never empty: an empty chunk would
        // end a chunked body early, and the loop would stop advancing.
        piece = std::min({piece, body.size() - offset, rep.stallAfter - sent, rep.maxBytes - sent});
        // Paced: pieces of about 1/20 s so the pace is even.
        if (rep.bytesPerSecond > 0 && sent >= rep.paceAfter)
            piece = std::min(piece, std::max<size_t>(1, size_t(rep.bytesPerSecond / 20)));
        // Cut at the boundary, so that sinceMeta reaches metaInt exactly and the block below lands
        // where the client expects it.
        if (rep.metaInt > 0) piece = std::min(piece, size_t(rep.metaInt) - sinceMeta);
        std::string out = body.substr(offset, piece);
        offset += piece;
        sent += piece;
        sinceMeta += piece;
        if (rep.metaInt > 0 && sinceMeta == size_t(rep.metaInt)) {
            sinceMeta = 0;
            std::string title;
            // The last match in list order wins, so titles must be sorted by offset.
            for (auto& [at, t] : rep.titles)
                if (at <= sent) title = t;
            // The length byte counts units of 16, so 17 characters need 2 blocks and 15 zero
            // bytes; an empty title is the single byte 0. One byte holds at most 255 units, which
            // is 4080 characters.
            size_t blocks = (title.size() + 15) / 16;
            out.push_back(char(blocks));
            out += title;
            out.append(blocks * 16 - title.size(), '\0');
        }
        ok = emit(out);
    }
    if (ok && sent >= rep.stallAfter) {
        waitFor(wakeFd_, POLLIN);
        close(fd);
        return;
    }
    if (ok && rep.chunked) sendAll(fd, "0\r\n\r\n", 5);
    shutdown(fd, SHUT_WR);
    close(fd);
}

// Cuts between the first two spaces of the first line; when the second is missing, min() picks the
// line end.
std::string requestTarget(const std::string& head) {
    size_t start = head.find(' ');
    size_t lineEnd = head.find_first_of("\r\n");
    if (start == std::string::npos || start > lineEnd) return {};
    size_t end = head.find(' ', start + 1);
    return head.substr(start + 1, std::min(end, lineEnd) - start - 1);
}

// The leading newline ties the name to the start of a line, so "Host" is not found inside
// "X-Host".
std::string requestHeader(const std::string& head, const std::string& name) {
    const std::string l = lower(head), wanted = "\n" + lower(name) + ":";
    size_t at = l.find(wanted);
    if (at == std::string::npos) return {};
    size_t start = head.find_first_not_of(' ', at + wanted.size());
    if (start == std::string::npos) return {};
    size_t end = head.find_first_of("\r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Base64 by hand: three bytes make 24 bits, read as four groups of 6. "a:b" is 0x613A62, the
// indexes 24, 19, 41 and 34, thus "YTpi"; one or two bytes left over are padded with "==" or "=".
std::string basicAuthorization(const std::string& user, const std::string& password) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out = "Basic ";
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) n |= uint8_t(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace testsupport
