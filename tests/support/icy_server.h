// A loopback HTTP/ICY server for network stream tests: serves canned
// replies, optionally with in-band ICY metadata, chunked bodies, byte ranges,
// endless repetition, silence or raw garbage, and the ways a bad network or
// a hostile server behaves: a paced or trickled body, a stall, a head sent a
// byte at a time, an endless head.  Listens on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpReply {
    std::string statusLine = "HTTP/1.0 200 OK";
    std::vector<std::string> headers;  // "Name: value", sent as given
    std::string body;
    // Repeat the body endlessly (until the client leaves or maxBytes went out).
    bool loop = false;
    size_t maxBytes = size_t(256) << 20;  // body bytes; then the server closes
    // Stop sending after this many body bytes but keep the connection open
    // until the server shuts down (a stalled network).
    size_t stallAfter = size_t(-1);
    // ICY metadata: adds "icy-metaint" and a metadata block after every
    // `metaInt` body bytes.  The block carries the last title whose offset
    // is <= the body bytes sent so far (an empty block before the first).
    int metaInt = 0;
    std::vector<std::pair<size_t, std::string>> titles;
    bool contentLength = false;  // send Content-Length and honour "Range: bytes=N-"
    bool chunked = false;        // Transfer-Encoding: chunked
    bool silent = false;         // read the request, never answer
    // Pace the body to this many bytes per second (0 = as fast as the
    // client takes it): below the stream's bitrate it starves the player.
    double bytesPerSecond = 0;
    size_t paceAfter = 0;  // body bytes sent at full speed before the pace starts
    // Send the head one byte at a time, this many ms apart.
    int headByteIntervalMs = 0;
    // After the status line, send header lines for ever (each
    // `floodLineBytes` long) instead of the head.
    bool headerFlood = false;
    size_t floodLineBytes = 40;
    bool raw = false;            // send `body` alone: no status line, no headers
};

class IcyServer {
public:
    using Handler = std::function<HttpReply(const std::string& requestHead)>;

    explicit IcyServer(Handler handler);
    ~IcyServer();
    IcyServer(const IcyServer&) = delete;
    IcyServer& operator=(const IcyServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/stream") const;
    // The request heads received so far, oldest first.
    std::vector<std::string> requests() const;
    // Waits until `count` requests have arrived (false after 30 s).
    bool waitForRequests(size_t count) const;

    // A loopback port nothing listens on.
    static int closedPort();

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* p, size_t n);
    bool waitFor(int fd, short events);
    // Waits `ms` unless the server shuts down first (then false).
    bool pause(int ms);

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
    std::atomic<bool> stopping_{false};
};

// Reading a request head ("GET /path HTTP/1.1\r\nName: value\r\n...").
// The request target ("/path?query"); empty when there is no request line.
std::string requestTarget(const std::string& head);
// The value of header `name` (case-insensitive), "" when absent.
std::string requestHeader(const std::string& head, const std::string& name);
// The Authorization value a client sends for Basic authentication.
std::string basicAuthorization(const std::string& user, const std::string& password);

}  // namespace testsupport
