#include "net/http_fetch.h"

#include "platform/text_case.h"
#include "platform/legacy_text.h"

#include <dlfcn.h>
// The pointers below stand in for curl's functions; curl's type-checking
// macros would wrap them in GCC statement expressions for nothing.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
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

struct Sink {
    std::string body;
    size_t cap = 0;
    bool tooBig = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (n > sink->cap - sink->body.size()) {
        sink->tooBig = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

struct Outcome {
    std::string body;        // raw bytes, as many as arrived
    uint32_t status = 0;     // of the final response; 0 when none
    CURLcode result = CURLE_OK;
};

struct Credentials {
    const std::string& user;
    const std::string& password;
};

// One GET, run to its end, its limits or its abort.  The library is loaded.
Outcome perform(const std::string& url, const std::vector<std::string>& headers, const Credentials* login,
                const FetchControl& control) {
    Outcome out;
    Sink sink;
    sink.cap = control.maxBodyBytes;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headerList = nullptr;
    if (!easy || !multi) {
        out.result = CURLE_OUT_OF_MEMORY;
    } else {
        for (const std::string& h : headers) headerList = curl_slist_append(headerList, h.c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        // Playlists and feeds are often behind a redirect; anything that is
        // not http(s) (file://, a redirect to a local scheme) is refused.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(kFetchMaxRedirects));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, control.connectTimeoutMs)));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max(1, control.totalTimeoutMs)));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (control.stallTimeoutMs + 999) / 1000)));
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(control.maxBodyBytes));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
        if (login) {
            // Sent only when the server asks, and only to the host of the
            // URL: curl withholds them from a host a redirect leads to.
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
            curl_easy_setopt(easy, CURLOPT_USERNAME, login->user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, login->password.c_str());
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
    if (sink.tooBig) out.result = CURLE_FILESIZE_EXCEEDED;
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    out.body = std::move(sink.body);
    return out;
}

}  // namespace fetchcurl

namespace {

constexpr size_t kPreviewBytes = 400;

// Body bytes as the program's text: up to the first NUL, valid UTF-8.
std::string bodyText(std::string_view raw) { return repairedUtf8(raw.substr(0, raw.find('\0'))); }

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
    fetchcurl::Outcome out = fetchcurl::perform(url, {"Accept: */*"}, login, control);
    if (diag) {
        diag->httpStatus = out.status;
        diag->bytesReceived = out.body.size();
        diag->responsePreview = bodyText(std::string_view(out.body).substr(0, kPreviewBytes));
        if (out.result != CURLE_OK) {
            diag->errorCode = uint32_t(out.result);
            diag->errorText = fetchErrorText(diag->errorCode);
        }
    }
    if (out.result != CURLE_OK) return {};
    return rawBody ? std::move(out.body) : bodyText(out.body);
}

// With credentials only when either is given.
std::string diagnosedGetAs(const std::string& url, const std::string& user, const std::string& password,
                           FetchDiagnostics* diag, const FetchControl& control, bool rawBody) {
    if (user.empty() && password.empty()) return diagnosedGet(url, nullptr, diag, control, rawBody);
    const fetchcurl::Credentials login{user, password};
    return diagnosedGet(url, &login, diag, control, rawBody);
}

}  // namespace

std::string internetGetText(const std::string& url, std::string_view extraHeaders, const FetchControl& control) {
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) return {};
    if (!fetchcurl::loadCurl()) return {};
    std::vector<std::string> headers{"Accept: */*"};
    // Complete lines, each ended by CR LF; a last line without one still counts.
    while (!extraHeaders.empty()) {
        size_t end = extraHeaders.find_first_of("\r\n");
        std::string_view line = extraHeaders.substr(0, end);
        if (!line.empty()) headers.emplace_back(line);
        if (end == std::string_view::npos) break;
        extraHeaders.remove_prefix(end + 1);
    }
    fetchcurl::Outcome out = fetchcurl::perform(url, headers, nullptr, control);
    return out.result == CURLE_OK ? bodyText(out.body) : std::string();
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
