// File and network sources decoded with FFmpeg.
//
// Output is always interleaved float at the stream's own rate and channel
// count; swresample only changes the sample format (it resamples or remixes
// solely when a stream changes its parameters mid-way).
#include "audiolib/http_client.h"
#include "audiolib/source.h"
#include "audiolib/tag_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace al {

namespace {

// Consecutive undecodable packets after which we give up on a stream.
constexpr int kMaxDecodeErrors = 64;

void initFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files make FFmpeg chatty on stderr; the player reports
        // problems through error codes instead.
        if (!std::getenv("VOX_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

bool isLosslessCodec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_WAVPACK:
        case AV_CODEC_ID_APE:
        case AV_CODEC_ID_TTA:
        case AV_CODEC_ID_TAK:
        case AV_CODEC_ID_MLP:
        case AV_CODEC_ID_TRUEHD: return true;
        default: return false;
    }
}

bool isLosslessOrVbrCodec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_SPEEX:
        case AV_CODEC_ID_MUSEPACK7:
        case AV_CODEC_ID_MUSEPACK8: return true;
        default: return isLosslessCodec(id);
    }
}

// Codecs whose output after a seek is exact from the first frame; all
// others need to decode a little before the target to settle.
bool needsNoPreroll(AVCodecID id) {
    if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;  // PCM
    return isLosslessCodec(id);
}

enum class ContainerTags { None, Ape, Mp4, Wma, Riff };

ContainerTags containerTagsFor(const std::string& format) {
    if (format.rfind("mov,mp4", 0) == 0) return ContainerTags::Mp4;
    if (format == "asf") return ContainerTags::Wma;
    if (format == "wav") return ContainerTags::Riff;
    if (format == "ape" || format == "wv" || format == "mpc" || format == "mpc8" || format == "tak" || format == "tta")
        return ContainerTags::Ape;
    return ContainerTags::None;
}

// ------------------------------------------------------------ decoder ---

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

    size_t read(float* out, size_t frames);
    bool seek(int64_t frame);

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
};

Error avErrorToOpenError(int r) {
    if (r == AVERROR(ENOMEM)) return Error::Memory;
    if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR) || r == AVERROR(EPERM))
        return Error::FileOpen;
    if (r == AVERROR(ETIMEDOUT)) return Error::Timeout;
    return Error::FileForm;
}

Error FfDecoder::open(const Init& in) {
    initFfmpeg();
    fmt_ = avformat_alloc_context();
    if (!fmt_) return Error::Memory;
    if (in.pb) {
        fmt_->pb = in.pb;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    fmt_->interrupt_callback = in.interrupt;
    AVDictionary* opts = nullptr;
    // Seek MPEG audio by scanning frames rather than by the coarse Xing
    // table: it is the only way to land on the exact sample.
    av_dict_set(&opts, "usetoc", "0", 0);
    for (auto& [k, v] : in.options) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int r = avformat_open_input(&fmt_, in.name.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        fmt_ = nullptr;  // freed by FFmpeg
        avError_ = r;
        return avErrorToOpenError(r);
    }
    formatName_ = fmt_->iformat->name;
    untrustedFrom_ = in.untrustedFrom;
    // Plain text and any bytes named .bin are "recognised" as text-mode art;
    // that is still not a format we play.
    for (const char* art : {"tty", "bin", "xbin", "adf", "idf"})
        if (formatName_ == art) return Error::FileForm;
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r == AVERROR(ENOMEM)) return Error::Memory;

    const AVCodec* codec = nullptr;
    index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index_ < 0) {
        avError_ = index_;
        if (index_ == AVERROR_DECODER_NOT_FOUND) return Error::Codec;
        // "No audio track" is for real media, a video say.  Noise that a
        // demuxer half-accepted leaves only streams with nothing known
        // about them (or an audio stream without parameters).
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            const AVCodecParameters* par = fmt_->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_UNKNOWN &&
                par->codec_type != AVMEDIA_TYPE_DATA && par->codec_id != AV_CODEC_ID_NONE &&
                (par->codec_type != AVMEDIA_TYPE_VIDEO || (par->width > 0 && par->height > 0)))
                return Error::NotAudio;
        }
        return Error::FileForm;
    }
    st_ = fmt_->streams[index_];
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (int(i) != index_) fmt_->streams[i]->discard = AVDISCARD_ALL;

    codec_ = codec;
    if (Error e = openCodec(); e != Error::Ok) return e;
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_) return Error::Memory;

    // The first decoded frame is the authority on the output format (the
    // codec parameters can be wrong, e.g. for HE-AAC) and on where the
    // timeline starts once encoder delay has been trimmed.
    rate_ = dec_->sample_rate;
    channels_ = dec_->ch_layout.nb_channels;
    bool haveFrame = nextFrame();
    if (haveFrame) {
        rate_ = frame_->sample_rate > 0 ? frame_->sample_rate : rate_;
        channels_ = frame_->ch_layout.nb_channels > 0 ? frame_->ch_layout.nb_channels : channels_;
        firstPts_ = frame_->pts;
    }
    if (rate_ <= 0 || channels_ <= 0 || channels_ > 64) return Error::FileForm;
    const AVChannelLayout& src = haveFrame ? frame_->ch_layout : dec_->ch_layout;
    if (src.nb_channels == channels_ && src.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&src))
        av_channel_layout_copy(&outLayout_, &src);
    else
        av_channel_layout_default(&outLayout_, channels_);
    if (haveFrame && !convert()) bufFrames_ = 0;

    AVCodecID id = st_->codecpar->codec_id;
    seekable_ = fmt_->pb && (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL);
    preroll_ = needsNoPreroll(id) ? 0
                                  : std::max<int64_t>(8192, st_->codecpar->seek_preroll > 0
                                                                ? av_rescale(st_->codecpar->seek_preroll, rate_,
                                                                             std::max(1, st_->codecpar->sample_rate))
                                                                : 0);

    // Length.  Headers often count encoder delay/padding the decoder never
    // delivers (or miss padding it does deliver), so where we can we check
    // the header against where decoding really ends.
    int64_t hdr = -1;
    bool trusted = fmt_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    if (st_->duration != AV_NOPTS_VALUE && st_->duration > 0)
        hdr = av_rescale_q(st_->duration, st_->time_base, AVRational{1, rate_});
    else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
        hdr = av_rescale(fmt_->duration, rate_, AV_TIME_BASE);
    if (hdr > 0 && formatName_ == "ogg" && st_->codecpar->initial_padding > 0)
        hdr -= av_rescale(st_->codecpar->initial_padding, rate_, std::max(1, st_->codecpar->sample_rate));
    bool exactMpeg = false;
    if (in.mpeg && in.mpeg->encoderPadding && in.mpeg->frames > 0 && id == AV_CODEC_ID_MP3 &&
        in.mpeg->sampleRate == rate_) {
        // Exactly what FFmpeg delivers once it trims the LAME delay/padding.
        int64_t exact = in.mpeg->frames * in.mpeg->samplesPerFrame - in.mpeg->startPad - in.mpeg->endPad;
        if (exact > 0) {
            hdr = exact;
            trusted = exactMpeg = true;
        }
    }
    length_ = hdr;
    clamp_ = false;
    if (in.probeTail && seekable_ && hdr > 0 && !exactMpeg) {
        bool moved = false;
        int64_t end = measureEnd(std::max<int64_t>(0, hdr - 2 * int64_t(rate_)), 30 * int64_t(rate_), moved);
        if (end > 0) {
            length_ = trusted ? std::min(hdr, end) : end;
            trusted = true;
        }
        if (moved && !seekTo(0, 3)) return Error::FileForm;
    }
    clamp_ = length_ > 0 && trusted;

    vbr_ = isLosslessOrVbrCodec(id) || (in.mpeg && in.mpeg->vbr && (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2));
    int64_t codecRate = st_->codecpar->bit_rate, containerRate = fmt_->bit_rate;
    int64_t bps = vbr_ ? (containerRate > 0 ? containerRate : codecRate) : (codecRate > 0 ? codecRate : containerRate);
    kbps_ = bps > 0 ? float(double(bps) / 1000.0) : 0.f;

    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(fmt_->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = e->key;
        if (key == "major_brand" || key == "minor_version" || key == "compatible_brands") continue;
        metadata_.push_back(key + "=" + (e->value ? e->value : ""));
    }
    return Error::Ok;
}

// (Re)creates the decoder; the old one stays when that fails.
Error FfDecoder::openCodec() {
    AVCodecContext* c = avcodec_alloc_context3(codec_);
    if (!c) return Error::Memory;
    int r = avcodec_parameters_to_context(c, st_->codecpar);
    if (r >= 0) {
        c->pkt_timebase = st_->time_base;
        r = avcodec_open2(c, codec_, nullptr);
    }
    if (r < 0) {
        avcodec_free_context(&c);
        return r == AVERROR(ENOMEM) ? Error::Memory : Error::Codec;
    }
    avcodec_free_context(&dec_);
    dec_ = c;
    return Error::Ok;
}

void FfDecoder::close() {
    swr_free(&swr_);
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_uninit(&swrInLayout_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);  // leaves a custom AVIOContext to its owner
    st_ = nullptr;
}

bool FfDecoder::nextFrame() {
    for (;;) {
        int r = avcodec_receive_frame(dec_, frame_);
        if (r >= 0) {
            if (frame_->nb_samples > 0 && frame_->ch_layout.nb_channels > 0) {
                errors_ = 0;
                return true;
            }
            continue;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            if (++errors_ > kMaxDecodeErrors) return false;
            continue;
        }
        if (draining_) return false;
        r = av_read_frame(fmt_, pkt_);
        if (r < 0) {
            // End of file or a read error: either way, flush what the
            // decoder still holds and stop.
            avcodec_send_packet(dec_, nullptr);
            draining_ = true;
            continue;
        }
        if (pkt_->stream_index != index_) {
            av_packet_unref(pkt_);
            continue;
        }
        // Demuxers tell the decoder to trim encoder delay from the first
        // packet, but not all of them again when a seek returns to it.  Trim
        // the same every time so positions near the start stay exact.
        size_t sdSize = 0;
        const uint8_t* sd = av_packet_get_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, &sdSize);
        if (!sawFirstPacket_) {
            sawFirstPacket_ = true;
            firstPacketPts_ = pkt_->pts;
            if (sd && sdSize >= 4) startSkip_ = AV_RL32(sd);
        } else if (!sd && startSkip_ > 0 && pkt_->pts != AV_NOPTS_VALUE && pkt_->pts == firstPacketPts_) {
            if (uint8_t* add = av_packet_new_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
                AV_WL32(add, startSkip_);
                std::memset(add + 4, 0, 6);
            }
        }
        if (landedAt_ < 0) landedAt_ = pkt_->pos;
        r = avcodec_send_packet(dec_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0 && r != AVERROR(EAGAIN) && ++errors_ > kMaxDecodeErrors) return false;
    }
}

bool FfDecoder::convert() {
    bufFrames_ = bufPos_ = 0;
    int inRate = frame_->sample_rate > 0 ? frame_->sample_rate : rate_;
    AVChannelLayout in{};
    if (frame_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&frame_->ch_layout))
        av_channel_layout_copy(&in, &frame_->ch_layout);
    else
        av_channel_layout_default(&in, frame_->ch_layout.nb_channels);
    if (!swr_ || inRate != swrInRate_ || frame_->format != swrInFormat_ ||
        av_channel_layout_compare(&in, &swrInLayout_) != 0) {
        swr_free(&swr_);
        if (swr_alloc_set_opts2(&swr_, &outLayout_, AV_SAMPLE_FMT_FLT, rate_, &in, AVSampleFormat(frame_->format),
                                inRate, 0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            swr_free(&swr_);
            av_channel_layout_uninit(&in);
            return false;
        }
        swrInRate_ = inRate;
        swrInFormat_ = frame_->format;
        av_channel_layout_uninit(&swrInLayout_);
        av_channel_layout_copy(&swrInLayout_, &in);
    }
    av_channel_layout_uninit(&in);
    int cap = swr_get_out_samples(swr_, frame_->nb_samples);
    if (cap < frame_->nb_samples) cap = frame_->nb_samples;
    buf_.resize(size_t(cap) * size_t(channels_));
    auto* out = reinterpret_cast<uint8_t*>(buf_.data());
    int n = swr_convert(swr_, &out, cap, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    if (n < 0) return false;
    bufFrames_ = size_t(n);
    return true;
}

int64_t FfDecoder::origin() const {
    if (firstPts_ != AV_NOPTS_VALUE) return firstPts_;
    return st_->start_time != AV_NOPTS_VALUE ? st_->start_time : 0;
}

bool FfDecoder::framePosition(int64_t& pos) const {
    int64_t ts = frame_->pts;
    if (ts == AV_NOPTS_VALUE || firstPts_ == AV_NOPTS_VALUE) return false;
    pos = av_rescale_q(ts - firstPts_, st_->time_base, AVRational{1, rate_});
    return true;
}

void FfDecoder::resetDecoding(bool freshCodec) {
    // Some decoders keep overlap from before a flush; the start of the
    // stream must decode exactly as it did when opened.
    if (!freshCodec || openCodec() != Error::Ok) avcodec_flush_buffers(dec_);
    swr_free(&swr_);  // drops any resampler delay from before the seek
    swrInFormat_ = -1;
    draining_ = atEnd_ = false;
    bufFrames_ = bufPos_ = 0;
    errors_ = 0;
    landedAt_ = -1;
}

bool FfDecoder::demuxSeek(int64_t frame) {
    int64_t ts = origin() + av_rescale_q(frame, AVRational{1, rate_}, st_->time_base);
    int r = av_seek_frame(fmt_, index_, ts, AVSEEK_FLAG_BACKWARD);
    // Nothing at or before `ts` (aiming before the first packet): take the
    // nearest; landing late is caught by the caller.
    if (r < 0) r = avformat_seek_file(fmt_, index_, INT64_MIN, ts, INT64_MAX, 0);
    if (r < 0) return false;
    resetDecoding(frame <= 0);
    return true;
}

// Decodes from the demuxer's new position up to `target`, dropping what
// lies before it.  The first frame's timestamp places us; from there on we
// count, since decoded audio is contiguous.  As a `lastResort` (after a seek
// to the very start) a frame without a timestamp counts as 0 and landing
// late is accepted.
FfDecoder::Skip FfDecoder::skipTo(int64_t target, bool lastResort) {
    bool first = true;
    int64_t next = 0;
    for (;;) {
        if (!nextFrame()) {
            atEnd_ = true;
            bufFrames_ = bufPos_ = 0;
            pos_ = first ? target : next;
            return first ? Skip::EndNoFrames : Skip::AtEnd;
        }
        int64_t p = next;
        if (first) {
            bool known = framePosition(p) && landedAt_ < untrustedFrom_;
            if (!lastResort && (!known || p > target)) return Skip::TooLate;
            if (!known) p = 0;
            first = false;
        }
        next = p + frame_->nb_samples;
        if (next <= target) continue;
        if (!convert()) continue;
        bufPos_ = size_t(std::min<int64_t>(std::max<int64_t>(0, target - p), int64_t(bufFrames_)));
        pos_ = p + int64_t(bufPos_);
        return Skip::Landed;
    }
}

bool FfDecoder::seekTo(int64_t target, int attempts) {
    // Packets before the timeline's origin (encoder priming, a first Vorbis
    // packet that yields nothing) are needed to decode the first frames, so
    // seeks may aim before 0.
    const int64_t earliest = -10 * int64_t(rate_);
    for (int a = 0; a < attempts; ++a) {
        // First just the preroll before the target, then a wider margin for
        // demuxers that land late, finally from the very start.
        int64_t from = a == 0 ? target - preroll_ : a == 1 ? target - preroll_ - 4 * int64_t(rate_) : earliest;
        if (!demuxSeek(std::max(earliest, from))) continue;
        Skip s = skipTo(target, a == 2);
        if (s != Skip::TooLate) return true;
    }
    return false;
}

// Where decoding really ends, by decoding from `from` on (at most `budget`
// frames); -1 when that cannot be told.  `moved` says whether the demuxer
// left its place, i.e. whether the caller has to seek back.
int64_t FfDecoder::measureEnd(int64_t from, int64_t budget, bool& moved) {
    moved = false;
    for (int a = 0; a < 2; ++a) {
        int64_t start = std::max<int64_t>(-10 * int64_t(rate_), from - (a ? 4 * int64_t(rate_) : preroll_));
        if (!demuxSeek(start)) return -1;
        moved = true;
        Skip s = skipTo(from, false);
        if (s == Skip::TooLate) continue;
        if (s == Skip::EndNoFrames) return -1;
        if (s == Skip::AtEnd) return pos_;
        int64_t p = pos_ + int64_t(bufFrames_ - bufPos_);
        while (nextFrame()) {
            p += frame_->nb_samples;
            if (p - from > budget) return -1;
        }
        return p;
    }
    return -1;
}

size_t FfDecoder::read(float* out, size_t frames) {
    size_t done = 0;
    const size_t ch = size_t(channels_);
    while (done < frames) {
        if (bufPos_ >= bufFrames_) {
            if (atEnd_) break;
            if (!nextFrame()) {
                atEnd_ = true;
                break;
            }
            if (!convert()) {
                if (++errors_ > kMaxDecodeErrors) atEnd_ = true;
                continue;
            }
            continue;
        }
        size_t n = std::min(frames - done, bufFrames_ - bufPos_);
        if (clamp_) {
            int64_t left = length_ - pos_;
            if (left <= 0) {
                atEnd_ = true;
                bufFrames_ = bufPos_ = 0;
                break;
            }
            n = size_t(std::min<int64_t>(int64_t(n), left));
        }
        std::memcpy(out + done * ch, buf_.data() + bufPos_ * ch, n * ch * sizeof(float));
        bufPos_ += n;
        pos_ += int64_t(n);
        done += n;
    }
    return done;
}

bool FfDecoder::seek(int64_t frame) {
    if (frame < 0 || !fmt_) return false;
    if (length_ >= 0 && frame >= length_) {
        pos_ = length_;
        atEnd_ = true;
        bufFrames_ = bufPos_ = 0;
        return true;
    }
    if (!seekable_) return false;
    return seekTo(frame, 3);
}

bool containerTags(const FfDecoder& d, TagType t, std::vector<std::string>& out) {
    ContainerTags have = containerTagsFor(d.formatName());
    bool match = (t == TagType::Mp4 && have == ContainerTags::Mp4) || (t == TagType::Wma && have == ContainerTags::Wma) ||
                 (t == TagType::RiffInfo && have == ContainerTags::Riff) ||
                 (t == TagType::Ape && have == ContainerTags::Ape);
    if (!match || d.metadata().empty()) return false;
    out = d.metadata();
    return true;
}

// ------------------------------------------------------------ file source ---

// Offset of the page flagged end-of-stream nearest the end of the file.
int64_t findLastOggPage(int fd, int64_t size) {
    // A page is at most 27 + 255 + 255 * 255 bytes.
    const int64_t span = std::min<int64_t>(size, 27 + 255 + 255 * 255 + 4);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (span < 27 || ::pread(fd, tail.data(), tail.size(), off_t(size - span)) != ssize_t(span)) return INT64_MAX;
    for (int64_t i = span - 27; i >= 0; --i)
        if (std::memcmp(&tail[size_t(i)], "OggS", 4) == 0 && tail[size_t(i) + 4] == 0 && (tail[size_t(i) + 5] & 4))
            return size - span + i;
    return INT64_MAX;
}

class FileSource : public Source {
public:
    explicit FileSource(std::string path) : path_(std::move(path)) {}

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

private:
    std::string path_;
    tags::MpegInfo mpeg_;
    FfDecoder dec_;
};

// ------------------------------------------------------------ URL source ---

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
        if (h.position() != s->pos_ && !h.seekTo(s->pos_)) return AVERROR(EIO);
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
        if (whence & AVSEEK_SIZE) return h.size() > 0 ? h.size() : AVERROR(ENOSYS);
        whence &= ~AVSEEK_FORCE;
        int64_t target = whence == SEEK_SET   ? offset
                         : whence == SEEK_CUR ? s->pos_ + offset
                         : whence == SEEK_END && h.size() > 0 ? h.size() + offset
                                                              : -1;
        if (target < 0) return AVERROR(EINVAL);
        // Within the prefix nothing moves on the network yet; beyond it the
        // connection has to get there (a range request, or reading on).
        if (target > int64_t(s->prefix_.size()) && !h.seekTo(target)) return AVERROR(EIO);
        s->pos_ = target;
        return target;
    }

    static int interrupted(void* opaque) { return static_cast<UrlSource*>(opaque)->abort_.triggered(); }

    void onMetaBlock(const std::string& m) {
        bool fire = false;
        {
            std::lock_guard<std::mutex> lk(metaMutex_);
            if (m == meta_) return;
            meta_ = m;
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
    std::vector<uint8_t> prefix_;  // the body's first bytes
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
        size_t want = 16384;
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
    size_t prebuf = capacity_ * size_t(std::clamp(opt_.prebufPercent, 0, 100)) / 100;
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

std::unique_ptr<Source> openFileSource(const std::string& path, Error& err) {
    auto s = std::make_unique<FileSource>(path);
    err = s->open();
    if (err != Error::Ok) return nullptr;
    return s;
}

std::unique_ptr<Source> openUrlSource(const std::string& url, const NetOptions& opt, Error& err) {
    auto s = std::make_unique<UrlSource>(url, opt);
    err = s->open();
    if (err != Error::Ok) return nullptr;
    return s;
}

}  // namespace al
