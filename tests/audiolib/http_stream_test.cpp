// Network sources against a real HTTP/ICY server on the loopback interface.
#include "audiolib/source.h"
#include "support/fixtures.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using al::Error;
using al::TagType;
namespace ts = testsupport;

// The directory is made on the first call and the same path is returned afterwards, so tests that
// use it must pick file names that do not clash.
const std::string& dir() {
    static const std::string d = ts::tempDir("http-stream-test");
    return d;
}

const std::string& radioMp3() { return ts::radioMp3(); }

// A network source never waits for data: an empty read before the end
// means "nothing yet".
std::vector<float> readAll(al::Source& s, size_t maxFrames = size_t(1) << 24) {
    // Sizes here mix two units: read() and maxFrames count frames, while the vectors hold
    // interleaved samples, so every crossing between them multiplies or divides by the channel
    // count.
    const size_t ch = size_t(s.channels());
    std::vector<float> out, buf(1500 * ch);
    while (out.size() / ch < maxFrames) {
        // The request shrinks near the limit so the result never exceeds maxFrames. With a limit
        // of 44100 and full reads, 29 rounds give 43500 frames and the last one asks for 600.
        size_t n = s.read(buf.data(), std::min<size_t>(1500, maxFrames - out.size() / ch));
        // There is no deadline in this loop: a source that stays empty without finishing keeps it
        // going. Callers need a stream that ends or one that can deliver maxFrames.
        if (n == 0 && !s.finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(n * ch));
    }
    return out;
}

// The ten-second default is for tests where the timeout should not matter; those that depend on
// it, or must outlast it, pass their own value.
al::NetOptions options(int timeoutMs = 10000) {
    al::NetOptions o;
    o.userAgent = "VoxTest/1.0";
    o.timeoutMs = timeoutMs;
    o.bufferMs = 2000;
    o.prebufPercent = 50;
    return o;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Counts onMeta calls; waits for a count with a deadline instead of sleeping.
struct MetaCounter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    // The lock lets the callback arrive on a different thread from the one in waitFor().
    void hit() {
        std::lock_guard<std::mutex> lk(m);
        ++calls;
        cv.notify_all();
    }
    // Returns the count reached, not whether n was reached. After a timeout it is below n, and it
    // can be above n, so comparing the result with n for equality catches missing calls as well as
    // surplus ones that have already arrived.
    int waitFor(int n) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return calls >= n; });
        return calls;
    }
};

// Builds one pass of the station with three titles, starting at byte 0, a third and two thirds of
// the audio. The last title also carries an empty StreamUrl, which lets a test check that the
// whole block is kept and not just the title. No length is announced.
ts::HttpReply radioReply(int metaInt) {
    const std::string& mp3 = radioMp3();
    ts::HttpReply r;
    r.headers = {"Content-Type: audio/mpeg", "icy-name:Test Radio", "icy-genre:Tests", "icy-br:128"};
    r.body = mp3;
    r.metaInt = metaInt;
    // Every block repeats the current title, as most servers do: only a
    // change may count.
    r.titles = {{0, "StreamTitle='One';"},
                {mp3.size() / 3, "StreamTitle='Two';"},
                {2 * mp3.size() / 3, "StreamTitle='Three';StreamUrl='';"}};
    return r;
}

TEST(HttpStream, IcyHeadersAndInBandTitles) {
    ts::IcyServer server([](const std::string&) { return radioReply(4000); });
    auto counter = std::make_shared<MetaCounter>();
    al::NetOptions opt = options();
    // The callback holds its own reference to the counter, so the counter lives as long as any
    // copy of the callback does.
    opt.onMeta = [counter] { counter->hit(); };
    // Starting from a value other than Ok makes the check below prove that the open really stored
    // its result.
    Error err = Error::Unknown;
    auto s = al::openUrlSource(server.url("/radio"), opt, err);
    ASSERT_EQ(err, Error::Ok);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rate(), 44100);
    EXPECT_EQ(s->channels(), 2);
    EXPECT_EQ(s->lengthFrames(), -1) << "no Content-Length: the length is unknown";
    // Even a seek to the very start is refused, since a live station cannot be rewound.
    EXPECT_FALSE(s->seek(0));
    EXPECT_NEAR(s->bitrateKbps(), 128, 0.5);

    // The server closes after one pass; by the end every title went by.
    std::vector<float> pcm = readAll(*s);
    // Samples divided by two channels and by the rate give seconds: 264600 / 2 / 44100 = 3. The
    // margin of 0.06 s leaves room for codec padding, but metadata decoded as audio or lost frames
    // would show up here or in the pitch.
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 3.0, 0.06);
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 440, 3);
    // Three seconds at 128 kbps are about 48000 bytes, so a block every 4000 bytes gives around a
    // dozen blocks but only three changes of title.
    EXPECT_EQ(counter->waitFor(3), 3);

    std::vector<std::string> tags;
    ASSERT_TRUE(s->tags(TagType::Meta, tags));
    // The whole list is compared, so just the latest title may be present; earlier ones must have
    // been replaced.
    EXPECT_EQ(tags, std::vector<std::string>{"StreamTitle='Three';StreamUrl='';"});
    ASSERT_TRUE(s->tags(TagType::Icy, tags));
    // The vector still holds the title from the query above, so this also requires tags() to
    // replace its contents rather than append. Content-Type must be absent: it belongs to the Http
    // list checked next.
    EXPECT_EQ(tags, (std::vector<std::string>{"icy-name:Test Radio", "icy-genre:Tests", "icy-br:128",
                                              "icy-metaint:4000"}));
    ASSERT_TRUE(s->tags(TagType::Http, tags));
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags[0], "HTTP/1.0 200 OK");
    EXPECT_TRUE(contains(tags, "Content-Type: audio/mpeg"));
    EXPECT_FALSE(s->tags(TagType::Id3v2, tags));

    auto requests = server.requests();
    // One request means the open did not probe the station first and then connect again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("GET /radio HTTP/1.1\r\n"), std::string::npos);
    // The line breaks on both sides make the match cover a complete header line, not part of a
    // longer one.
    EXPECT_NE(requests[0].find("\r\nIcy-MetaData: 1\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nUser-Agent: VoxTest/1.0\r\n"), std::string::npos);
}

// Chunked transfer coding around ICY blocks around MPEG frames: the audio
// that comes out is the same as from a plain body.
TEST(HttpStream, ChunkedBodyWithMetadataDecodesLikeAPlainOne) {
    std::map<std::string, std::vector<float>> decoded;
    for (bool chunked : {false, true}) {
        ts::IcyServer server([&](const std::string&) {
            // A block every 1000 bytes, against 4000 in the test above, makes far more block
            // boundaries fall at different places relative to the chunks and the MPEG frames.
            ts::HttpReply r = radioReply(1000);
            // Both passes use the same status line, so the transfer coding is the one difference
            // between the replies. Chunked coding is part of HTTP/1.1.
            r.statusLine = "HTTP/1.1 200 OK";
            r.chunked = chunked;
            return r;
        });
        auto counter = std::make_shared<MetaCounter>();
        al::NetOptions opt = options();
        opt.onMeta = [counter] { counter->hit(); };
        Error err = Error::Unknown;
        auto s = al::openUrlSource(server.url(), opt, err);
        ASSERT_EQ(err, Error::Ok) << chunked;
        decoded[chunked ? "chunked" : "plain"] = readAll(*s);
        EXPECT_EQ(counter->waitFor(3), 3) << chunked;
    }
    // Two empty results would compare equal, so the plain one has to contain audio before the
    // comparison means anything.
    ASSERT_FALSE(decoded["plain"].empty());
    // Exact equality is intended: the decoder gets the same bytes in both passes, and a single
    // byte of framing left in or taken out would disturb the samples.
    EXPECT_EQ(decoded["chunked"], decoded["plain"]);
}

TEST(HttpStream, EndlessStreamHasNoLengthAndStopsPromptly) {
    ts::IcyServer server([](const std::string&) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = radioMp3();
        r.loop = true;
        return r;
    });
    Error err = Error::Unknown;
    auto s = al::openUrlSource(server.url(), options(), err);
    ASSERT_EQ(err, Error::Ok);
    EXPECT_EQ(s->lengthFrames(), -1);
    // Longer than one pass of the looped body.
    std::vector<float> pcm = readAll(*s, 44100 * 5);
    // Five seconds are 220500 frames, while one pass of the body lasts three, so the read has to
    // cross the point where the body starts again.
    EXPECT_EQ(pcm.size() / 2, size_t(44100 * 5));
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 440, 3);
    s.reset();  // while the server keeps sending
}

// The network stops mid-stream: read() hands over what is queued instead
// of waiting for more, and freeing the stream does not wait for the (very
// long) timeout to expire.
TEST(HttpStream, StalledNetworkReturnsWhatIsBufferedAndFreesPromptly) {
    const std::string& mp3 = radioMp3();
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = mp3;
        r.stallAfter = mp3.size() * 2 / 3;  // two seconds
        return r;
    });
    al::NetOptions opt = options(600000);
    // The buffer is larger than the two seconds that will arrive, so it can never fill. A tenth of
    // it, 500 ms, is enough to let the open finish before the stall.
    opt.bufferMs = 5000;
    opt.prebufPercent = 10;
    Error err = Error::Unknown;
    auto s = al::openUrlSource(server.url(), opt, err);
    ASSERT_EQ(err, Error::Ok);
    std::vector<float> buf(size_t(44100) * 10 * 2);
    // A single read() rather than readAll(), which would go on polling a stalled stream that never
    // reports its end.
    size_t n = s->read(buf.data(), 44100 * 10);
    // The lower bound is the 500 ms of pre-buffer, 22050 frames. The upper one is 2.5 s, 110250
    // frames, which is the two seconds sent plus some margin.
    EXPECT_GE(n, size_t(44100 / 2));
    EXPECT_LE(n, size_t(44100 * 5 / 2));
    // Nothing is timed here; a teardown that waited for the network would hold the test for the
    // ten-minute timeout.
    s.reset();
}

TEST(HttpStream, ContentLengthMakesAFileThatSeeks) {
    std::string path = dir() + "/sweep.mp3";
    ASSERT_TRUE(ts::makeSweep(path, 3, 200, 3000, 0.5, 44100, 2, {"-metadata", "title=Over HTTP"}));
    std::string file = ts::readFile(path);
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r;
        r.statusLine = "HTTP/1.1 200 OK";
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = file;
        // The announced length is what sets this reply apart from the radio ones and gives the
        // source a known length and seeking.
        r.contentLength = true;
        return r;
    });
    Error err = Error::Unknown;
    // The same bytes opened from disk are the reference for length and samples.
    auto local = al::openFileSource(path, err);
    ASSERT_EQ(err, Error::Ok);
    std::vector<float> ref = readAll(*local);

    auto s = al::openUrlSource(server.url("/sweep.mp3"), options(), err);
    ASSERT_EQ(err, Error::Ok);
    EXPECT_EQ(s->lengthFrames(), local->lengthFrames());
    std::vector<float> all = readAll(*s);
    EXPECT_EQ(all.size(), ref.size());

    // The target is not a multiple of 1152, the frame size of MPEG-1 Layer III, so a seek that
    // merely lands on a nearby frame boundary is caught by the sample comparison.
    const int64_t target = 70001;
    // The source has just been read to its end, so the seek must also bring a finished stream back
    // to life.
    ASSERT_TRUE(s->seek(target));
    std::vector<float> got = readAll(*s);
    // This stops the test on a mismatch because the loop below indexes ref by the length of got
    // and would otherwise run past its end.
    ASSERT_EQ(got.size(), ref.size() - size_t(target) * 2);
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, double(std::fabs(got[i] - ref[size_t(target) * 2 + i])));
    EXPECT_LT(worst, 1e-3);

    // Shows that data was fetched from a byte offset instead of the file being downloaded again
    // from the start. One such request is enough.
    bool ranged = false;
    for (auto& r : server.requests()) ranged |= r.find("\r\nRange: bytes=") != std::string::npos;
    EXPECT_TRUE(ranged);
}

TEST(HttpStream, FollowsRedirects) {
    ts::IcyServer server([](const std::string& head) {
        ts::HttpReply r;
        // A prefix test on the request line; the space after the path keeps longer paths such as
        // /older from matching.
        if (head.rfind("GET /old ", 0) == 0) {
            r.statusLine = "HTTP/1.1 302 Found";
            r.headers = {"Location: /new"};
            r.body = "moved";
            r.contentLength = true;
            return r;
        }
        r.headers = {"Content-Type: audio/mpeg", "X-Where: new"};
        r.body = radioMp3();
        return r;
    });
    Error err = Error::Unknown;
    auto s = al::openUrlSource(server.url("/old"), options(), err);
    ASSERT_EQ(err, Error::Ok);
    std::vector<std::string> tags;
    ASSERT_TRUE(s->tags(TagType::Http, tags));
    // The tags must describe the final answer, so the 302 line and its headers may not remain in
    // the list.
    EXPECT_EQ(tags[0], "HTTP/1.0 200 OK");
    EXPECT_TRUE(contains(tags, "X-Where: new"));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpStream, ErrorCodes) {
    // The fixed seed gives the same noise on every run, so whether a decoder mistakes it for audio
    // does not vary.
    std::string noise(20000, '\0');
    std::mt19937 rng(3);
    for (char& c : noise) c = char(rng());
    ts::IcyServer server([&](const std::string& head) {
        ts::HttpReply r;
        // Keeps the method and path, so "GET /missing HTTP/1.1" becomes "GET /missing" and the
        // comparisons below are exact.
        std::string path = head.substr(0, head.find(" HTTP/"));
        if (path == "GET /missing") {
            r.statusLine = "HTTP/1.1 404 Not Found";
        } else if (path == "GET /broken") {
            r.statusLine = "HTTP/1.1 500 Internal Server Error";
        } else if (path == "GET /silent") {
            r.silent = true;
        } else if (path == "GET /raw-noise") {
            r.raw = true;
            r.body = noise;
        } else if (path == "GET /noise") {
            r.headers = {"Content-Type: audio/mpeg"};
            r.body = noise;
        } else if (path == "GET /forbidden") {
            r.statusLine = "HTTP/1.1 403 Forbidden";
        } else if (path == "GET /flood") {
            r.headerFlood = true;
        } else if (path == "GET /long-line") {
            r.headers = {"X-Padding: " + std::string(100000, 'x')};
        } else if (path == "GET /loop") {
            r.statusLine = "HTTP/1.1 301 Moved Permanently";
            r.headers = {"Location: /loop"};
        } else {
            // Anything else, a TLS hello among them, gets plain HTTP.
            r.raw = true;
            r.body = "HTTP/1.0 400 Bad Request\r\n\r\n";
        }
        return r;
    });
    struct Case {
        std::string url;
        int timeoutMs;
        Error want;
        int status = 0;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(ts::IcyServer::closedPort()) + "/", 5000, Error::FileOpen},
        {server.url("/missing"), 5000, Error::HttpStatus, 404},
        {server.url("/forbidden"), 5000, Error::HttpStatus, 403},
        {server.url("/broken"), 5000, Error::HttpStatus, 500},
        {server.url("/flood"), 5000, Error::NotStream},
        {server.url("/long-line"), 5000, Error::NotStream},
        {server.url("/loop"), 5000, Error::FileOpen},
        {server.url("/silent"), 1500, Error::Timeout},
        {server.url("/raw-noise"), 5000, Error::FileForm},
        {server.url("/noise"), 5000, Error::FileForm},
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/tls", 5000, Error::Ssl},
    };
    for (auto& c : cases) {
        // Starts as Ok so that a failed open which forgets to set its reason does not match any
        // expected code.
        Error err = Error::Ok;
        auto s = al::openUrlSource(c.url, options(c.timeoutMs), err);
        EXPECT_EQ(s, nullptr) << c.url;
        EXPECT_EQ(err, c.want) << c.url;
        // The status is read straight after its own open, before the next case makes another
        // request, and is compared only where the server's status is the reason for the failure.
        if (c.want == Error::HttpStatus) {
            EXPECT_EQ(al::lastHttpStatus(), c.status) << c.url;
        }
    }
}


// A TLS server whose certificate nobody signed: the open fails as a secure
// connection failure, not as "no connection".  Served by python3's ssl
// module with a key made by openssl, when both are there.
TEST(HttpStream, ASelfSignedCertificateFailsAsASecureConnection) {
    const std::string dir = ts::tempDir("self-signed");
    const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    // The key is written without a passphrase, so the script can load it with nobody there to type
    // one.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                             key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl";
    // Binding to port 0 lets the system choose a free port. It is printed after listen() and
    // flushed at once, so whoever reads the line can connect immediately. A failed handshake is
    // caught and the loop goes on until the process is killed.
    const std::string script =
        "import socket,ssl,sys\n"
        "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER);c.load_cert_chain(sys.argv[1],sys.argv[2])\n"
        "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(4)\n"
        "print(s.getsockname()[1],flush=True)\n"
        "while True:\n"
        "  a,_=s.accept()\n"
        "  try:\n"
        "    t=c.wrap_socket(a,server_side=True);t.recv(4096);t.sendall(b'HTTP/1.0 200 OK\\r\\n\\r\\n');t.close()\n"
        "  except Exception:\n"
        "    a.close()\n";
    const std::string scriptPath = dir + "/serve.py";
    if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", scriptPath.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
        // Reached only if python3 could not be started. _exit skips the exit handlers and stdio
        // buffers copied from the test process, and the parent sees no port.
        _exit(127);
    }
    // The parent must drop its own write end, or a child that dies early would never produce end
    // of file and the fscanf below would block.
    close(out[1]);
    FILE* portLine = fdopen(out[0], "r");
    int port = 0;
    const bool started = std::fscanf(portLine, "%d", &port) == 1 && port > 0;
    // From here to the kill the checks are EXPECTs, which do not return, so the child is always
    // stopped and reaped.
    if (started) {
        Error err = Error::Ok;
        auto s = al::openUrlSource("https://127.0.0.1:" + std::to_string(port) + "/", options(5000), err);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(err, Error::Ssl);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::fclose(portLine);
    // The skip returns from the test, so it has to come after the cleanup.
    if (!started) GTEST_SKIP() << "no python3 ssl server";
}

}  // namespace

// A remote playlist (HLS) that names a local file: the stream is refused
// rather than the file read and played.  A segment on the web still plays.
TEST(HttpStream, ARemotePlaylistCannotOpenLocalFiles) {
    const std::string local = ts::tempDir("hls-local") + "/secret.mp3";
    // A real, playable file, so silence in the first half cannot be explained by the target being
    // missing or undecodable.
    ts::writeFile(local, radioMp3());
    ts::IcyServer server([&](const std::string& request) {
        ts::HttpReply r;
        if (request.find("GET /seg.mp3 ") != std::string::npos) {
            r.headers = {"Content-Type: audio/mpeg"};
            r.body = radioMp3();
            return r;
        }
        // Both playlists are alike except for the segment's address. The relative "seg.mp3"
        // resolves against the playlist's URL and comes back to this server as /seg.mp3.
        const bool web = request.find("GET /web.m3u8 ") != std::string::npos;
        r.headers = {"Content-Type: application/vnd.apple.mpegurl"};
        r.body = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                 (web ? std::string("seg.mp3") : "file://" + local) + "\n#EXT-X-ENDLIST\n";
        return r;
    });
    Error err = Error::Unknown;
    auto s = al::openUrlSource(server.url("/local.m3u8"), options(), err);
    // Either outcome passes: the open may fail, or it may succeed and deliver no audio.
    if (s) {
        EXPECT_TRUE(readAll(*s, 44100).empty()) << "the local file was read";
    }
    err = Error::Unknown;
    auto web = al::openUrlSource(server.url("/web.m3u8"), options(), err);
    // The counterpart to the first half: without it, a library that could not play any playlist
    // would pass too.
    ASSERT_NE(web, nullptr) << int(err);
    EXPECT_FALSE(readAll(*web, 44100).empty());
}
