// Blocking HTTP GET of small text documents (search results, playlists,
// feeds) for the radio and podcast code, and of large files streamed
// straight to disk (podcast episodes).
//
// Every call makes its own connection and forgets it afterwards: nothing is
// cached, retried, or remembered between calls (no cookies, no
// credentials).  Calls block their caller, so they belong on a worker
// thread; each one is bounded by the limits in FetchControl and can be
// stopped from another thread through its abort flag.
//
// libcurl is opened on the first request, so a player that never goes
// online never maps it.  When it cannot be opened every request fails with
// kCurlMissingText in its diagnostics.
//
// The text helpers take bodies as UTF-8 whatever the server declares; the
// text handed back ends at the first NUL byte of the body, and bytes that
// are not UTF-8 come back as U+FFFD.  They do not judge the status code: an
// error page is returned like any other body, and the diagnostics carry the
// status.  The download helper does judge it.
//
// Thread-safe: no shared state apart from the library handle.
#pragma once

#include "shell/translate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kUserAgent = "Voxtrellian/1.0";
// Fixed texts of FetchDiagnostics::errorText (translation keys).
inline constexpr const char* kUnsupportedSchemeText = N_("Unsupported URL scheme (expected http:// or https://)");
inline constexpr const char* kCurlMissingText = N_("The network library (libcurl.so.4) could not be loaded");

// Default limits.  A document that takes longer than this is not one of
// the small ones these helpers are for.
inline constexpr int kFetchConnectTimeoutMs = 15'000;
inline constexpr int kFetchTotalTimeoutMs = 120'000;
// A transfer that delivers nothing for this long is given up.
inline constexpr int kFetchStallTimeoutMs = 30'000;
inline constexpr size_t kFetchMaxBodyBytes = size_t(32) << 20;
inline constexpr int kFetchMaxRedirects = 10;

// Limits for files saved to disk: big episodes over slow lines take as long
// as they take, but a server that stops sending is given up.
inline constexpr int kDownloadConnectTimeoutMs = 60'000;
inline constexpr int kDownloadStallTimeoutMs = 60'000;
inline constexpr size_t kDownloadMaxBytes = size_t(4) << 30;

// How one request is bounded.  The defaults suit every caller; tests
// shorten them.
struct FetchControl {
    // Set by another thread (cancel, exit) to end the transfer; the call
    // returns within about 50 ms.  Must outlive the call.  Null: none.
    const std::atomic<bool>* abort = nullptr;
    int connectTimeoutMs = kFetchConnectTimeoutMs;
    int totalTimeoutMs = kFetchTotalTimeoutMs;  // 0: no limit
    int stallTimeoutMs = kFetchStallTimeoutMs;
    // A larger body fails the request (decoded bytes, after any
    // compression is undone).
    size_t maxBodyBytes = kFetchMaxBodyBytes;
    // Redirects followed before the request fails.
    int maxRedirects = kFetchMaxRedirects;
    // A redirect may lead only to an https address (a program download
    // must not be turned into a plain-http one on the way).
    bool redirectsHttpsOnly = false;
};

// What happened to one request, for the podcast failure report.  The caller
// creates it value-initialised; the helpers write the fields they own and
// never the two counts the feed reader fills in.
struct FetchDiagnostics {
    uint32_t httpStatus = 0;         // of the final response; 0 when none arrived
    uint32_t errorCode = 0;          // CURLcode of the failed transfer; 0 when it succeeded
    std::string errorText;           // fetchErrorText(errorCode), or a fixed text (scheme, library)
    size_t bytesReceived = 0;        // body bytes read, whether or not the transfer completed
    int32_t itemTagCount = 0;        // written by the feed reader
    int32_t episodesExtracted = 0;   // written by the feed reader
    std::string responsePreview;     // the first min(bytesReceived, 400) body bytes as text
    int writeErrno = 0;              // httpDownloadToFile: errno of a failed write to the file
};

// GET `url` (http or https, scheme in any letter case).  `extraHeaders`:
// complete header lines, each ending in CR LF, sent after "Accept: */*".
// The body as text; empty when the request failed, the body was empty, or
// the scheme is not http/https.  `diag` as for httpGetWithDiagnostics.
std::string internetGetText(const std::string& url, std::string_view extraHeaders = {},
                            const FetchControl& control = {}, FetchDiagnostics* diag = nullptr);

// GET `url`, which must begin with "https://" or "http://" exactly (lower
// case).  The body as text whatever the status; empty on failure, with the
// reason in `diag` when one is given.
std::string httpGetWithDiagnostics(const std::string& url, FetchDiagnostics* diag = nullptr,
                                   const FetchControl& control = {});

// As httpGetWithDiagnostics, answering the server's authentication
// challenge with `user` and `password` when either is not empty.  The
// credentials travel only in the Authorization header, only to the host
// that asked (not to a host a redirect leads to), and appear in no log and
// no diagnostics.
std::string httpGetWithCredentials(const std::string& url, const std::string& user, const std::string& password,
                                   FetchDiagnostics* diag = nullptr, const FetchControl& control = {});

// As httpGetWithCredentials, but the body comes back as the bytes that
// arrived (NUL bytes and bytes that are not UTF-8 included), for documents
// that name their own encoding, such as XML feeds.  The preview in `diag`
// is text as for the other helpers.
std::string httpGetBytesWithCredentials(const std::string& url, const std::string& user,
                                        const std::string& password, FetchDiagnostics* diag = nullptr,
                                        const FetchControl& control = {});

// The limits of a download: kDownloadConnectTimeoutMs, kDownloadStallTimeoutMs,
// no total time limit, kDownloadMaxBytes; no abort flag.
FetchControl downloadFetchControl();

// GETs `url` (http or https, scheme in any letter case; redirects followed
// to http and https only) and writes the body to `fd` as it arrives, in
// pieces of at most 64 KiB: nothing is held in memory.  True only when the
// final response had a 2xx status and the whole body was written: a status
// outside 2xx fails before a byte is written (an error page is not a
// file), and so do a transfer error, a body cut short of its
// Content-Length, a body over the size limit, a failed write (disk full)
// and the abort flag.  After a failure `fd` may hold part of the body; the
// caller decides what becomes of it.  `received` counts the body bytes
// written; `expected` is set to the announced length of the final body
// (left alone when none is announced); either may be null, and both are
// written on this thread while other threads read them.  `diag` as for
// httpGetWithDiagnostics, without the preview; a write error reports
// CURLE_WRITE_ERROR, a refused status CURLE_HTTP_RETURNED_ERROR.  Blocks:
// worker thread; returns within about 50 ms of the abort flag.
bool httpDownloadToFile(const std::string& url, int fd, std::atomic<uint64_t>* received,
                        std::atomic<uint64_t>* expected, FetchDiagnostics* diag, const FetchControl& control);

// UTF-8 text for a query string: letters, digits and - . _ ~ stay, a space
// becomes '+', every other byte becomes %XX (upper-case hex).
std::string urlEncodeQuery(std::string_view text);

// curl's message for a CURLcode without its trailing full stop and line
// break; empty for 0 and when the library is not loaded.
std::string fetchErrorText(uint32_t code);

// Set by a reader in FetchDiagnostics::errorText when a complete answer
// was not the kind of document asked for (not JSON, not OPML).
inline constexpr const char* kMalformedAnswerText = "malformed answer";

// Why a request failed, in a few words that fit "Search failed: %s": "the
// server refused the connection", "the server did not answer in time",
// "the answer is too large", "the server's certificate is not valid", "the
// server answered 404", "the answer could not be read" (and curl's own
// text for rarer errors).  Empty when the request succeeded with a 2xx
// status and the answer was readable.  Translated: GUI thread.
std::string fetchFailureReason(const FetchDiagnostics& diag);
