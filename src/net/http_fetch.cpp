#include "net/http_fetch.h"

#include "platform/text_case.h"
#include "platform/legacy_text.h"
#include "platform/url_text.h"
#include "shell/text_format.h"
#include "shell/translate.h"

#include <dlfcn.h>
// The pointers below stand in for curl's functions; curl's type-checking
// macros would wrap them in GCC statement expressions for nothing.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace fetchcurl {

// libcurl and the TLS, compression and resolver libraries behind it are
// loaded on the first request: most listeners never search for a station
// or fetch a feed, and every start of the player would map them.  These
// pointers take the names of the library's functions, so the code below
// reads as plain curl calls.
#define VOX_CURL_FUNCTIONS(X)                                                                              \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_cleanup)   \
    X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init)                  \
    X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll)         \
    X(curl_multi_info_read) X(curl_multi_cleanup)
#define VOX_CURL_POINTER(name) decltype(&::name) name = nullptr;
VOX_CURL_FUNCTIONS(VOX_CURL_POINTER)
#undef VOX_CURL_POINTER

// Loads and initialises the library once (any thread); false when it or
// one of its functions is missing.
bool loadCurl() {
    static const bool loaded = [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool all = true;
#define VOX_CURL_LOOKUP(name) all = all && (name = reinterpret_cast<decltype(name)>(dlsym(lib, #name)));
        VOX_CURL_FUNCTIONS(VOX_CURL_LOOKUP)
#undef VOX_CURL_LOOKUP
        return all && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return loaded;
}

// How often the transfer loop looks at the caller's abort flag.
constexpr int kAbortPollMs = 50;

// Where a response body goes as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Once, before the first bytes of the final response's body, with its
    // status and announced length (-1 when none).  False refuses the body.
    virtual bool begin(uint32_t /*status*/, int64_t /*length*/) { return true; }
    // False ends the transfer (a failed write).
    virtual bool write(std::string_view bytes) = 0;
};

// Collects the body in memory, for the small documents.
class StringSink : public BodySink {
public:
    bool write(std::string_view bytes) override {
        body.append(bytes);
        return true;
    }
    std::string body;
};

struct Outcome {
    uint32_t status = 0;     // of the final response; 0 when none
    CURLcode result = CURLE_OK;
    uint64_t bytes = 0;      // body bytes handed to the sink
};

struct Credentials {
    const std::string& user;
    const std::string& password;
};

// What the write callback needs: the sink and the size cap.
struct Transfer {
    CURL* easy;
    BodySink& sink;
    uint64_t cap;
    uint64_t bytes = 0;
    bool begun = false;
    bool tooBig = false;
    bool refused = false;  // by begin(): the status or the length
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->begun) {
        t->begun = true;
        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!t->sink.begin(uint32_t(std::max(0L, status)), int64_t(length))) {
            t->refused = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
    }
    if (n > t->cap - t->bytes) {
        t->tooBig = true;
        return 0;
    }
    if (!t->sink.write(std::string_view(data, n))) return 0;
    t->bytes += n;
    return n;
}

// Per-request options beyond the limits.
struct RequestOptions {
    const Credentials* login = nullptr;
    // Larger reads for files: fewer, bigger writes to disk.
    long bufferBytes = 0;  // 0: curl's default (16 KiB)
    // Documents may come compressed; a file is saved as the bytes served,
    // so that its length is the one announced.
    bool acceptCompressed = true;
};

// One GET, run to its end, its limits or its abort, its body handed to
// `sink`.  The library is loaded.
Outcome perform(const std::string& given, const std::vector<std::string>& headers, const RequestOptions& options,
                const FetchControl& control, BodySink& sink) {
    Outcome out;
    // Every request passes here: an address whose bytes would split the
    // request line is refused before anything is sent.
    const std::string url = sendableUrl(given);
    if (url.empty()) {
        out.result = CURLE_URL_MALFORMAT;
        return out;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headerList = nullptr;
    Transfer transfer{easy, sink, uint64_t(control.maxBodyBytes)};
    if (!easy || !multi) {
        out.result = CURLE_OUT_OF_MEMORY;
    } else {
        for (const std::string& h : headers) headerList = curl_slist_append(headerList, h.c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        // Playlists, feeds and enclosures are often behind a redirect;
        // anything that is not http(s) (file://, a redirect to a local
        // scheme) is refused.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, control.redirectsHttpsOnly ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(std::max(0, control.maxRedirects)));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        if (options.acceptCompressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, control.connectTimeoutMs)));
        if (control.totalTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(control.totalTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (control.stallTimeoutMs + 999) / 1000)));
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(control.maxBodyBytes));
        if (options.bufferBytes > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.bufferBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        if (options.login) {
            // Sent only when the server asks, and only to the host of the
            // URL: curl withholds them from a host a redirect leads to.
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
            curl_easy_setopt(easy, CURLOPT_USERNAME, options.login->user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, options.login->password.c_str());
        }
        curl_multi_add_handle(multi, easy);
        for (;;) {
            if (control.abort && control.abort->load(std::memory_order_acquire)) {
                out.result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                out.result = CURLE_RECV_ERROR;
                break;
            }
            bool done = running == 0;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    out.result = msg->data.result;
                    done = true;
                }
            }
            if (done) break;
            curl_multi_poll(multi, nullptr, 0, kAbortPollMs, nullptr);
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        out.status = uint32_t(std::max(0L, status));
        curl_multi_remove_handle(multi, easy);
    }
    if (transfer.tooBig) out.result = CURLE_FILESIZE_EXCEEDED;
    if (transfer.refused) out.result = CURLE_HTTP_RETURNED_ERROR;
    out.bytes = transfer.bytes;
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    return out;
}

}  // namespace fetchcurl

namespace {

constexpr size_t kPreviewBytes = 400;

// Body bytes as the program's text: up to the first NUL, valid UTF-8.
std::string bodyText(std::string_view raw) { return repairedUtf8(raw.substr(0, raw.find('\0'))); }

void reportOutcome(const fetchcurl::Outcome& out, FetchDiagnostics* diag) {
    diag->httpStatus = out.status;
    diag->bytesReceived = size_t(out.bytes);
    if (out.result != CURLE_OK) {
        diag->errorCode = uint32_t(out.result);
        diag->errorText = fetchErrorText(diag->errorCode);
    }
}

// The diagnostic helpers' GET.  A transfer that ends in an error gives no
// body: a cut-off document passed on as complete would be read as a
// shorter, wrong one.
std::string diagnosedGet(const std::string& url, const fetchcurl::Credentials* login, FetchDiagnostics* diag,
                         const FetchControl& control, bool rawBody = false) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        if (diag) diag->errorText = kUnsupportedSchemeText;
        return {};
    }
    if (!fetchcurl::loadCurl()) {
        if (diag) diag->errorText = kCurlMissingText;
        return {};
    }
    fetchcurl::StringSink sink;
    fetchcurl::Outcome out = fetchcurl::perform(url, {"Accept: */*"}, {login}, control, sink);
    if (diag) {
        reportOutcome(out, diag);
        diag->responsePreview = bodyText(std::string_view(sink.body).substr(0, kPreviewBytes));
    }
    if (out.result != CURLE_OK) return {};
    return rawBody ? std::move(sink.body) : bodyText(sink.body);
}

// With credentials only when either is given.
std::string diagnosedGetAs(const std::string& url, const std::string& user, const std::string& password,
                           FetchDiagnostics* diag, const FetchControl& control, bool rawBody) {
    if (user.empty() && password.empty()) return diagnosedGet(url, nullptr, diag, control, rawBody);
    const fetchcurl::Credentials login{user, password};
    return diagnosedGet(url, &login, diag, control, rawBody);
}

}  // namespace

std::string internetGetText(const std::string& url, std::string_view extraHeaders, const FetchControl& control,
                            FetchDiagnostics* diag) {
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        if (diag) diag->errorText = kUnsupportedSchemeText;
        return {};
    }
    if (!fetchcurl::loadCurl()) {
        if (diag) diag->errorText = kCurlMissingText;
        return {};
    }
    std::vector<std::string> headers{"Accept: */*"};
    // Complete lines, each ended by CR LF; a last line without one still counts.
    while (!extraHeaders.empty()) {
        size_t end = extraHeaders.find_first_of("\r\n");
        std::string_view line = extraHeaders.substr(0, end);
        if (!line.empty()) headers.emplace_back(line);
        if (end == std::string_view::npos) break;
        extraHeaders.remove_prefix(end + 1);
    }
    fetchcurl::StringSink sink;
    fetchcurl::Outcome out = fetchcurl::perform(url, headers, {}, control, sink);
    if (diag) {
        reportOutcome(out, diag);
        diag->responsePreview = bodyText(std::string_view(sink.body).substr(0, kPreviewBytes));
    }
    return out.result == CURLE_OK ? bodyText(sink.body) : std::string();
}

std::string httpGetWithDiagnostics(const std::string& url, FetchDiagnostics* diag, const FetchControl& control) {
    return diagnosedGet(url, nullptr, diag, control);
}

std::string httpGetWithCredentials(const std::string& url, const std::string& user, const std::string& password,
                                   FetchDiagnostics* diag, const FetchControl& control) {
    return diagnosedGetAs(url, user, password, diag, control, false);
}

std::string httpGetBytesWithCredentials(const std::string& url, const std::string& user, const std::string& password,
                                        FetchDiagnostics* diag, const FetchControl& control) {
    return diagnosedGetAs(url, user, password, diag, control, true);
}

namespace {

// Writes the body to a file descriptor, refusing a response that is not a
// success before anything of it reaches the file.
class FileSink : public fetchcurl::BodySink {
public:
    FileSink(int fd, std::atomic<uint64_t>* received, std::atomic<uint64_t>* expected)
        : fd_(fd), received_(received), expected_(expected) {}
    bool begin(uint32_t status, int64_t length) override {
        if (status < 200 || status > 299) return false;
        if (length >= 0 && expected_) expected_->store(uint64_t(length), std::memory_order_relaxed);
        return true;
    }
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeErrno = n < 0 ? errno : ENOSPC;  // ENOSPC, EIO, EFBIG, ...
                return false;
            }
            bytes.remove_prefix(size_t(n));
            if (received_) received_->fetch_add(uint64_t(n), std::memory_order_relaxed);
        }
        return true;
    }

    int writeErrno = 0;

private:
    int fd_;
    std::atomic<uint64_t>* received_;
    std::atomic<uint64_t>* expected_;
};

}  // namespace

FetchControl downloadFetchControl() {
    FetchControl control;
    control.connectTimeoutMs = kDownloadConnectTimeoutMs;
    control.stallTimeoutMs = kDownloadStallTimeoutMs;
    control.totalTimeoutMs = 0;
    control.maxBodyBytes = kDownloadMaxBytes;
    return control;
}

bool httpDownloadToFile(const std::string& url, int fd, std::atomic<uint64_t>* received,
                        std::atomic<uint64_t>* expected, FetchDiagnostics* diag, const FetchControl& control) {
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        if (diag) diag->errorText = kUnsupportedSchemeText;
        return false;
    }
    if (!fetchcurl::loadCurl()) {
        if (diag) diag->errorText = kCurlMissingText;
        return false;
    }
    FileSink sink(fd, received, expected);
    fetchcurl::RequestOptions options;
    options.bufferBytes = 64 * 1024;
    options.acceptCompressed = false;
    fetchcurl::Outcome out = fetchcurl::perform(url, {"Accept: */*"}, options, control, sink);
    // A body that ended without an error but is not a success (a 304, a
    // 3xx that was not followed, an empty 404) is no file either.
    if (out.result == CURLE_OK && (out.status < 200 || out.status > 299)) out.result = CURLE_HTTP_RETURNED_ERROR;
    if (diag) {
        reportOutcome(out, diag);
        diag->writeErrno = sink.writeErrno;
    }
    return out.result == CURLE_OK;
}

std::string urlEncodeQuery(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(ch);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

std::string fetchErrorText(uint32_t code) {
    if (code == 0 || !fetchcurl::loadCurl()) return {};
    const char* message = fetchcurl::curl_easy_strerror(static_cast<CURLcode>(code));
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string fetchFailureReason(const FetchDiagnostics& diag) {
    if (diag.errorText == kMalformedAnswerText) return translate("the answer could not be read");
    if (diag.errorCode == 0) {
        if (!diag.errorText.empty()) return translate(diag.errorText);  // the scheme, the library
        if (diag.httpStatus >= 200 && diag.httpStatus <= 299) return {};
        if (diag.httpStatus == 0) return translate("the server did not answer");
        return formatText(translate("the server answered %d"), int(diag.httpStatus));
    }
    static const struct {
        CURLcode code;
        const char* text;
    } kReasons[] = {
        {CURLE_COULDNT_CONNECT, N_("the server refused the connection")},
        {CURLE_COULDNT_RESOLVE_HOST, N_("the server's name is unknown")},
        {CURLE_COULDNT_RESOLVE_PROXY, N_("the proxy's name is unknown")},
        {CURLE_OPERATION_TIMEDOUT, N_("the server did not answer in time")},
        {CURLE_FILESIZE_EXCEEDED, N_("the answer is too large")},
        {CURLE_PEER_FAILED_VERIFICATION, N_("the server's certificate is not valid")},
        {CURLE_SSL_CACERT_BADFILE, N_("the server's certificate cannot be checked")},
        {CURLE_SSL_CONNECT_ERROR, N_("the secure connection failed")},
        {CURLE_WEIRD_SERVER_REPLY, N_("the server's answer is not valid")},
        {CURLE_RECV_ERROR, N_("the server's answer was cut off or not valid")},
        {CURLE_GOT_NOTHING, N_("the server closed the connection without answering")},
        {CURLE_PARTIAL_FILE, N_("the answer was cut off")},
        {CURLE_TOO_MANY_REDIRECTS, N_("too many redirects")},
        {CURLE_UNSUPPORTED_PROTOCOL, N_("the address is not http or https")},
        {CURLE_URL_MALFORMAT, N_("the address is not valid")},
        {CURLE_ABORTED_BY_CALLBACK, N_("cancelled")},
    };
    for (const auto& r : kReasons)
        if (diag.errorCode == uint32_t(r.code)) return translate(r.text);
    if (diag.errorCode == uint32_t(CURLE_HTTP_RETURNED_ERROR) && diag.httpStatus >= 300)
        return formatText(translate("the server answered %d"), int(diag.httpStatus));
    std::string text = diag.errorText.empty() ? fetchErrorText(diag.errorCode) : diag.errorText;
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}
