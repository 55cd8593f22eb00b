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
class Abort {
public:
    Abort();
    ~Abort();
    Abort(const Abort&) = delete;
    Abort& operator=(const Abort&) = delete;
    void trigger();
    bool triggered() const { return flag_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }  // readable once triggered

private:
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};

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
        int timeoutMs = 30000;  // connect, and each wait for data
        bool icyMetadata = true;
    };
    // Called from read() with every in-band metadata block (NUL padding
    // removed), on whichever thread is reading.
    using MetaFn = std::function<void(const std::string&)>;

    // Connects, sends the request and reads the response head, following
    // redirects.  Null with `err` set on failure.
    static std::unique_ptr<HttpStream> open(const std::string& url, const Options& opt, Abort& abort,
                                            MetaFn onMeta, Error& err);
    ~HttpStream();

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
    int rawRead(uint8_t* buf, size_t n);
    int bodyRead(uint8_t* buf, size_t n);
    bool bodyReadFull(uint8_t* buf, size_t n);
    bool readLine(std::string& line, size_t max);

    Options opt_;
    Abort* abort_ = nullptr;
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
