// Local files decoded with FFmpeg.
#include "audiolib/ff_decoder.h"
#include "audiolib/source.h"
#include "audiolib/tag_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace al {

namespace {

// Offset of the page flagged end-of-stream nearest the end of the file.
int64_t findLastOggPage(int fd, int64_t size) {
    // A page is at most 27 + 255 + 255 * 255 bytes.
    const int64_t span = std::min<int64_t>(size, 27 + 255 + 255 * 255 + 4);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    // A file shorter than 27 bytes cannot hold a page header, and stopping here also keeps the
    // loop's start index from going negative. A short read counts as no page found.
    if (span < 27 || ::pread(fd, tail.data(), tail.size(), off_t(size - span)) != ssize_t(span)) return INT64_MAX;
    // Scans backwards, so the first hit is the page nearest the end. Starting at span - 27 keeps
    // the bytes tested inside the buffer. Byte 4 is the version, and bit 4 of byte 5 marks end of
    // stream. With size 100000, span is 65311, so a hit at i = 60000 returns 100000 - 65311 +
    // 60000 = 94689.
    for (int64_t i = span - 27; i >= 0; --i)
        if (std::memcmp(&tail[size_t(i)], "OggS", 4) == 0 && tail[size_t(i) + 4] == 0 && (tail[size_t(i) + 5] & 4))
            return size - span + i;
    // Larger than any real offset, and the same value open() uses for files that are not Ogg.
    return INT64_MAX;
}

class FileSource : public Source {
public:
    FileSource(std::string path, bool frameThreads) : path_(std::move(path)), frameThreads_(frameThreads) {}

    Error open() {
        // Tell a missing/unreadable file apart from one FFmpeg does not know
        // before FFmpeg folds both into "invalid data".
        struct stat sb;
        if (stat(path_.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return Error::FileOpen;
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Error::FileOpen;
        uint8_t head[10];
        size_t id3 = 0;
        if (::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)) id3 = tags::id3v2Size(head, sizeof head);
        std::vector<uint8_t> frame(8192);
        ssize_t got = ::pread(fd, frame.data(), frame.size(), off_t(id3));
        if (got > 0) mpeg_ = tags::parseMpegHeader(frame.data(), size_t(got), 0);
        int64_t lastOggPage = INT64_MAX;
        if (got >= 4 && std::memcmp(frame.data(), "OggS", 4) == 0) lastOggPage = findLastOggPage(fd, sb.st_size);
        ::close(fd);

        FfDecoder::Init in;
        in.untrustedFrom = lastOggPage;
        // "file:" keeps names with a colon from being taken for a protocol.
        in.name = "file:" + path_;
        in.mpeg = &mpeg_;
        in.frameThreads = frameThreads_;
        return dec_.open(in);
    }

    int rate() const override { return dec_.rate(); }
    int channels() const override { return dec_.channels(); }
    size_t read(float* out, size_t frames) override { return dec_.read(out, frames); }
    int64_t lengthFrames() const override { return dec_.length(); }
    bool seek(int64_t frame) override { return dec_.seek(frame); }
    float bitrateKbps() const override { return dec_.bitrateKbps(); }
    bool variableBitrate() const override { return dec_.vbr(); }
    std::string filename() const override { return path_; }

    // Raw tags are read from the file on request: nothing shared, so any
    // thread may ask.
    bool tags(TagType t, std::vector<std::string>& out) const override {
        std::string raw;
        std::vector<std::string> list;
        switch (t) {
            case TagType::Id3v2:
                if (!tags::readId3v2(path_, raw)) return false;
                out.assign(1, std::move(raw));
                return true;
            case TagType::Id3:
                if (!tags::readId3v1(path_, raw)) return false;
                out.assign(1, std::move(raw));
                return true;
            case TagType::Ogg:
                if (!tags::readVorbisComments(path_, list)) return false;
                out = std::move(list);
                return true;
            case TagType::Ape:
                // The file's own APE tag wins; the container's tags are consulted only when
                // reading it fails.
                if (tags::readApeTag(path_, list)) {
                    out = std::move(list);
                    return true;
                }
                return containerTags(dec_, t, out);
            case TagType::Mp4:
            case TagType::Wma:
            case TagType::RiffInfo: return containerTags(dec_, t, out);
            default: return false;
        }
    }

    bool chapters(std::vector<ChapterMark>& out) const override {
        out = dec_.chapters();
        return !out.empty();
    }

private:
    std::string path_;
    bool frameThreads_;
    tags::MpegInfo mpeg_;
    FfDecoder dec_;
};

}  // namespace

namespace {

int probeInterrupted(void* cancel) { return cancel && static_cast<const std::atomic<bool>*>(cancel)->load(); }

// The longest stream's duration, in seconds; -1 when none states one.
double statedLength(const AVFormatContext* fmt) {
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) return double(fmt->duration) / AV_TIME_BASE;
    double longest = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) longest = std::max(longest, st->duration * av_q2d(st->time_base));
    }
    return longest;
}

}  // namespace

double probeFileLength(const std::string& path, const std::atomic<bool>* cancel) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        setLastError(Error::FileOpen);
        return -1;
    }
    initFfmpeg();
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) {
        setLastError(Error::Memory);
        return -1;
    }
    fmt->interrupt_callback = {&probeInterrupted, const_cast<std::atomic<bool>*>(cancel)};
    // "file:" keeps names with a colon from being taken for a protocol.
    const int r = avformat_open_input(&fmt, ("file:" + path).c_str(), nullptr, nullptr);
    if (r < 0) {  // fmt freed by FFmpeg
        setLastError(cancel && *cancel ? Error::Cancelled : openErrorOf(r));
        return -1;
    }
    double seconds = -1;
    if (!isTextArtFormat(fmt->iformat->name)) {
        seconds = statedLength(fmt);
        // MPEG audio without a Xing header and ADTS state no length: FFmpeg
        // estimates it from the bit rate of the first packets.
        if (seconds <= 0 && avformat_find_stream_info(fmt, nullptr) >= 0) seconds = statedLength(fmt);
    }
    avformat_close_input(&fmt);
    if (cancel && *cancel) {
        setLastError(Error::Cancelled);
        return -1;
    }
    setLastError(seconds > 0 ? Error::Ok : Error::FileForm);
    return seconds > 0 ? seconds : -1;
}

std::unique_ptr<Source> openFileSource(const std::string& path, Error& err, bool frameThreads) {
    auto s = std::make_unique<FileSource>(path, frameThreads);
    err = s->open();
    if (err != Error::Ok) return nullptr;
    return s;
}

}  // namespace al
