// Internal: FFmpeg decoding shared by the file and network sources.
//
// Output is always interleaved float at the stream's own rate and channel
// count; swresample only changes the sample format (it resamples or remixes
// solely when a stream changes its parameters mid-way).
#pragma once

#include "audiolib/audiolib.h"
#include "audiolib/tag_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace al {

// Once per process: quiets FFmpeg's log and sets up its network layer.
void initFfmpeg();
// The layer's error for a failed avformat_open_input.
Error openErrorOf(int avError);
// Formats FFmpeg "recognises" in plain text and any bytes named .bin
// (text-mode art): never a format we play.
bool isTextArtFormat(const char* name);

// One audio stream of a container, decoded to float.
class FfDecoder {
public:
    struct Init {
        std::string name;  // path or URL; also used for probing by extension
        AVIOContext* pb = nullptr;
        AVIOInterruptCB interrupt{nullptr, nullptr};
        std::vector<std::pair<std::string, std::string>> options;
        bool probeTail = true;
        const tags::MpegInfo* mpeg = nullptr;
        // Byte offset from which FFmpeg's timestamps for the first packet
        // after a seek are not to be trusted (the last page of an Ogg file:
        // its demuxer cannot work back from the page's end position there).
        int64_t untrustedFrom = INT64_MAX;
        // Decode on frame threads (offline use; see DecodeThreads).
        bool frameThreads = false;
    };

    FfDecoder() = default;
    FfDecoder(const FfDecoder&) = delete;
    FfDecoder& operator=(const FfDecoder&) = delete;
    ~FfDecoder() { close(); }

    Error open(const Init& in);
    void close();

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int64_t length() const { return length_; }
    bool canSeek() const { return seekable_; }
    float bitrateKbps() const { return kbps_; }
    bool vbr() const { return vbr_; }
    int lastAvError() const { return avError_; }
    const std::string& formatName() const { return formatName_; }
    const std::vector<std::string>& metadata() const { return metadata_; }
    // The container's chapters as read at open, in start order.
    const std::vector<ChapterMark>& chapters() const { return chapters_; }

    size_t read(float* out, size_t frames);
    bool seek(int64_t frame);

    // The audio stream's tags changed since the last call (a chained Ogg
    // stream began: radio servers send each new song title that way).
    // Then `title` and `artist` get the stream's TITLE and ARTIST.  On the
    // thread that reads.
    bool takeStreamTagChange(std::string& title, std::string& artist);

private:
    enum class Skip { Landed, AtEnd, EndNoFrames, TooLate };

    bool nextFrame();
    bool convert();
    bool framePosition(int64_t& pos) const;
    int64_t origin() const;
    Error openCodec();
    bool demuxSeek(int64_t frame);
    void resetDecoding(bool freshCodec);
    Skip skipTo(int64_t target, bool lastResort);
    bool seekTo(int64_t target, int attempts);
    int64_t measureEnd(int64_t from, int64_t budget, bool& moved);
    void readChapters();

    AVFormatContext* fmt_ = nullptr;
    const AVCodec* codec_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVStream* st_ = nullptr;
    int index_ = -1;
    AVChannelLayout outLayout_{};
    AVChannelLayout swrInLayout_{};
    int swrInRate_ = 0, swrInFormat_ = -1;

    int rate_ = 0, channels_ = 0;
    int64_t firstPts_ = AV_NOPTS_VALUE;
    // The first packet and the samples FFmpeg trimmed from its front when
    // the stream was opened; see nextFrame().
    bool sawFirstPacket_ = false;
    int64_t firstPacketPts_ = AV_NOPTS_VALUE;
    uint32_t startSkip_ = 0;
    int64_t untrustedFrom_ = INT64_MAX;
    bool frameThreads_ = false;
    int64_t landedAt_ = -1;  // byte position of the first packet after a seek
    int64_t length_ = -1;
    bool clamp_ = false;  // never deliver past length_ (trusted lengths only)
    bool seekable_ = false;
    int64_t preroll_ = 0;

    std::vector<float> buf_;
    size_t bufFrames_ = 0, bufPos_ = 0;
    int64_t pos_ = 0;
    bool atEnd_ = false, draining_ = false;
    int errors_ = 0;
    int avError_ = 0;

    float kbps_ = 0;
    bool vbr_ = false;
    std::string formatName_;
    std::vector<std::string> metadata_;
    std::vector<ChapterMark> chapters_;
    bool streamTagsChanged_ = false;
};

// The container's own tags (MP4, WMA, RIFF INFO, APE-style), when `t` is the
// kind this container carries.
bool containerTags(const FfDecoder& d, TagType t, std::vector<std::string>& out);

}  // namespace al
