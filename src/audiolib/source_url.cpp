// Network streams decoded with FFmpeg over our own HTTP client.
#include "audiolib/ff_decoder.h"
#include "audiolib/http_client.h"
#include "audiolib/source.h"
#include "audiolib/tag_reader.h"
#include "platform/url_text.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace al {

namespace {

// What a remote stream, and what it names in turn (an HLS playlist's
// segments and keys), may be opened with: network protocols only, so a
// playlist from a server can never make FFmpeg read a local file.
constexpr const char* kRemoteProtocols = "http,https,tcp,tls,crypto,udp,rtp,rtsp,rtmp,rtmps,rtmpt,rtmpts,mmsh,mmst";

// Decodes on its own thread into a bounded queue, so that a slow network
// never stalls the mixer and a stalled one is noticed only when the queue
// runs dry.  read() and seek() never wait for that thread: a reader that
// finds the queue empty gets nothing and tries again later (finished() tells
// that from the end), and teardown breaks off a blocked network read before
// joining.
class UrlSource : public Source {
public:
    UrlSource(std::string url, NetOptions opt) : url_(std::move(url)), opt_(std::move(opt)) {}

    ~UrlSource() override {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        abort_.trigger();
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        dec_.close();
        if (avio_) {
            av_freep(&avio_->buffer);
            avio_context_free(&avio_);
        }
    }

    Error open();

    int rate() const override { return rate_; }
    int channels() const override { return channels_; }
    int64_t lengthFrames() const override { return length_; }
    float bitrateKbps() const override { return kbps_; }
    bool variableBitrate() const override { return vbr_; }
    std::string filename() const override { return url_; }

    size_t read(float* out, size_t frames) override {
        std::lock_guard<std::mutex> lk(m_);
        if (seekPending_) return 0;
        size_t n = std::min(frames, count_);
        const size_t ch = size_t(channels_);
        size_t first = std::min(n, capacity_ - head_);
        std::memcpy(out, ring_.data() + head_ * ch, first * ch * sizeof(float));
        if (n > first) std::memcpy(out + first * ch, ring_.data(), (n - first) * ch * sizeof(float));
        head_ = (head_ + n) % capacity_;
        count_ -= n;
        cv_.notify_all();
        return n;
    }

    bool finished() const override {
        std::lock_guard<std::mutex> lk(m_);
        return ended_ && count_ == 0 && !seekPending_;
    }

    // A seek that fails on the network ends the stream.
    bool seek(int64_t frame) override {
        if (frame < 0 || !seekable_) return false;
        std::lock_guard<std::mutex> lk(m_);
        seekTarget_ = frame;
        seekPending_ = true;
        head_ = count_ = 0;
        ended_ = false;
        cv_.notify_all();
        return true;
    }



    // Read by the open, before the stream is handed out; fixed after.
    bool chapters(std::vector<ChapterMark>& out) const override {
        out = dec_.chapters();
        return !out.empty();
    }

    bool tags(TagType t, std::vector<std::string>& out) const override {
        switch (t) {
            case TagType::Http:
                if (httpLines_.empty()) return false;
                out = httpLines_;
                return true;
            case TagType::Icy:
                if (icyLines_.empty()) return false;
                out = icyLines_;
                return true;
            case TagType::Meta: {
                std::lock_guard<std::mutex> lk(metaMutex_);
                if (meta_.empty()) return false;
                out.assign(1, meta_);
                return true;
            }
            default: return containerTags(dec_, t, out);
        }
    }

private:
    // FFmpeg reads through here.  The first bytes of the body were fetched
    // at open (see open()) and are served from memory, so probing can
    // rewind even on a stream that cannot seek.
    static int avioRead(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<UrlSource*>(opaque);
        if (s->abort_.triggered()) return AVERROR_EXIT;
        if (size <= 0) return 0;
        int64_t pre = int64_t(s->prefix_.size());
        if (s->pos_ < pre) {
            int n = int(std::min<int64_t>(size, pre - s->pos_));
            std::memcpy(buf, s->prefix_.data() + s->pos_, size_t(n));
            s->pos_ += n;
            return n;
        }
        net::HttpStream& h = *s->http_;
        const int64_t at = s->pos_ + s->skip_;
        if (h.position() != at && !h.seekTo(at)) return AVERROR(EIO);
        int r = h.read(buf, size_t(size));
        if (r > 0) {
            s->pos_ += r;
            return r;
        }
        if (r == 0) return AVERROR_EOF;
        if (s->abort_.triggered()) return AVERROR_EXIT;
        return h.lastError() == Error::Timeout ? AVERROR(ETIMEDOUT) : AVERROR(EIO);
    }

    static int64_t avioSeek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<UrlSource*>(opaque);
        net::HttpStream& h = *s->http_;
        if (whence & AVSEEK_SIZE) return h.size() > 0 ? h.size() - s->skip_ : AVERROR(ENOSYS);
        whence &= ~AVSEEK_FORCE;
        int64_t target = whence == SEEK_SET   ? offset
                         : whence == SEEK_CUR ? s->pos_ + offset
                         : whence == SEEK_END && h.size() > 0 ? h.size() - s->skip_ + offset
                                                              : -1;
        if (target < 0) return AVERROR(EINVAL);
        // Within the prefix nothing moves on the network yet; beyond it the
        // connection has to get there (a range request, or reading on).
        if (target > int64_t(s->prefix_.size()) && !h.seekTo(target + s->skip_)) return AVERROR(EIO);
        s->pos_ = target;
        return target;
    }

    static int interrupted(void* opaque) { return static_cast<UrlSource*>(opaque)->abort_.triggered(); }

    // Servers tell an unchanged title in one of two ways: an empty block
    // (Icecast), or the same block again (some Shoutcast servers, every
    // block).  From the first kind every block with a title is the station
    // announcing it, even the same song again; from the second only a
    // change counts.  Until a server has shown its kind, a repeated block
    // waits for the next one: an empty block makes it an announcement, the
    // same block again a mere resend.  A new chained Ogg stream (`fresh`) is
    // always an announcement.
    void onMetaBlock(const std::string& m, bool fresh = false) {
        bool fire = false;
        {
            std::lock_guard<std::mutex> lk(metaMutex_);
            bool announce = true;
            if (m.empty()) {
                sendsEmptyBlocks_ = true;
                announce = repeatPending_;
            } else if (m == meta_ && !fresh && !sendsEmptyBlocks_) {
                repeatPending_ = !repeatPending_;
                return;
            }
            repeatPending_ = false;
            if (!announce) return;
            if (!m.empty()) meta_ = m;
            if (threadStarted_) fire = true;
            else ++pendingMeta_;
        }
        if (fire && opt_.onMeta) opt_.onMeta();
    }

    Error openWatched();
    void run();

    std::string url_;
    NetOptions opt_;
    net::Abort abort_;
    std::unique_ptr<net::HttpStream> http_;
    std::vector<uint8_t> prefix_;  // the body's first bytes (after skip_)
    int64_t skip_ = 0;             // body bytes before what FFmpeg is shown
    int64_t pos_ = 0;              // FFmpeg's read position in the body
    tags::MpegInfo mpeg_;
    AVIOContext* avio_ = nullptr;
    FfDecoder dec_;
    std::vector<std::string> httpLines_, icyLines_;
    int rate_ = 0, channels_ = 0;
    int64_t length_ = -1;
    bool seekable_ = false;
    float kbps_ = 0;
    bool vbr_ = false;

    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<float> ring_;
    size_t capacity_ = 0, head_ = 0, count_ = 0;
    bool ended_ = false, stop_ = false;
    bool seekPending_ = false;
    int64_t seekTarget_ = 0;

    mutable std::mutex metaMutex_;
    std::string meta_;
    bool sendsEmptyBlocks_ = false;  // the server marks an unchanged title so
    bool repeatPending_ = false;     // meta_ came again; the next block tells why
    bool threadStarted_ = false;
    int pendingMeta_ = 0;
};

Error UrlSource::open() {
    abort_.watch(opt_.cancel, opt_.cancelAll);
    Error err = openWatched();
    if (err != Error::Ok && abort_.triggered()) err = Error::Cancelled;
    // The caller's flags may not outlive the open.
    abort_.watch(nullptr, nullptr);
    return err;
}

Error UrlSource::openWatched() {
    // Nothing is sent for an address whose bytes would split its request
    // (FFmpeg's own protocols below send it as they get it, too).
    std::string wire = sendableUrl(url_);
    if (wire.empty()) return Error::FileOpen;
    url_ = std::move(wire);
    initFfmpeg();
    FfDecoder::Init in;
    in.name = url_;
    in.interrupt = {&UrlSource::interrupted, this};
    in.probeTail = false;
    net::Url parsed;
    Error err = Error::Ok;
    if (parsed.parse(url_)) {
        net::HttpStream::Options ho;
        ho.userAgent = opt_.userAgent;
        ho.timeoutMs = std::max(1, opt_.timeoutMs);
        ho.headTimeoutMs = ho.timeoutMs;
        http_ = net::HttpStream::open(url_, ho, abort_, [this](const std::string& m) { onMetaBlock(m); }, err);
        if (!http_) return err;
        // Probing reads the first bytes of the body; a body trickling in
        // must not hold the open longer than the head could.
        abort_.setDeadlineIn(ho.timeoutMs);
        httpLines_ = http_->headerLines();
        icyLines_ = http_->icyLines();
        // The head of the body: for probing, and for the MPEG header that
        // tells the exact length of an MP3 (behind an ID3v2 tag of up to 1 MB).
        // A live stream has no length to tell, and a server's burst may come
        // in pieces: a few frames are enough to start probing.
        const bool live = !http_->seekable() && http_->size() <= 0;
        size_t want = live ? 4096 : 16384;
        for (bool grown = false;;) {
            size_t have = prefix_.size();
            prefix_.resize(want);
            while (have < want) {
                int r = http_->read(prefix_.data() + have, want - have);
                if (r <= 0) break;
                have += size_t(r);
            }
            prefix_.resize(have);
            size_t id3 = tags::id3v2Size(prefix_.data(), prefix_.size());
            if (!grown && id3 > 0 && id3 + 8192 > have && have == want && id3 <= (1u << 20)) {
                want = id3 + 8192;
                grown = true;
                continue;
            }
            if (id3 < have) mpeg_ = tags::parseMpegHeader(prefix_.data() + id3, have - id3, 0);
            break;
        }
        // A radio listener joins the stream wherever the server's buffer
        // stood.  Shown bytes before the first whole MPEG frame, FFmpeg's
        // probe would doubt the format and read 128 KB (seconds of a live
        // stream) before it believed it; so they are left out.
        std::string type = http_->header("content-type");
        for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!http_->seekable() && http_->size() <= 0 && tags::id3v2Size(prefix_.data(), prefix_.size()) == 0 &&
            (type.find("mpeg") != std::string::npos || type.find("mp3") != std::string::npos)) {
            const size_t look = std::min<size_t>(prefix_.size(), 8192);
            const size_t first = tags::firstMpegFrame(prefix_.data(), look);
            if (first > 0 && first < look) {
                prefix_.erase(prefix_.begin(), prefix_.begin() + ptrdiff_t(first));
                skip_ = int64_t(first);
            }
        }
        if (prefix_.empty() && http_->lastError() != Error::Ok)
            return http_->lastError() == Error::Timeout ? Error::Timeout : Error::FileOpen;
        pos_ = 0;
        in.mpeg = &mpeg_;
        constexpr int kAvioBuffer = 32768;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
        if (!buffer) return Error::Memory;
        avio_ = avio_alloc_context(buffer, kAvioBuffer, 0, this, &UrlSource::avioRead, nullptr, &UrlSource::avioSeek);
        if (!avio_) {
            av_free(buffer);
            return Error::Memory;
        }
        avio_->seekable = http_->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        in.pb = avio_;
        in.name = http_->url();
        // A live stream is probed from what the server's burst already
        // gave: the format and its parameters show within a few frames,
        // and FFmpeg's defaults (5 MB, 5 s) would wait for more.
        if (live)
            in.options = {{"probesize", "32768"}, {"analyzeduration", "500000"}};
        in.options.emplace_back("protocol_whitelist", kRemoteProtocols);
        err = dec_.open(in);
        if (err != Error::Ok && http_->lastError() == Error::Timeout) err = Error::Timeout;
        abort_.setDeadlineIn(0);
        if (err != Error::Ok) return err;
        length_ = http_->size() > 0 ? dec_.length() : -1;
    } else {
        // Other protocols (HLS playlists over them, rtmp, ...) are left to FFmpeg.
        int64_t us = int64_t(std::max(1, opt_.timeoutMs)) * 1000;
        in.options = {{"timeout", std::to_string(us)},
                      {"rw_timeout", std::to_string(us)},
                      {"reconnect", "0"}};
        if (!opt_.userAgent.empty()) in.options.emplace_back("user_agent", opt_.userAgent);
        in.options.emplace_back("protocol_whitelist", kRemoteProtocols);
        err = dec_.open(in);
        if (err != Error::Ok) {
            int r = dec_.lastAvError();
            if (r == AVERROR(ECONNREFUSED) || r == AVERROR_PROTOCOL_NOT_FOUND || r == AVERROR_HTTP_NOT_FOUND ||
                r == AVERROR_HTTP_FORBIDDEN || r == AVERROR_HTTP_BAD_REQUEST || r == AVERROR_HTTP_UNAUTHORIZED ||
                r == AVERROR_HTTP_OTHER_4XX || r == AVERROR_HTTP_SERVER_ERROR)
                err = Error::FileOpen;
            else if (r == AVERROR(ETIMEDOUT))
                err = Error::Timeout;
            return err;
        }
        length_ = dec_.length();
    }
    rate_ = dec_.rate();
    channels_ = dec_.channels();
    seekable_ = dec_.canSeek() && length_ >= 0;
    kbps_ = dec_.bitrateKbps();
    vbr_ = dec_.vbr();
    if (kbps_ <= 0 && http_) kbps_ = float(std::atof(http_->header("icy-br").c_str()));

    int bufferMs = std::max(opt_.bufferMs, 100);
    capacity_ = std::max<size_t>(size_t(int64_t(rate_) * bufferMs / 1000), 4096);
    ring_.assign(capacity_ * size_t(channels_), 0.f);
    // Playing starts after a short prebuffer (about a second of audio,
    // which a server's burst gives at once); the decoding thread goes on
    // filling the whole buffer while it plays, and a network slower than the
    // stream shows as the channel's stalled state.
    constexpr int kStartPrebufMs = 1000;
    size_t prebuf = std::min(capacity_ * size_t(std::clamp(opt_.prebufPercent, 0, 100)) / 100,
                             size_t(int64_t(rate_) * kStartPrebufMs / 1000));
    thread_ = std::thread(&UrlSource::run, this);

    // Pre-buffering: a stream slower than that still plays (it stalls), but
    // a cancel ends the open.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, opt_.timeoutMs));
    std::unique_lock<std::mutex> lk(m_);
    while (!(count_ >= prebuf || ended_) && std::chrono::steady_clock::now() < deadline) {
        if (abort_.triggered()) return Error::Cancelled;
        cv_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(net::kAbortPollMs)));
    }
    if (abort_.triggered()) return Error::Cancelled;
    return Error::Ok;
}

void UrlSource::run() {
    int pending;
    {
        std::lock_guard<std::mutex> lk(metaMutex_);
        threadStarted_ = true;
        pending = pendingMeta_;
        pendingMeta_ = 0;
    }
    // Changes seen while the stream was being opened.
    for (int i = 0; i < pending; ++i)
        if (opt_.onMeta) opt_.onMeta();

    constexpr size_t kChunk = 2048;
    const size_t ch = size_t(channels_);
    std::vector<float> chunk(kChunk * ch);
    for (;;) {
        size_t want;
        int64_t seekTarget = -1;
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return stop_ || seekPending_ || (!ended_ && count_ < capacity_); });
            if (stop_) return;
            if (seekPending_) seekTarget = seekTarget_;
            want = std::min(kChunk, capacity_ - count_);
        }
        if (seekTarget >= 0) {
            bool ok = dec_.seek(seekTarget);
            std::lock_guard<std::mutex> lk(m_);
            if (stop_) return;
            if (seekTarget_ != seekTarget) continue;  // a newer seek came in meanwhile
            head_ = count_ = 0;
            ended_ = !ok;
            seekPending_ = false;
            cv_.notify_all();
            continue;
        }
        size_t n = dec_.read(chunk.data(), want);
        // Ogg stations announce each song as a new chained stream whose
        // comments hold the title: it is reported as ICY titles are.
        std::string title, artist;
        if (dec_.takeStreamTagChange(title, artist) && !title.empty())
            onMetaBlock("StreamTitle='" + (artist.empty() ? title : artist + " - " + title) + "';", true);
        std::lock_guard<std::mutex> lk(m_);
        if (stop_) return;
        if (seekPending_) continue;  // decoded before the seek: stale
        if (n == 0) {
            ended_ = true;
        } else {
            size_t tail = (head_ + count_) % capacity_;
            size_t first = std::min(n, capacity_ - tail);
            std::memcpy(ring_.data() + tail * ch, chunk.data(), first * ch * sizeof(float));
            if (n > first) std::memcpy(ring_.data(), chunk.data() + first * ch, (n - first) * ch * sizeof(float));
            count_ += n;
        }
        cv_.notify_all();
    }
}

}  // namespace

std::unique_ptr<Source> openUrlSource(const std::string& url, const NetOptions& opt, Error& err) {
    auto s = std::make_unique<UrlSource>(url, opt);
    err = s->open();
    if (err != Error::Ok) return nullptr;
    return s;
}

}  // namespace al
