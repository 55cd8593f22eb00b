// The fetch helpers against a loopback server: what they send, what they
// hand back for every kind of answer, and how each limit ends a request.
#include "net/http_fetch.h"

#include "support/fixtures.h"
#include "support/icy_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using testsupport::HttpReply;
using testsupport::IcyServer;

namespace {

HttpReply ok(std::string body, std::vector<std::string> headers = {}) {
    HttpReply r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.headers = std::move(headers);
    // The server answers one request per connection.
    r.headers.push_back("Connection: close");
    r.body = std::move(body);
    r.contentLength = true;
    return r;
}

HttpReply status(const std::string& line, std::string body = {}, std::vector<std::string> headers = {}) {
    HttpReply r = ok(std::move(body), std::move(headers));
    r.statusLine = line;
    return r;
}

// Short limits, so a test that goes wrong fails in seconds, not minutes.
FetchControl quick() {
    FetchControl c;
    c.connectTimeoutMs = 5000;
    c.totalTimeoutMs = 20000;
    return c;
}

}  // namespace

TEST(HttpFetch, SendsAgentAndAcceptLinesAndReturnsTheBody) {
    IcyServer server([](const std::string&) { return ok("caf\xC3\xA9 [1,2]"); });
    EXPECT_EQ(internetGetText(server.url("/json?q=a+b"), "Accept: application/json\r\n", quick()), "caf\xC3\xA9 [1,2]");
    FetchDiagnostics diag;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/x"), &diag, quick()), "caf\xC3\xA9 [1,2]");
    EXPECT_EQ(diag.httpStatus, 200u);
    EXPECT_EQ(diag.errorCode, 0u);
    EXPECT_EQ(diag.errorText, "");
    EXPECT_EQ(diag.bytesReceived, 11u);
    EXPECT_EQ(diag.responsePreview, "caf\xC3\xA9 [1,2]");

    ASSERT_TRUE(server.waitForRequests(2));
    auto heads = server.requests();
    EXPECT_EQ(testsupport::requestTarget(heads[0]), "/json?q=a+b");
    EXPECT_EQ(testsupport::requestHeader(heads[0], "User-Agent"), "Voxtrellian/1.0");
    // The generic Accept line first, the caller's after it.
    size_t generic = heads[0].find("Accept: */*\r\n"), json = heads[0].find("Accept: application/json\r\n");
    ASSERT_NE(generic, std::string::npos);
    ASSERT_NE(json, std::string::npos);
    EXPECT_LT(generic, json);
    EXPECT_EQ(testsupport::requestHeader(heads[1], "Accept"), "*/*");
}

// What the text of a body becomes, and what the diagnostics say about it.
TEST(HttpFetch, BodiesAndStatusesAsTheyArrive) {
    const std::string page404 = "<html><body>Not Found</body></html>";
    const std::string big(1000, 'x');
    struct Case {
        const char* name;
        HttpReply reply;
        std::string text;
        uint32_t status;
        size_t bytes;
        std::string preview;
    } cases[] = {
        {"error page kept", status("HTTP/1.1 404 Not Found", page404), page404, 404, page404.size(), page404},
        {"empty 200", ok(""), "", 200, 0, ""},
        {"text ends at a NUL", ok(std::string("before\0after", 12)), "before", 200, 12, "before"},
        {"bytes that are not UTF-8", ok("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 200, 4,
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"preview is 400 bytes", ok(big), big, 200, 1000, std::string(400, 'x')},
        // 399 ASCII bytes then a two-byte letter cut by the preview.
        {"preview cut inside a letter", ok(std::string(399, 'y') + "\xC3\xA9"), std::string(399, 'y') + "\xC3\xA9", 200,
         401, std::string(399, 'y') + "\xEF\xBF\xBD"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        IcyServer server([&](const std::string&) { return c.reply; });
        FetchDiagnostics diag;
        EXPECT_EQ(httpGetWithDiagnostics(server.url("/doc"), &diag, quick()), c.text);
        EXPECT_EQ(diag.httpStatus, c.status);
        EXPECT_EQ(diag.errorCode, 0u);
        EXPECT_EQ(diag.bytesReceived, c.bytes);
        EXPECT_EQ(diag.responsePreview, c.preview);
        EXPECT_EQ(internetGetText(server.url("/doc"), {}, quick()), c.text);
    }
}

TEST(HttpFetch, SchemesTheHelpersTakeAndRefuse) {
    IcyServer server([](const std::string&) { return ok("fine"); });
    const std::string tail = server.url("/s").substr(4);  // "://127.0.0.1:port/s"
    // The plain helper takes the scheme in any case...
    EXPECT_EQ(internetGetText("HTTP" + tail, {}, quick()), "fine");
    // ...the diagnostic ones only in lower case, and send nothing otherwise.
    for (std::string url : {"HTTP" + tail, "ftp" + tail, std::string("file:///etc/passwd"), std::string("127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        FetchDiagnostics diag;
        EXPECT_EQ(httpGetWithCredentials(url, "u", "p", &diag, quick()), "");
        EXPECT_EQ(diag.errorText, kUnsupportedSchemeText);
        EXPECT_EQ(diag.errorCode, 0u);
        EXPECT_EQ(diag.httpStatus, 0u);
    }
    EXPECT_EQ(internetGetText("file:///etc/passwd", {}, quick()), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpFetch, RefusedConnectionIsReportedWithCurlsText) {
    FetchDiagnostics diag;
    const std::string url = "http://127.0.0.1:" + std::to_string(IcyServer::closedPort()) + "/feed";
    EXPECT_EQ(httpGetWithDiagnostics(url, &diag, quick()), "");
    EXPECT_EQ(diag.errorCode, uint32_t(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(diag.errorText, fetchErrorText(CURLE_COULDNT_CONNECT));
    EXPECT_FALSE(diag.errorText.empty());
    EXPECT_EQ(diag.httpStatus, 0u);
    EXPECT_EQ(internetGetText(url, {}, quick()), "");
}

TEST(HttpFetch, ErrorTextLookup) {
    EXPECT_EQ(fetchErrorText(0), "");
    for (uint32_t code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_OPERATION_TIMEDOUT, CURLE_FILESIZE_EXCEEDED}) {
        std::string text = fetchErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_NE(text.back(), '\n') << text;
    }
}

TEST(HttpFetch, FollowsRedirectsButOnlyToHttp) {
    IcyServer server([](const std::string& head) {
        std::string target = testsupport::requestTarget(head);
        if (target == "/old") return status("HTTP/1.1 302 Found", "", {"Location: /new?x=1"});
        if (target == "/local") return status("HTTP/1.1 302 Found", "", {"Location: file:///etc/hostname"});
        if (target == "/loop") return status("HTTP/1.1 302 Found", "", {"Location: /loop"});
        return ok("landed at " + target);
    });
    FetchDiagnostics diag;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/old"), &diag, quick()), "landed at /new?x=1");
    EXPECT_EQ(diag.httpStatus, 200u);

    FetchDiagnostics local;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/local"), &local, quick()), "");
    EXPECT_EQ(local.errorCode, uint32_t(CURLE_UNSUPPORTED_PROTOCOL));

    FetchDiagnostics loop;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/loop"), &loop, quick()), "");
    EXPECT_EQ(loop.errorCode, uint32_t(CURLE_TOO_MANY_REDIRECTS));
    EXPECT_EQ(loop.httpStatus, 302u);
}

// A program download keeps to few redirects and, asked to, to https.
TEST(HttpFetch, RedirectLimitsOfTheControl) {
    IcyServer server([](const std::string& head) {
        std::string target = testsupport::requestTarget(head);
        if (target.size() == 2) return status("HTTP/1.1 302 Found", "", {"Location: " + target + "x"});
        return ok("landed at " + target);
    });
    FetchControl two = quick();
    two.maxRedirects = 2;
    FetchDiagnostics diag;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/a"), &diag, two), "landed at /ax");
    two.maxRedirects = 0;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/a"), &diag, two), "");
    EXPECT_EQ(diag.errorCode, uint32_t(CURLE_TOO_MANY_REDIRECTS));

    FetchControl httpsOnly = quick();
    httpsOnly.redirectsHttpsOnly = true;
    FetchDiagnostics refused;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/a"), &refused, httpsOnly), "");
    EXPECT_EQ(refused.errorCode, uint32_t(CURLE_UNSUPPORTED_PROTOCOL));
}

// A body past the cap fails the request whether or not its length was
// announced; a 6 MB body within the default cap arrives whole.
TEST(HttpFetch, BodySizeCap) {
    const std::string huge(6 << 20, 'z');
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "Content-Length" : "no length");
        IcyServer server([&](const std::string&) {
            HttpReply r = ok(huge);
            r.contentLength = announced;
            return r;
        });
        FetchControl capped = quick();
        capped.maxBodyBytes = 1 << 20;
        FetchDiagnostics diag;
        EXPECT_EQ(httpGetWithDiagnostics(server.url("/big"), &diag, capped), "");
        EXPECT_EQ(diag.errorCode, uint32_t(CURLE_FILESIZE_EXCEEDED));
        EXPECT_EQ(diag.errorText, fetchErrorText(CURLE_FILESIZE_EXCEEDED));
        EXPECT_LE(diag.bytesReceived, capped.maxBodyBytes);
        EXPECT_EQ(internetGetText(server.url("/big"), {}, capped), "");

        EXPECT_EQ(internetGetText(server.url("/big"), {}, quick()).size(), huge.size());
    }
}

// A server that stops sending, or never answers, is given up at the time
// limits; what arrived before is counted but not passed on as a document.
TEST(HttpFetch, TimeLimitsEndStalledTransfers) {
    IcyServer server([](const std::string& head) {
        HttpReply r = ok(std::string(5000, 'p'));
        const std::string target = testsupport::requestTarget(head);
        r.silent = target == "/silent";
        r.stallAfter = target == "/idle" ? 0 : 1200;
        return r;
    });
    FetchControl shortLimit = quick();
    shortLimit.totalTimeoutMs = 400;

    FetchDiagnostics stalled;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/stall"), &stalled, shortLimit), "");
    EXPECT_EQ(stalled.errorCode, uint32_t(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(stalled.httpStatus, 200u);
    EXPECT_EQ(stalled.bytesReceived, 1200u);
    EXPECT_EQ(stalled.responsePreview, std::string(400, 'p'));

    FetchDiagnostics silent;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/silent"), &silent, shortLimit), "");
    EXPECT_EQ(silent.errorCode, uint32_t(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(silent.httpStatus, 0u);

    // The stall limit ends a transfer long before the total limit would.
    FetchControl stallOnly = quick();
    stallOnly.stallTimeoutMs = 1000;
    FetchDiagnostics idle;
    EXPECT_EQ(httpGetWithDiagnostics(server.url("/idle"), &idle, stallOnly), "");
    EXPECT_EQ(idle.errorCode, uint32_t(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(idle.httpStatus, 200u);
}

TEST(HttpFetch, AbortFlagStopsATransferFromAnotherThread) {
    IcyServer server([](const std::string&) {
        HttpReply r = ok("never");
        r.silent = true;
        return r;
    });
    std::atomic<bool> abort{false};
    FetchControl control;  // default limits: only the flag can end it soon
    control.abort = &abort;
    FetchDiagnostics diag;
    std::string body = "unset";
    std::thread worker([&] { body = httpGetWithDiagnostics(server.url("/feed"), &diag, control); });
    ASSERT_TRUE(server.waitForRequests(1));
    abort = true;
    worker.join();
    EXPECT_EQ(body, "");
    EXPECT_EQ(diag.errorCode, uint32_t(CURLE_ABORTED_BY_CALLBACK));

    // A flag already set sends nothing more.
    EXPECT_EQ(internetGetText(server.url("/again"), {}, control), "");
}

// The feed server asks for Basic credentials; the helper answers with them
// and they show up nowhere else.
TEST(HttpFetch, CredentialsAnswerTheChallengeAndStayPrivate) {
    const std::string user = "listener", password = "s3cr3t-pa55";
    IcyServer server([&](const std::string& head) {
        std::string auth = testsupport::requestHeader(head, "Authorization");
        if (auth == testsupport::basicAuthorization(user, password)) return ok("<rss>members</rss>");
        if (auth == testsupport::basicAuthorization("solo", "")) return ok("<rss>no password</rss>");
        return status("HTTP/1.1 401 Unauthorized", "denied " + auth, {"WWW-Authenticate: Basic realm=\"feeds\""});
    });
    FetchDiagnostics diag;
    EXPECT_EQ(httpGetWithCredentials(server.url("/feed.xml"), user, password, &diag, quick()), "<rss>members</rss>");
    EXPECT_EQ(diag.httpStatus, 200u);
    auto heads = server.requests();
    ASSERT_EQ(heads.size(), 2u);
    // Sent only once asked, and never in the request line.
    EXPECT_EQ(testsupport::requestHeader(heads[0], "Authorization"), "");
    EXPECT_EQ(heads[1].find(password), std::string::npos);
    EXPECT_EQ(testsupport::requestTarget(heads[1]), "/feed.xml");

    // One of the two may be empty.
    EXPECT_EQ(httpGetWithCredentials(server.url("/feed.xml"), "solo", "", nullptr, quick()), "<rss>no password</rss>");

    // Refused: the error page and its status, and no trace of the password.
    FetchDiagnostics refused;
    std::string body = httpGetWithCredentials(server.url("/feed.xml"), user, "wrong-guess", &refused, quick());
    EXPECT_EQ(refused.httpStatus, 401u);
    EXPECT_EQ(body.rfind("denied", 0), 0u);
    for (const std::string* field : {&refused.errorText, &diag.errorText, &diag.responsePreview})
        EXPECT_EQ(field->find(password), std::string::npos);

    // Without credentials the challenge stays unanswered.
    FetchDiagnostics anonymous;
    EXPECT_EQ(httpGetWithCredentials(server.url("/feed.xml"), "", "", &anonymous, quick()), "denied ");
    EXPECT_EQ(anonymous.httpStatus, 401u);
}

// Documents that name their own encoding come back byte for byte; a failed
// transfer still gives nothing.
TEST(HttpFetch, BytesAsTheyArrived) {
    const std::string latin1("<?xml encoding=\"ISO-8859-1\"?><t>Caf\xE9\0tail</t>", 45);
    IcyServer server([&](const std::string& head) {
        if (testsupport::requestTarget(head) == "/big") return ok(std::string(5000, 'x'));
        if (testsupport::requestHeader(head, "Authorization") != testsupport::basicAuthorization("u", "p"))
            return status("HTTP/1.1 401 Unauthorized", "", {"WWW-Authenticate: Basic realm=\"feeds\""});
        return ok(latin1);
    });
    FetchDiagnostics diag;
    EXPECT_EQ(httpGetBytesWithCredentials(server.url("/feed"), "u", "p", &diag, quick()), latin1);
    EXPECT_EQ(diag.bytesReceived, latin1.size());
    EXPECT_EQ(diag.responsePreview, "<?xml encoding=\"ISO-8859-1\"?><t>Caf\xEF\xBF\xBD");
    EXPECT_EQ(httpGetBytesWithCredentials(server.url("/feed"), "", "", nullptr, quick()), "");

    FetchControl small = quick();
    small.maxBodyBytes = 1000;
    FetchDiagnostics tooBig;
    EXPECT_EQ(httpGetBytesWithCredentials(server.url("/big"), "", "", &tooBig, small), "");
    EXPECT_NE(tooBig.errorCode, 0u);
}

// A redirect to another host takes the credentials no further.
TEST(HttpFetch, CredentialsStayWithTheHostThatAskedForThem) {
    IcyServer other([](const std::string&) { return ok("elsewhere"); });
    // The same loopback address under another name: another host to curl.
    const std::string otherUrl = "http://localhost:" + std::to_string(other.port()) + "/moved";
    IcyServer server([&](const std::string& head) {
        if (testsupport::requestHeader(head, "Authorization").empty())
            return status("HTTP/1.1 401 Unauthorized", "", {"WWW-Authenticate: Basic realm=\"feeds\""});
        return status("HTTP/1.1 302 Found", "", {"Location: " + otherUrl});
    });
    EXPECT_EQ(httpGetWithCredentials(server.url("/feed"), "u", "p", nullptr, quick()), "elsewhere");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(testsupport::requestHeader(other.requests()[0], "Authorization"), "");
}

TEST(HttpFetch, UrlEncodeQuery) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Rock & Roll", "Rock+%26+Roll"},
        {"\xC3\xA9", "%C3%A9"},
        {"a~b_c.d-e", "a~b_c.d-e"},
        {"AZaz09", "AZaz09"},
        {"a/b?c=d#e", "a%2Fb%3Fc%3Dd%23e"},
        {"\xF0\x9F\x8E\xB5", "%F0%9F%8E%B5"},  // a whole 4-byte character
        {std::string("\0+", 2), "%00%2B"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(urlEncodeQuery(c.in), c.out) << c.in;
}

// Saving to a file: only a whole 2xx body counts, and an error page never
// reaches the file.
TEST(HttpFetch, DownloadToFileWritesOnlyWholeSuccessfulBodies) {
    // Not a multiple of any buffer size, and bytes text would not survive.
    std::string payload(300'007, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char((i * 131 + i / 977) & 0xFF);
    auto cut = [&] {
        HttpReply r = ok(payload);
        r.maxBytes = 100'000;  // announces all of it, sends a third, closes
        return r;
    };
    auto unannounced = [&] {
        HttpReply r = ok(payload);
        r.contentLength = false;  // HTTP/1.0 style: the body ends when the connection does
        return r;
    };
    auto chunked = [&] {
        HttpReply r = unannounced();
        r.chunked = true;
        return r;
    };
    struct Case {
        const char* name;
        std::string path;
        bool success;
        std::string written;
        uint32_t status;
        uint32_t error;
        uint64_t expected;  // as announced; 0 when not
    } cases[] = {
        {"announced length", "/ok", true, payload, 200, 0, payload.size()},
        {"no length", "/plain", true, payload, 200, 0, 0},
        {"chunked", "/chunked", true, payload, 200, 0, 0},
        {"through a tracker's redirects", "/track", true, payload, 200, 0, payload.size()},
        {"error page", "/missing", false, "", 404, CURLE_HTTP_RETURNED_ERROR, 0},
        {"empty error", "/gone", false, "", 410, CURLE_HTTP_RETURNED_ERROR, 0},
        {"not modified", "/same", false, "", 304, CURLE_HTTP_RETURNED_ERROR, 0},
        {"cut short of its length", "/cut", false, payload.substr(0, 100'000), 200, CURLE_PARTIAL_FILE,
         payload.size()},
    };
    IcyServer server([&](const std::string& head) {
        const std::string target = testsupport::requestTarget(head);
        if (target == "/ok") return ok(payload);
        if (target == "/plain") return unannounced();
        if (target == "/chunked") return chunked();
        if (target == "/track") return status("HTTP/1.1 302 Found", "moved", {"Location: /hop"});
        if (target == "/hop") return status("HTTP/1.1 301 Moved Permanently", "", {"Location: /ok"});
        if (target == "/gone") return status("HTTP/1.1 410 Gone");
        if (target == "/same") return status("HTTP/1.1 304 Not Modified");
        if (target == "/cut") return cut();
        return status("HTTP/1.1 404 Not Found", "<html>Not Found</html>");
    });
    const std::string dir = testsupport::tempDir("download-to-file");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/out";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::atomic<uint64_t> received{0}, expected{0};
        FetchDiagnostics diag;
        EXPECT_EQ(httpDownloadToFile(server.url(c.path), fd, &received, &expected, &diag, quick()), c.success);
        ::close(fd);
        EXPECT_TRUE(testsupport::readFile(path) == c.written) << testsupport::readFile(path).size();
        EXPECT_EQ(received.load(), c.written.size());
        EXPECT_EQ(diag.bytesReceived, c.written.size());
        EXPECT_EQ(expected.load(), c.expected);
        EXPECT_EQ(diag.httpStatus, c.status);
        EXPECT_EQ(diag.errorCode, c.error);
        EXPECT_EQ(diag.errorText, fetchErrorText(c.error));
    }
    // The file is the bytes served: compression is not asked for, so the
    // length announced is the length saved.
    const std::string head = server.requests().front();
    EXPECT_EQ(testsupport::requestTarget(head), "/ok");
    EXPECT_EQ(testsupport::requestHeader(head, "Accept-Encoding"), "");
    EXPECT_EQ(testsupport::requestHeader(head, "User-Agent"), "Voxtrellian/1.0");
}

TEST(HttpFetch, DownloadToFileFailsOnWhatTheDiskAndTheLimitsRefuse) {
    const std::string body(200'000, 'e');
    IcyServer server([&](const std::string&) { return ok(body); });
    FetchDiagnostics diag;

    // A full disk.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(httpDownloadToFile(server.url("/ep.mp3"), full, nullptr, nullptr, &diag, quick()));
    ::close(full);
    EXPECT_EQ(diag.errorCode, uint32_t(CURLE_WRITE_ERROR));

    // Over the size cap.
    const std::string path = testsupport::tempDir("download-limits") + "/out";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    FetchControl capped = quick();
    capped.maxBodyBytes = 50'000;
    FetchDiagnostics tooBig;
    EXPECT_FALSE(httpDownloadToFile(server.url("/ep.mp3"), fd, nullptr, nullptr, &tooBig, capped));
    EXPECT_EQ(tooBig.errorCode, uint32_t(CURLE_FILESIZE_EXCEEDED));

    // Only http and https; nothing is asked of anyone for the others.
    FetchDiagnostics scheme;
    EXPECT_FALSE(httpDownloadToFile("file:///etc/hostname", fd, nullptr, nullptr, &scheme, quick()));
    EXPECT_EQ(scheme.errorText, kUnsupportedSchemeText);
    ::close(fd);
    EXPECT_EQ(testsupport::readFile(path), "");
    EXPECT_EQ(server.requests().size(), 2u);
}
