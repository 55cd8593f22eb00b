// What goes onto the wire for an address a feed, a directory or a server
// hands the player: both HTTP clients (the stream client of the audio
// layer and the web fetches) against a server that keeps every byte.
#include "audiolib/source.h"
#include "net/http_fetch.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "support/raw_recorder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace {

namespace ts = testsupport;

FetchControl quick() {
    FetchControl c;
    c.connectTimeoutMs = 5000;
    c.totalTimeoutMs = 20000;
    return c;
}

struct Sender {
    const char* name;
    std::function<bool(const std::string& url)> get;  // true when the request succeeded
};

std::vector<Sender> senders() {
    return {
        {"stream client",
         [](const std::string& url) {
             al::NetOptions o;
             o.timeoutMs = 5000;
             al::Error err = al::Error::Ok;
             // The recorder's "ok" is no audio: a request that went out
             // fails on the format, one refused fails before it.
             auto s = al::openUrlSource(url, o, err);
             return err != al::Error::FileOpen;
         }},
        {"internetGetText", [](const std::string& url) { return internetGetText(url, {}, quick()) == "ok"; }},
        {"httpGetWithDiagnostics",
         [](const std::string& url) {
             FetchDiagnostics diag;
             const bool ok = httpGetWithDiagnostics(url, &diag, quick()) == "ok";
             EXPECT_EQ(ok, diag.errorCode == 0) << url;
             return ok;
         }},
        {"httpDownloadToFile",
         [](const std::string& url) {
             const std::string path = ts::tempDir("request-line") + "/out";
             int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             const bool ok = httpDownloadToFile(url, fd, nullptr, nullptr, nullptr, quick());
             ::close(fd);
             return ok;
         }},
    };
}

// A CR LF in an enclosure URL must not let a feed write a second request
// (with a body, to any host) behind the player's own; blanks and other
// control bytes would bend the request line too.  Nothing at all is sent.
TEST(RequestLine, AddressesThatWouldSplitTheRequestSendNothing) {
    ts::RawRecorder server;
    const std::string smuggled =
        "/ep.mp3 HTTP/1.1\r\nX-Injected: yes\r\n\r\nPOST /admin/delete HTTP/1.1\r\nContent-Length: 4\r\n\r\nkill";
    const std::vector<std::string> paths = {smuggled,    "/ep.mp3\nX-Injected: yes", "/a b",        "/a\tb",
                                            "/a\x7F" "b", "/a\x01" "b",              "/a\x1B[31m",   std::string("/a\0b", 4),
                                            "/ep.mp3\r"};
    size_t sent = 0;
    for (const Sender& s : senders()) {
        for (const std::string& path : paths) EXPECT_FALSE(s.get(server.url(path))) << s.name << ": " << path;
        // A good request after them: the only one the server ever sees.
        EXPECT_TRUE(s.get(server.url("/after"))) << s.name;
        ASSERT_TRUE(server.waitForConnections(++sent)) << s.name;
        const std::vector<std::string> got = server.received();
        ASSERT_EQ(got.size(), sent) << s.name;
        EXPECT_EQ(got.back().rfind("GET /after HTTP/1.1\r\n", 0), 0u) << s.name << ": " << got.back();
        EXPECT_EQ(got.back().find("Injected"), std::string::npos);
    }
    // Host and port parts are no way round it either.
    for (const Sender& s : senders()) EXPECT_FALSE(s.get("http://127.0.0.1\r\nX-Injected: yes/x")) << s.name;
}

// Bytes from 0x80 up are sent percent-encoded, as curl sends them: a feed
// naming "café.mp3" still plays, and the request line stays ASCII.
TEST(RequestLine, NonAsciiAddressesGoOutPercentEncoded) {
    ts::RawRecorder server;
    size_t sent = 0;
    for (const Sender& s : senders()) {
        s.get(server.url("/caf\xC3\xA9/\xE9.mp3?q=\xE6\x97\xA5"));
        ASSERT_TRUE(server.waitForConnections(++sent)) << s.name;
        const std::string got = server.received().back();
        EXPECT_EQ(got.rfind("GET /caf%C3%A9/%E9.mp3?q=%E6%97%A5 HTTP/1.1\r\n", 0), 0u) << s.name << ": " << got;
    }
}

// A server's redirect is an address like any other.
TEST(RequestLine, StreamClientRefusesARedirectThatWouldSplitTheRequest) {
    ts::IcyServer server([](const std::string&) {
        ts::HttpReply r;
        r.statusLine = "HTTP/1.1 302 Found";
        r.headers = {"Location: /next HTTP/1.1\tX-Injected: yes"};
        return r;
    });
    al::NetOptions o;
    o.timeoutMs = 5000;
    al::Error err = al::Error::Ok;
    EXPECT_EQ(al::openUrlSource(server.url("/first"), o, err), nullptr);
    EXPECT_EQ(err, al::Error::FileOpen);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
