// FFmpeg decoding: opening, exact lengths, sample-accurate seeking.
#include "audiolib/ff_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace al {

void initFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files make FFmpeg chatty on stderr; the player reports
        // problems through error codes instead.
        if (!std::getenv("VOX_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

namespace {

// Consecutive undecodable packets after which we give up on a stream.
constexpr int kMaxDecodeErrors = 64;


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

}  // namespace

Error openErrorOf(int r) {
    if (r == AVERROR(ENOMEM)) return Error::Memory;
    if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR) || r == AVERROR(EPERM))
        return Error::FileOpen;
    if (r == AVERROR(ETIMEDOUT)) return Error::Timeout;
    return Error::FileForm;
}

bool isTextArtFormat(const char* name) {
    for (const char* art : {"tty", "bin", "xbin", "adf", "idf"})
        if (std::strcmp(name, art) == 0) return true;
    return false;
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
        return openErrorOf(r);
    }
    formatName_ = fmt_->iformat->name;
    untrustedFrom_ = in.untrustedFrom;
    if (isTextArtFormat(fmt_->iformat->name)) return Error::FileForm;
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
    frameThreads_ = in.frameThreads;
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
    readChapters();
    return Error::Ok;
}

void FfDecoder::readChapters() {
    chapters_.clear();
    const unsigned count = std::min<unsigned>(fmt_->nb_chapters, kMaxChapterMarks);
    for (unsigned i = 0; i < count; ++i) {
        const AVChapter* c = fmt_->chapters[i];
        if (!c || c->time_base.num <= 0 || c->time_base.den <= 0 || c->start == AV_NOPTS_VALUE) continue;
        const double start = double(c->start) * av_q2d(c->time_base);
        if (!std::isfinite(start)) continue;
        ChapterMark mark;
        mark.start = std::max(0.0, start);
        if (const AVDictionaryEntry* t = av_dict_get(c->metadata, "title", nullptr, 0); t && t->value)
            mark.title = t->value;
        chapters_.push_back(std::move(mark));
    }
    std::stable_sort(chapters_.begin(), chapters_.end(),
                     [](const ChapterMark& a, const ChapterMark& b) { return a.start < b.start; });
}

// (Re)creates the decoder; the old one stays when that fails.
Error FfDecoder::openCodec() {
    AVCodecContext* c = avcodec_alloc_context3(codec_);
    if (!c) return Error::Memory;
    int r = avcodec_parameters_to_context(c, st_->codecpar);
    if (r >= 0) {
        c->pkt_timebase = st_->time_base;
        if (frameThreads_) {
            // As many as FFmpeg finds cores, as its own command does.
            c->thread_count = 0;
            c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        }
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
        if (st_->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) {
            st_->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
            streamTagsChanged_ = true;
        }
        if (landedAt_ < 0) landedAt_ = pkt_->pos;
        r = avcodec_send_packet(dec_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0 && r != AVERROR(EAGAIN) && ++errors_ > kMaxDecodeErrors) return false;
    }
}

bool FfDecoder::takeStreamTagChange(std::string& title, std::string& artist) {
    if (!streamTagsChanged_ || !st_) return false;
    streamTagsChanged_ = false;
    auto value = [&](const char* key) {
        const AVDictionaryEntry* e = av_dict_get(st_->metadata, key, nullptr, 0);
        return e && e->value ? std::string(e->value) : std::string();
    };
    title = value("title");
    artist = value("artist");
    return true;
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

}  // namespace al
