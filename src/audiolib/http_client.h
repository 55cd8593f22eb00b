// A small HTTP/1.1 client for network streams.
//
// We speak HTTP ourselves instead of using FFmpeg's http protocol because
// the player shows the complete response header (FFmpeg keeps only a few
// fields), must tell "host not found" from "refused" from "timed out", and
// needs in-band ICY metadata the moment it arrives.  Plain connections use
// POSIX sockets; https goes through FFmpeg's tls protocol.
#pragma once

#include "audiolib/errors.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace al::net {

// Lets another thread break off a connection attempt or a blocked read.
// Besides trigger(), a caller's flag (watch) and a deadline end every wait;
// waits poll in slices of kAbortPollMs so that a flag nobody signals is
// still noticed promptly.
constexpr int kAbortPollMs = 50;

class Abort {
public:
    Abort();
    ~Abort();
    Abort(const Abort&) = delete;
    Abort& operator=(const Abort&) = delete;
    void trigger();
    // Also give up once `*a` or `*b` becomes true (null: none).  The flags
    // must outlive the watch; watch(nullptr, nullptr) ends it.
    void watch(const std::atomic<bool>* a, const std::atomic<bool>* b) {
        watched_[0].store(a, std::memory_order_release);
        watched_[1].store(b, std::memory_order_release);
    }
    bool triggered() const {
        if (flag_.load(std::memory_order_acquire)) return true;
        for (auto& w : watched_) {
            const std::atomic<bool>* f = w.load(std::memory_order_acquire);
            if (f && f->load(std::memory_order_acquire)) return true;
        }
        return false;
    }
    // Every wait ends with Error::Timeout once `ms` from now have passed
    // (ms <= 0: no deadline).
    void setDeadlineIn(int ms);
    // Milliseconds to the deadline, capped at `cap`; `cap` without one.
    int msToDeadline(int cap) const;
    bool expired() const { return msToDeadline(1) == 0; }
    int fd() const { return fd_; }  // readable once triggered

private:
    std::atomic<bool> flag_{false};
    std::atomic<const std::atomic<bool>*> watched_[2] = {nullptr, nullptr};
    std::atomic<int64_t> deadlineNs_{0};  // steady clock; 0 = none
    int fd_ = -1;
};

// Response head parsing, without any I/O.
// "HTTP/1.x NNN ..." or "ICY NNN ..." -> NNN; 0 when the line is no status line.
int parseStatusLine(const std::string& line);
// Value of header `name` (case-insensitive) among `lines` (lines[0] is the
// status line); "" when absent.
std::string headerValue(const std::vector<std::string>& lines, const std::string& name);

struct Url {
    std::string scheme, host, path, userinfo;  // path includes the query
    int port = 0;
    bool parse(const std::string& url);
    std::string hostHeader() const;
    std::string str() const;
    std::string resolve(const std::string& location) const;
};

class Transport;

class HttpStream {
public:
    struct Options {
        std::string userAgent;
        int timeoutMs = 30000;  // each wait for data
        // Connect, request and the complete response head, redirects
        // included, must be done within this (a server trickling its
        // headers would otherwise hold the open for ever).
        int headTimeoutMs = 30000;
        bool icyMetadata = true;
    };
    // Called from read() with every in-band metadata block (NUL padding
    // removed; "" for a block of length 0, which servers send while the
    // title stays the same), on whichever thread is reading.
    using MetaFn = std::function<void(const std::string&)>;

    // Connects, sends the request and reads the response head, following
    // redirects.  Null with `err` set on failure.
    static std::unique_ptr<HttpStream> open(const std::string& url, const Options& opt, Abort& abort,
                                            MetaFn onMeta, Error& err);
    ~HttpStream();

    // Parses `bytes` as a complete response (head and body) received over a
    // connection, without any network: for tests and fuzzing.  Null with
    // `err` set when the head is refused.
    static std::unique_ptr<HttpStream> fromBytes(std::string bytes, const Options& opt, MetaFn onMeta, Error& err);

    // Body bytes with ICY metadata removed: >0 bytes, 0 at the end of the
    // body, <0 on error (then lastError() says why).
    int read(uint8_t* buf, size_t n);
    // Reopens the resource at byte `pos` with a range request.
    bool seekTo(int64_t pos);

    int64_t size() const { return total_; }  // -1 when unknown
    int64_t position() const { return pos_; }
    bool seekable() const;
    Error lastError() const { return lastError_; }
    const std::string& url() const { return url_; }

    // The final response: status line then header lines, as received.
    const std::vector<std::string>& headerLines() const { return lines_; }
    // The header lines whose name starts with "icy-".
    std::vector<std::string> icyLines() const;
    // Value of a header (case-insensitive name); "" when absent.
    std::string header(const std::string& name) const;

private:
    HttpStream() = default;
    Error connect(const std::string& url, int64_t rangeFrom, int& status);
    Error readHead(const std::string& url, int& status);
    int rawRead(uint8_t* buf, size_t n);
    int bodyRead(uint8_t* buf, size_t n);
    bool bodyReadFull(uint8_t* buf, size_t n);
    bool readLine(std::string& line, size_t max);

    Options opt_;
    Abort* abort_ = nullptr;
    std::unique_ptr<Abort> ownAbort_;  // fromBytes
    MetaFn onMeta_;
    std::unique_ptr<Transport> io_;
    std::vector<uint8_t> inbuf_;
    size_t inPos_ = 0, inEnd_ = 0;

    std::string url_;
    std::vector<std::string> lines_;
    bool chunked_ = false;
    int64_t chunkLeft_ = 0;
    bool chunkCrlf_ = false;
    bool bodyDone_ = false;
    int64_t bodyLeft_ = -1;  // Content-Length countdown, -1 unlimited
    int metaInt_ = 0;
    int64_t untilMeta_ = 0;
    int64_t total_ = -1, pos_ = 0;
    bool acceptRanges_ = true;
    Error lastError_ = Error::Ok;
};

}  // namespace al::net
