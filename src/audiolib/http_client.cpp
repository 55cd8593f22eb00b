/*
 * Fetches an http, https or icy address and hands out the body with chunk framing and in-stream
 * metadata taken out. HttpStream::open loops over redirects; for each address connect picks a
 * socket or TLS transport, sends one GET, and readHead parses the head and sets the counters that
 * body reads depend on. After that, read pulls through bodyRead and rawRead, which refills one
 * buffer from the transport. An Abort shared with the caller ends waits from outside and carries
 * the deadline for the head. seekTo reads ahead over short gaps and otherwise reconnects with a
 * Range request.
 */
#include "audiolib/http_client.h"

#include "platform/text_case.h"
#include "platform/url_text.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>

namespace al::net {

namespace {

// Bounds head lines and chunk size lines alike, counted before the newline, so a trailing carriage
// return uses one of the bytes.
constexpr size_t kMaxLine = 8192;
// The status line is counted too, which leaves room for 255 header lines.
constexpr int kMaxHeaderLines = 256;
// Eight redirects allow nine requests in all; a redirect in the ninth answer fails the open.
constexpr int kMaxRedirects = 8;
// Forward seeks shorter than this read through instead of reconnecting.
constexpr int64_t kSkipInsteadOfReconnect = 256 * 1024;

std::string lower(const std::string& s) { return lowerAsciiCopy(s); }

// A byte count or offset of a header: decimal digits only, and few enough
// that sums of them stay far inside int64 (10^18 bytes is more than any
// server holds).  -1 when the text is anything else.
int64_t headerNumber(std::string_view s) {
    // Empty text gives -1 and not 0, so a missing length header reads as unknown rather than as an
    // empty body.
    if (s.empty() || s.size() > 18) return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Packs three bytes into 24 bits and writes them as four 6-bit indexes; a short tail is padded
// with '='. "ab" becomes 0x616200, indexes 24, 22 and 8, and so "YWI=".
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte above 127 would otherwise extend
        // its sign over the other bits and index outside the table.
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// Codes not listed, a refused connection among them, become FileOpen. The lookup in
// SocketTransport::connect relies on that default to notice an unspecific system error.
Error errnoToError(int e) {
    switch (e) {
        case ETIMEDOUT: return Error::Timeout;
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTUNREACH: return Error::NoNet;
        case ENOMEM: return Error::Memory;
        default: return Error::FileOpen;
    }
}

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever", and at 2^30 so that the
// value fits an int.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<int64_t>(left, 1 << 30));
}

}  // namespace

// ---------------------------------------------------------------- Abort ---

namespace {

// Waits for `events` on `fd` for at most `timeoutMs`, in short slices so
// that a watched flag or the abort's deadline ends the wait promptly.
// Error::Ok when ready, else Timeout or Cancelled.
Error waitFd(int fd, short events, int timeoutMs, const Abort& abort) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before polling, so an abort wins even when the descriptor is already ready.
        if (abort.triggered()) return Error::Cancelled;
        // The nearer of the caller's timeout and the abort's deadline. It is worked out again on
        // each pass, since a slice or a signal may end poll early.
        int left = std::min(msLeft(until), abort.msToDeadline(kAbortPollMs));
        // The second entry lets trigger() wake the poll at once. poll skips entries with a
        // negative descriptor, in which case the flag is still noticed between slices.
        pollfd p[2] = {{fd, events, 0}, {abort.fd(), POLLIN, 0}};
        int n = poll(p, 2, std::min(left, kAbortPollMs));
        // An interrupted poll falls through to the checks below and loops; other poll failures end
        // the wait as Cancelled.
        if (n < 0 && errno != EINTR) return Error::Cancelled;
        if (n > 0 && (p[1].revents & POLLIN)) return Error::Cancelled;
        // Any event counts as ready, including an error or hang-up that was not asked for. The
        // caller's next socket call then fetches the real cause.
        if (n > 0 && p[0].revents) return abort.triggered() ? Error::Cancelled : Error::Ok;
        if (abort.triggered()) return Error::Cancelled;
        if (abort.expired() || msLeft(until) == 0) return Error::Timeout;
    }
}

}  // namespace

// Non-blocking, so that the write in trigger() cannot stall. Nothing here reads the descriptor, so
// once written it stays readable and later waits end at once too.
Abort::Abort() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Abort::~Abort() {
    if (fd_ >= 0) close(fd_);
}

// Stores an absolute steady-clock time in nanoseconds, which changes of the wall clock do not
// move. Zero means no deadline, so an ms of zero or less clears it.
void Abort::setDeadlineIn(int ms) {
    deadlineNs_.store(ms <= 0 ? 0
                              : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    (Clock::now() + std::chrono::milliseconds(ms)).time_since_epoch())
                                        .count(),
                      std::memory_order_release);
}

int Abort::msToDeadline(int cap) const {
    int64_t d = deadlineNs_.load(std::memory_order_acquire);
    if (d == 0) return cap;
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (now >= d) return 0;
    // Rounds up to whole milliseconds: 1.2 ms left gives 2. Rounding down would give 0 just before
    // the deadline and make poll spin.
    return int(std::min<int64_t>(cap, (d - now + 999999) / 1000000));
}

void Abort::trigger() {
    // The flag is set before the write, so a waiter woken through the descriptor already finds it
    // true. If the write fails, the flag alone ends the wait at the next slice.
    flag_.store(true, std::memory_order_release);
    if (fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(fd_, &one, sizeof one);
    }
}

// ---------------------------------------------------------------- Url ---

bool Url::parse(const std::string& url) {
    // Fills the fields as it goes, so a false return can leave some of them changed. An authority
    // of "u:p@h:8000" followed by "?x#y" yields userinfo "u:p", host "h", port 8000 and path
    // "/?x".
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    scheme = lower(url.substr(0, sep));
    if (scheme == "icy") scheme = "http";
    if (scheme != "http" && scheme != "https") return false;
    std::string rest = url.substr(sep + 3);
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    path = end == std::string::npos ? std::string() : rest.substr(end);
    // The fragment is dropped because it has meaning only to the client and does not belong in a
    // request line.
    if (size_t hash = path.find('#'); hash != std::string::npos) path.erase(hash);
    if (path.empty() || path[0] != '/') path = "/" + path;
    userinfo.clear();
    // Splits at the last '@', so one inside a password stays with the userinfo.
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
        userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    std::string portStr;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // Kept without brackets, as getaddrinfo wants it. hostHeader and the TLS target put them
        // back when the host contains a colon.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portStr = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) portStr = authority.substr(colon + 1);
    }
    port = scheme == "https" ? 443 : 80;
    if (!portStr.empty()) {
        // Five digits at most keep stoi from overflowing; a value such as 70000 gets through here
        // and is refused by the range check below. A colon with nothing after it leaves the
        // default port.
        if (portStr.size() > 5 || portStr.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoi(portStr);
    }
    return !host.empty() && port > 0 && port < 65536;
}

std::string Url::hostHeader() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    return defaultPort ? h : h + ":" + std::to_string(port);
}

std::string Url::str() const {
    return scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + hostHeader() + path;
}

// Turns a Location value into a full address, trying in turn an absolute one, one that lacks only
// the scheme, one from the root, and one relative to the current directory. The last two are built
// without userinfo, so the request for them carries no Authorization header.
std::string Url::resolve(const std::string& loc) const {
    if (loc.find("://") != std::string::npos) return loc;
    if (loc.rfind("//", 0) == 0) return scheme + ":" + loc;
    std::string base = scheme + "://" + hostHeader();
    if (!loc.empty() && loc[0] == '/') return base + loc;
    // The query is cut first so that a slash inside it is not taken for a directory: path
    // "/a/b?x=/y" with "c" gives "/a/c".
    std::string dir = path.substr(0, path.find('?'));
    dir.erase(dir.rfind('/') + 1);
    return base + dir + loc;
}

// ---------------------------------------------------------------- transports ---

class Transport {
public:
    virtual ~Transport() = default;
    // >0 bytes, 0 when the peer closed, <0 on error (see error).
    virtual int recv(uint8_t* p, size_t n) = 0;
    // False means the request did not go out whole; the cause is left in error.
    virtual bool sendAll(const std::string& s) = 0;
    // Meaningful only after a failed call, since success does not reset it.
    Error error = Error::Ok;
};

namespace {

// Owns a non-blocking descriptor and waits through waitFd around each call. The timeout applies to
// each wait and not to the whole transfer, so a long stream may run on as long as data keeps
// arriving. The Abort is held by reference and must outlive this object.
class SocketTransport : public Transport {
public:
    SocketTransport(int fd, int timeoutMs, Abort& abort) : fd_(fd), timeoutMs_(timeoutMs), abort_(abort) {}
    ~SocketTransport() override { close(fd_); }

    static std::unique_ptr<Transport> connect(const Url& u, int timeoutMs, Abort& abort, Error& err) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int r = getaddrinfo(u.host.c_str(), std::to_string(u.port).c_str(), &hints, &res);
        if (r != 0) {
            // EAI_SYSTEM means the real cause is in errno, which has to be read before another
            // call can change it. If errno says nothing specific, the failure counts as a missing
            // network, like other lookup errors.
            err = r == EAI_MEMORY ? Error::Memory : r == EAI_SYSTEM ? errnoToError(errno) : Error::NoNet;
            if (r == EAI_SYSTEM && err == Error::FileOpen) err = Error::NoNet;
            return nullptr;
        }
        // One deadline, taken after the lookup, is shared by the addresses tried: with 10000 ms, a
        // first address refused after 3000 ms leaves 7000 for the next.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The result if no address even yields a socket.
        err = Error::FileOpen;
        std::unique_ptr<Transport> result;
        for (addrinfo* ai = res; ai && !result; ai = ai->ai_next) {
            int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            int e = 0;
            if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                e = errno;
                if (e == EINPROGRESS) {
                    Error w = waitFd(fd, POLLOUT, msLeft(deadline), abort);
                    if (w == Error::Timeout) {
                        e = ETIMEDOUT;
                    } else if (w != Error::Ok) {
                        e = ECANCELED;
                    } else {
                        socklen_t len = sizeof e;
                        // Writability only says that the attempt has ended; SO_ERROR tells how,
                        // with 0 for success.
                        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
                    }
                }
            }
            if (e == 0) {
                // The transport closes the descriptor from here on; the failing path below closes
                // it itself.
                result = std::make_unique<SocketTransport>(fd, timeoutMs, abort);
                break;
            }
            close(fd);
            err = e == ECANCELED ? Error::Cancelled : errnoToError(e);
            // A timeout has used up the shared deadline and an abort ends everything, so neither
            // goes on to the next address. After other failures the loop continues, and err keeps
            // that of the last address tried.
            if (e == ETIMEDOUT || e == ECANCELED) break;
        }
        freeaddrinfo(res);
        return result;
    }

    int recv(uint8_t* p, size_t n) override {
        for (;;) {
            if (!wait(POLLIN)) return -1;
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r >= 0) return int(r);
            // Readiness can be gone by the time of the call, so these cases wait again instead of
            // failing.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            error = errnoToError(errno);
            return -1;
        }
    }

    bool sendAll(const std::string& s) override {
        size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE
            // would end the process by default.
            ssize_t r = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (r > 0) {
                off += size_t(r);
                continue;
            }
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                error = errnoToError(errno);
                return false;
            }
            // Reached when nothing was taken, usually because the send buffer is full. A send is
            // tried first, so a short request normally goes out without a wait.
            if (!wait(POLLOUT)) return false;
        }
        return true;
    }

private:
    bool wait(short events) {
        Error e = waitFd(fd_, events, timeoutMs_, abort_);
        if (e == Error::Ok) return true;
        error = e;
        return false;
    }

    int fd_;
    int timeoutMs_;
    Abort& abort_;
};

// Lets FFmpeg's tls protocol do the handshake and the encryption. FFmpeg blocks inside its own
// calls, so the abort reaches it through the interrupted callback and not through waitFd.
class TlsTransport : public Transport {
public:
    ~TlsTransport() override {
        if (ctx_) avio_closep(&ctx_);
    }

    static std::unique_ptr<Transport> connect(const Url& u, int timeoutMs, Abort& abort, Error& err) {
        // Resolve first ourselves: FFmpeg reports an unknown host as a plain
        // I/O error, indistinguishable from a broken handshake.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int r = getaddrinfo(u.host.c_str(), std::to_string(u.port).c_str(), &hints, &res);
        if (r != 0) {
            err = r == EAI_MEMORY ? Error::Memory : Error::NoNet;
            return nullptr;
        }
        // Only the success of the lookup matters here; the name itself is passed on to FFmpeg.
        freeaddrinfo(res);

        // Created before the open because the callback gets its address, which must stay valid as
        // long as the connection does.
        auto t = std::unique_ptr<TlsTransport>(new TlsTransport(abort));
        t->deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        AVDictionary* opts = nullptr;
        // FFmpeg takes this option in microseconds: 5000 ms becomes 5000000.
        av_dict_set(&opts, "timeout", std::to_string(int64_t(timeoutMs) * 1000).c_str(), 0);
        // The server must prove it is the host we asked for.
        av_dict_set(&opts, "tls_verify", "1", 0);
        // The first readable bundle is used; if neither can be read, the option stays unset.
        for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
            if (access(bundle, R_OK) == 0) {
                av_dict_set(&opts, "ca_file", bundle, 0);
                break;
            }
        }
        std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
        std::string target = "tls://" + host + ":" + std::to_string(u.port);
        AVIOInterruptCB cb{&TlsTransport::interrupted, t.get()};
        t->connecting_ = true;
        int ret = avio_open2(&t->ctx_, target.c_str(), AVIO_FLAG_READ_WRITE, &cb, &opts);
        // Ends the connect deadline, which would otherwise interrupt reads of a stream that plays
        // longer than the timeout.
        t->connecting_ = false;
        // avio_open2 leaves the options it did not use in the dictionary, so it is freed on
        // success and failure alike.
        av_dict_free(&opts);
        if (ret < 0) {
            // Must come first: an interrupted open returns AVERROR_EXIT, which the test below
            // would report as Timeout even when the caller had aborted.
            if (abort.triggered()) err = Error::Cancelled;
            else if (ret == AVERROR(ECONNREFUSED)) err = Error::FileOpen;
            else if (ret == AVERROR(ETIMEDOUT) || ret == AVERROR_EXIT) err = Error::Timeout;
            else if (ret == AVERROR(ENETUNREACH) || ret == AVERROR(EHOSTUNREACH)) err = Error::NoNet;
            else if (ret == AVERROR(ENOMEM)) err = Error::Memory;
            else err = Error::Ssl;
            return nullptr;
        }
        return t;
    }

    int recv(uint8_t* p, size_t n) override {
        // Returns as soon as some bytes are there instead of filling the buffer, which keeps a
        // live stream flowing. The cap keeps the size within int.
        int r = avio_read_partial(ctx_, p, int(std::min<size_t>(n, 1 << 20)));
        if (r > 0) return r;
        if (r == 0 || r == AVERROR_EOF) return 0;
        error = abort_.triggered() ? Error::Cancelled
                : r == AVERROR(ETIMEDOUT) || abort_.expired() ? Error::Timeout
                                                               : Error::Ssl;
        return -1;
    }

    bool sendAll(const std::string& s) override {
        avio_write(ctx_, reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
        avio_flush(ctx_);
        // avio_write returns nothing, so a failure shows only in the context after the flush.
        if (ctx_->error < 0) {
            error = ctx_->error == AVERROR(ETIMEDOUT) ? Error::Timeout : Error::Ssl;
            return false;
        }
        return true;
    }

private:
    explicit TlsTransport(Abort& abort) : abort_(abort) {}
    // FFmpeg calls this while it blocks; a nonzero result makes the blocking call give up.
    static int interrupted(void* self) {
        auto* t = static_cast<TlsTransport*>(self);
        // FFmpeg's own timeout covers each wait, but a handshake trickling
        // in byte by byte would not trip it: bound the whole connect.
        return t->abort_.triggered() || t->abort_.expired() || (t->connecting_ && Clock::now() > t->deadline_);
    }

    Abort& abort_;
    AVIOContext* ctx_ = nullptr;
    Clock::time_point deadline_;
    std::atomic<bool> connecting_{false};
};

// A response that already arrived whole.
class MemoryTransport : public Transport {
public:
    explicit MemoryTransport(std::string bytes) : bytes_(std::move(bytes)) {}
    int recv(uint8_t* p, size_t n) override {
        // At the end k is 0, so recv reports the same as a peer that closed.
        size_t k = std::min(n, bytes_.size() - pos_);
        std::memcpy(p, bytes_.data() + pos_, k);
        pos_ += k;
        return int(k);
    }
    bool sendAll(const std::string&) override { return true; }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

}  // namespace

int parseStatusLine(const std::string& line) {
    // "HTTP/1.1 200 OK", or "ICY 200 OK" from old SHOUTcast servers.
    size_t sp = line.find(' ');
    bool http = line.rfind("HTTP/", 0) == 0 || line.rfind("ICY", 0) == 0;
    if (!http || sp == std::string::npos || sp + 4 > line.size()) return 0;
    int status = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(uint8_t(line[i]))) return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status >= 100 ? status : 0;
}

std::string headerValue(const std::vector<std::string>& lines, const std::string& name) {
    std::string want = lower(name);
    // Starts at 1 to skip the status line. The first match wins, and a missing header gives the
    // same empty string as an empty one.
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon != std::string::npos && lower(trim(lines[i].substr(0, colon))) == want)
            return trim(lines[i].substr(colon + 1));
    }
    return {};
}

// ---------------------------------------------------------------- HttpStream ---

HttpStream::~HttpStream() = default;

std::unique_ptr<HttpStream> HttpStream::open(const std::string& url, const Options& opt, Abort& abort,
                                             MetaFn onMeta, Error& err) {
    std::unique_ptr<HttpStream> s(new HttpStream());
    s->opt_ = opt;
    s->abort_ = &abort;
    s->onMeta_ = std::move(onMeta);
    std::string cur = url;
    // One deadline covers the connects and heads of all redirects together. At least 1 ms is set,
    // because 0 would switch the deadline off.
    abort.setDeadlineIn(std::max(1, opt.headTimeoutMs));
    // Clears the deadline on each way out, so that later body reads are not cut off by the limit
    // meant for the head.
    struct ClearDeadline {
        Abort& a;
        ~ClearDeadline() { a.setDeadlineIn(0); }
    } clear{abort};
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        int status = 0;
        err = s->connect(cur, 0, status);
        if (err != Error::Ok) return nullptr;
        if (status >= 300 && status < 400) {
            std::string loc = s->header("location");
            Url u;
            // A redirect without a target leaves the loop and fails as FileOpen, as does one
            // redirect too many.
            if (loc.empty() || !u.parse(cur)) break;
            cur = u.resolve(loc);
            continue;
        }
        if (status < 200 || status >= 300) {
            // A refusal with its number (404, 500, ...) says more than
            // "could not connect": the server was reached.
            if (status >= 400 && status < 600) {
                setLastHttpStatus(status);
                err = Error::HttpStatus;
                return nullptr;
            }
            break;
        }
        err = Error::Ok;
        return s;
    }
    err = Error::FileOpen;
    return nullptr;
}

Error HttpStream::connect(const std::string& given, int64_t rangeFrom, int& status) {
    // Every address, redirects included, is checked here: its bytes go
    // into the request line as they are.
    const std::string url = sendableUrl(given);
    Url u;
    if (url.empty() || !u.parse(url)) return Error::FileOpen;
    // Drops the old connection and its unread buffer before the new one opens; leftover bytes
    // would otherwise be parsed as the new head.
    io_.reset();
    inPos_ = inEnd_ = 0;
    inbuf_.resize(16384);
    Error err = Error::Ok;
    io_ = u.scheme == "https" ? TlsTransport::connect(u, opt_.timeoutMs, *abort_, err)
                              : SocketTransport::connect(u, opt_.timeoutMs, *abort_, err);
    if (!io_) return err;

    std::string req = "GET " + u.path + " HTTP/1.1\r\nHost: " + u.hostHeader() + "\r\nUser-Agent: " +
                      (opt_.userAgent.empty() ? std::string("Voxtrellian") : opt_.userAgent) +
                      "\r\nAccept: */*\r\n";
    if (opt_.icyMetadata) req += "Icy-MetaData: 1\r\n";
    // Open-ended, as in "bytes=1000-". From 0 no range is asked for, so the usual answer is 200
    // and not 206.
    if (rangeFrom > 0) req += "Range: bytes=" + std::to_string(rangeFrom) + "-\r\n";
    if (!u.userinfo.empty()) req += "Authorization: Basic " + base64(u.userinfo) + "\r\n";
    // One request per connection, so a body without a length can end where the server closes.
    req += "Connection: close\r\n\r\n";
    if (!io_->sendAll(req)) return io_->error == Error::Ok ? Error::FileOpen : io_->error;

    return readHead(url, status);
}

std::unique_ptr<HttpStream> HttpStream::fromBytes(std::string bytes, const Options& opt, MetaFn onMeta, Error& err) {
    std::unique_ptr<HttpStream> s(new HttpStream());
    s->opt_ = opt;
    // No caller's Abort exists here, so the stream owns one; abort_ has to point at something
    // before connect can use it.
    s->ownAbort_ = std::make_unique<Abort>();
    s->abort_ = s->ownAbort_.get();
    s->onMeta_ = std::move(onMeta);
    s->io_ = std::make_unique<MemoryTransport>(std::move(bytes));
    s->inbuf_.resize(16384);
    int status = 0;
    // Only a malformed head fails; the status number itself is not judged here.
    err = s->readHead("http://localhost/", status);
    if (err != Error::Ok) return nullptr;
    return s;
}

Error HttpStream::readHead(const std::string& url, int& status) {
    // Reset so that a failed readLine with lastError_ still Ok can only mean that the peer closed.
    lastError_ = Error::Ok;
    std::string line;
    if (!readLine(line, kMaxLine)) {
        // A first line too long for a status line: whatever answered is no
        // HTTP server.
        if (lastError_ == Error::FileForm) return Error::FileForm;
        return lastError_ == Error::Ok ? Error::FileOpen : lastError_;
    }
    status = parseStatusLine(line);
    if (status == 0) return Error::FileForm;
    // The status line stays at index 0, which headerValue and icyLines skip.
    lines_.assign(1, line);
    for (;;) {
        // An HTTP server that floods its head is broken, not a stream of
        // some unknown format: it fails like any other bad response.
        // A line or a head too long is a server that connected and
        // answered, but not with a stream.
        if (!readLine(line, kMaxLine))
            return lastError_ == Error::FileForm ? Error::NotStream
                   : lastError_ == Error::Ok     ? Error::FileOpen
                                                 : lastError_;
        if (line.empty()) break;
        if (int(lines_.size()) >= kMaxHeaderLines) return Error::NotStream;
        lines_.push_back(line);
    }

    url_ = url;
    chunked_ = lower(header("transfer-encoding")).find("chunked") != std::string::npos;
    chunkLeft_ = 0;
    chunkCrlf_ = false;
    bodyDone_ = false;
    // -1 stands for an unknown length: the body then runs until the peer closes. Chunked bodies
    // keep it, since their own framing marks the end.
    bodyLeft_ = -1;
    std::string len = header("content-length");
    if (!chunked_) bodyLeft_ = headerNumber(len);
    metaInt_ = 0;
    std::string mi = header("icy-metaint");
    // At most eight digits, so stoi cannot overflow. The interval is honoured only when metadata
    // was asked for.
    if (opt_.icyMetadata && !mi.empty() && mi.size() < 9 && mi.find_first_not_of("0123456789") == std::string::npos)
        metaInt_ = std::stoi(mi);
    untilMeta_ = metaInt_;
    acceptRanges_ = lower(header("accept-ranges")) != "none";
    pos_ = 0;
    if (status == 206) {
        // Content-Range: bytes FIRST-LAST/TOTAL (TOTAL may be "*")
        const std::string cr = header("content-range");
        // For "bytes 100-199/1000" the space is at 5, the dash at 9 and the slash at 13, which
        // gives first 100, last 199 and total 1000.
        const size_t sp2 = cr.find(' '), dash = cr.find('-'), slash = cr.find('/');
        if (sp2 == std::string::npos || dash == std::string::npos || dash < sp2 ||
            (slash != std::string::npos && slash < dash))
            return Error::FileOpen;
        const size_t lastEnd = slash == std::string::npos ? cr.size() : slash;
        const int64_t first = headerNumber(trim(cr.substr(sp2 + 1, dash - sp2 - 1)));
        const int64_t last = headerNumber(trim(cr.substr(dash + 1, lastEnd - dash - 1)));
        const std::string totalText = slash == std::string::npos ? "*" : trim(cr.substr(slash + 1));
        const int64_t total = totalText == "*" ? -1 : headerNumber(totalText);
        // Numbers out of range or out of order are a broken server's, not
        // a position to seek to.
        if (first < 0 || last < first || (totalText != "*" && total <= last)) return Error::FileOpen;
        // The server's own start is recorded, not the one asked for, so that seekTo can compare
        // the two.
        pos_ = first;
        total_ = total > 0 ? total : -1;
    } else if (status >= 200 && status < 300) {
        total_ = bodyLeft_;
    }
    return Error::Ok;
}

std::string HttpStream::header(const std::string& name) const { return headerValue(lines_, name); }

std::vector<std::string> HttpStream::icyLines() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < lines_.size(); ++i)
        if (lower(lines_[i].substr(0, 4)) == "icy-") out.push_back(lines_[i]);
    return out;
}

// Needs a known, nonzero length. A server that sends no Accept-Ranges counts as willing; only
// "none" rules it out.
bool HttpStream::seekable() const { return total_ > 0 && acceptRanges_ && metaInt_ == 0; }

int HttpStream::rawRead(uint8_t* buf, size_t n) {
    // Refills only when the buffer is empty, so one call does at most one recv and may return
    // fewer bytes than asked.
    if (inPos_ == inEnd_) {
        if (!io_) return -1;
        int r = io_->recv(inbuf_.data(), inbuf_.size());
        if (r <= 0) {
            // Set only for errors, which lets callers tell a failure from a peer that closed.
            if (r < 0) lastError_ = io_->error;
            return r;
        }
        inPos_ = 0;
        inEnd_ = size_t(r);
    }
    size_t k = std::min(n, inEnd_ - inPos_);
    std::memcpy(buf, inbuf_.data() + inPos_, k);
    inPos_ += k;
    return int(k);
}

// Reads single bytes out of the buffer, so whatever follows the newline stays there for the body.
// A connection that ends in mid-line counts as failure.
bool HttpStream::readLine(std::string& line, size_t max) {
    line.clear();
    for (;;) {
        uint8_t c;
        int r = rawRead(&c, 1);
        if (r <= 0) return false;
        if (c == '\n') break;
        if (line.size() >= max) {
            lastError_ = Error::FileForm;
            return false;
        }
        line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

int HttpStream::bodyRead(uint8_t* buf, size_t n) {
    if (bodyDone_) return 0;
    if (chunked_) {
        if (chunkLeft_ == 0) {
            std::string line;
            // A chunk's data is followed by CRLF before the next size line.
            if (chunkCrlf_ && (!readLine(line, kMaxLine) || !line.empty())) return -1;
            chunkCrlf_ = false;
            if (!readLine(line, kMaxLine)) return -1;
            char* end = nullptr;
            // Sizes are hexadecimal, and strtoll stops at the first other character, so an
            // extension is ignored: "1a;x=y" gives 26.
            long long size = std::strtoll(line.c_str(), &end, 16);
            if (end == line.c_str() || size < 0) {
                lastError_ = Error::FileForm;
                return -1;
            }
            if (size == 0) {
                bodyDone_ = true;
                return 0;
            }
            chunkLeft_ = size;
        }
        int r = rawRead(buf, size_t(std::min<int64_t>(int64_t(n), chunkLeft_)));
        // The line end after the chunk is only noted here and read by the next call, so that
        // finished data is returned without waiting for more from the network.
        if (r > 0 && (chunkLeft_ -= r) == 0) chunkCrlf_ = true;
        return r;
    }
    if (bodyLeft_ >= 0) {
        // Ends at the announced length without another recv, which could wait on a server that
        // keeps the connection open.
        if (bodyLeft_ == 0) {
            bodyDone_ = true;
            return 0;
        }
        int r = rawRead(buf, size_t(std::min<int64_t>(int64_t(n), bodyLeft_)));
        if (r > 0) bodyLeft_ -= r;
        return r;
    }
    return rawRead(buf, n);
}

// Loops because bodyRead may return less, for instance at a chunk border. After false, the bytes
// already read are used up.
bool HttpStream::bodyReadFull(uint8_t* buf, size_t n) {
    while (n > 0) {
        int r = bodyRead(buf, n);
        if (r <= 0) return false;
        buf += r;
        n -= size_t(r);
    }
    return true;
}

int HttpStream::read(uint8_t* buf, size_t n) {
    if (n == 0) return 0;
    if (metaInt_ > 0) {
        // A metadata block is due after each metaInt_ bytes of audio. Its first byte counts units
        // of 16: a 2 announces 32 bytes, and 255 the largest block, 4080.
        if (untilMeta_ == 0) {
            uint8_t len = 0;
            if (!bodyReadFull(&len, 1)) return lastError_ == Error::Ok ? 0 : -1;
            std::string meta(size_t(len) * 16, '\0');
            if (len > 0) {
                if (!bodyReadFull(reinterpret_cast<uint8_t*>(meta.data()), meta.size()))
                    return lastError_ == Error::Ok ? 0 : -1;
                // Strips the zero padding. If the block holds nothing else, find_last_not_of gives
                // npos, the + 1 wraps to 0 and the text becomes empty.
                meta.erase(meta.find_last_not_of('\0') + 1);
            }
            // Empty blocks too: a server sends one when nothing changed.
            if (onMeta_) onMeta_(meta);
            untilMeta_ = metaInt_;
        }
        // Stops short of the next block so that metadata never lands in the audio. With an
        // interval of 8000, reads of 5000 return at most 5000 and then 3000.
        n = size_t(std::min<int64_t>(int64_t(n), untilMeta_));
    }
    int r = bodyRead(buf, std::min<size_t>(n, 1 << 20));
    if (r > 0) {
        // Counts the bytes handed out, without metadata or chunk framing.
        pos_ += r;
        if (metaInt_ > 0) untilMeta_ -= r;
    }
    return r;
}

bool HttpStream::seekTo(int64_t pos) {
    if (pos == pos_) return true;
    if (pos < 0 || (total_ >= 0 && pos > total_)) return false;
    if (pos > pos_ && pos - pos_ <= kSkipInsteadOfReconnect) {
        uint8_t scratch[8192];
        while (pos_ < pos) {
            // Goes through read, so pos_ and the metadata interval stay right. This makes short
            // forward moves possible on streams that are not seekable.
            int r = read(scratch, size_t(std::min<int64_t>(int64_t(sizeof scratch), pos - pos_)));
            if (r <= 0) return false;
        }
        return true;
    }
    if (!seekable()) return false;
    if (pos == total_) {
        // Nothing to fetch: leave the connection and report the end.
        io_.reset();
        pos_ = pos;
        // Makes further reads return 0. A later seek backwards reconnects, and readHead clears
        // this again.
        bodyDone_ = true;
        return true;
    }
    // connect overwrites these with the head of the partial answer; header and icyLines should go
    // on reporting the first one.
    std::vector<std::string> keep = lines_;
    int64_t total = total_;
    int status = 0;
    // url_ is the address left after the redirects of open. A redirect is not followed here and
    // makes the seek fail.
    Error e = connect(url_, pos, status);
    // A partial answer must start exactly where asked. A plain 200 starts at the beginning, so it
    // serves only a seek to 0.
    bool ok = e == Error::Ok && (status == 206 ? pos_ == pos : (status == 200 && pos == 0));
    lines_ = std::move(keep);
    if (ok) {
        // A partial answer may give its total as "*", so the length already known is put back.
        total_ = total;
        return true;
    }
    io_.reset();
    lastError_ = e == Error::Ok ? Error::FileOpen : e;
    // After a failed seek reads return 0, and the cause is kept in lastError_.
    bodyDone_ = true;
    return false;
}

}  // namespace al::net
