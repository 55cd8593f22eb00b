// File encoders: WAV and FLAC through libsndfile, MP3 through LAME, Ogg
// Vorbis through FFmpeg's libvorbis encoder.
//
// Every sink serialises write() and finish() with its own mutex: the mixer
// thread writes while the owner may stop the encoder or free the channel.

#include "audiolib/encoder.h"

#include <lame/lame.h>
#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

namespace al {

namespace {

constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = 32;
constexpr int kDefaultBitrateKbps = 128;  // when a caller passes no bitrate (0)

// Only a channel count reaches us.  FLAC and Vorbis fix the layout for each
// count up to eight, and FFmpeg decodes them in that layout, so read the
// count that way; FFmpeg's own default would call three channels 2.1.
void layoutFor(int channels, AVChannelLayout& layout) {
    static constexpr uint64_t masks[] = {
        AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO,  AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
        AV_CH_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT1, AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1};
    if (channels >= 1 && channels <= int(std::size(masks)))
        av_channel_layout_from_mask(&layout, masks[channels - 1]);
    else
        av_channel_layout_default(&layout, channels);
}

// FFmpeg's standard downmix from `inCh` to `outCh` channels (centre and
// surrounds at -3 dB, LFE dropped), scaled so a full-scale source cannot
// clip: matrix[in + inCh * out].
std::vector<double> downmixMatrix(int inCh, int outCh) {
    std::vector<double> matrix(size_t(inCh) * size_t(outCh), 0.0);
    AVChannelLayout in{}, out{};
    layoutFor(inCh, in);
    layoutFor(outCh, out);
    // swr_build_matrix2 normalises a full 64 x 64 block whatever the
    // layouts, so it needs that much room at a stride of 64.
    constexpr int kSwrMax = 64;
    std::vector<double> full(size_t(kSwrMax) * kSwrMax, 0.0);
    int rc = inCh <= kSwrMax && outCh <= kSwrMax
                 ? swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, full.data(), kSwrMax,
                                     AV_MATRIX_ENCODING_NONE, nullptr)
                 : -1;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc >= 0) {
        for (int o = 0; o < outCh; ++o)
            for (int c = 0; c < inCh; ++c) matrix[size_t(c + o * inCh)] = full[size_t(c + o * kSwrMax)];
    } else {
        // No known layout: deal the channels out in turn.
        for (int c = 0; c < inCh; ++c) {
            const int perOut = inCh / outCh + (c % outCh < inCh % outCh ? 1 : 0);
            matrix[size_t(c + (c % outCh) * inCh)] = 1.0 / perOut;
        }
    }
    return matrix;
}

// --------------------------------------------------------------- libsndfile ---

class SndfileSink final : public EncoderSink {
public:
    static std::unique_ptr<EncoderSink> open(int format, const std::string& path, int rate,
                                             int channels, Error& err) {
        SF_INFO probe{};
        probe.samplerate = 44100;
        probe.channels = 2;
        probe.format = format;
        if (!sf_format_check(&probe)) {
            err = Error::Codec;
            return nullptr;
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        // libsndfile only rejects FLAC's limits once the file already exists.
        bool flac = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        if (!sf_format_check(&info) || (flac && (channels > 8 || rate > 655350))) {
            err = Error::Format;
            return nullptr;
        }
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!sf) {
            err = sf_error(nullptr) == SF_ERR_SYSTEM ? Error::Create : Error::Format;
            return nullptr;
        }
        // Without clipping, floats past full scale wrap around to the
        // opposite sign: a loud crack instead of a flat top.
        sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // Keep the RIFF sizes current after every write, so a WAV cut short
        // by a crash or a kill still reads in full everywhere, not only in
        // readers that ignore a data size of 0.
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) sf_command(sf, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        return std::unique_ptr<EncoderSink>(new SndfileSink(sf));
    }

    ~SndfileSink() override { finish(); }

    bool write(const float* frames, size_t count) override {
        std::lock_guard lock(mutex_);
        if (!sf_) return false;
        if (count == 0) return ok_;
        // A short write (a full disk) leaves a gap: the file is not good
        // any more, and finish() says so.
        errno = 0;
        if (sf_writef_float(sf_, frames, sf_count_t(count)) != sf_count_t(count)) {
            noteFailure(errno);
            ok_ = false;
        }
        return ok_;
    }

    bool finish() override {
        std::lock_guard lock(mutex_);
        if (!sf_) return ok_;
        errno = 0;
        if (sf_close(sf_) != 0) {  // patches the WAV sizes / FLAC STREAMINFO (length included)
            noteFailure(errno);
            ok_ = false;
        }
        sf_ = nullptr;
        return ok_;
    }

private:
    explicit SndfileSink(SNDFILE* sf) : sf_(sf) {}

    std::mutex mutex_;
    SNDFILE* sf_;
    bool ok_ = true;
};

// --------------------------------------------------------------------- LAME ---

class LameSink final : public EncoderSink {
public:
    static std::unique_ptr<EncoderSink> open(const std::string& path, int rate, int channels,
                                             int kbps, Error& err) {
        lame_global_flags* gf = lame_init();
        if (!gf) {
            err = Error::Codec;
            return nullptr;
        }
        int outChannels = std::min(channels, 2);
        lame_set_in_samplerate(gf, rate);
        // Left at 0, LAME may pick a lower rate to suit the bitrate; keep the
        // source's rate whenever MP3 can carry it.
        static constexpr int mp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(mp3Rates), std::end(mp3Rates), rate) != std::end(mp3Rates))
            lame_set_out_samplerate(gf, rate);
        lame_set_num_channels(gf, outChannels);
        lame_set_mode(gf, outChannels == 1 ? MONO : JOINT_STEREO);
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, kbps);
        // The Info frame records the frame count plus encoder delay and
        // padding, so decoders report and play the exact duration.
        lame_set_bWriteVbrTag(gf, 1);
        lame_set_write_id3tag_automatic(gf, 0);
        if (lame_init_params(gf) < 0) {
            lame_close(gf);
            err = Error::Format;
            return nullptr;
        }
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            lame_close(gf);
            err = Error::Create;
            return nullptr;
        }
        return std::unique_ptr<EncoderSink>(new LameSink(gf, file, channels));
    }

    ~LameSink() override { finish(); }

    bool write(const float* frames, size_t count) override {
        std::lock_guard lock(mutex_);
        if (!file_) return false;
        constexpr size_t kChunk = 4096;
        while (count > 0) {
            size_t n = std::min(count, kChunk);
            toStereoPlanes(frames, n);
            // Worst case from lame.h: 1.25 x samples + 7200 bytes.
            out_.resize(n * 5 / 4 + 7200);
            int bytes = lame_encode_buffer_ieee_float(gf_, left_.data(), right_.data(), int(n),
                                                      out_.data(), int(out_.size()));
            if (bytes < 0) return ok_ = false;
            if (!put(out_.data(), size_t(bytes))) {
                noteFailure(errno);
                return ok_ = false;
            }
            frames += n * size_t(channels_);
            count -= n;
        }
        return ok_;
    }

    bool finish() override {
        std::lock_guard lock(mutex_);
        if (!file_) return ok_;
        out_.resize(7200);
        int bytes = lame_encode_flush(gf_, out_.data(), int(out_.size()));
        if (bytes < 0 || !put(out_.data(), size_t(bytes))) ok_ = false;
        // Replace the placeholder first frame with the final Info frame.
        size_t tagSize = lame_get_lametag_frame(gf_, nullptr, 0);
        if (tagSize > 0) {
            out_.resize(tagSize);
            if (lame_get_lametag_frame(gf_, out_.data(), tagSize) != tagSize ||
                std::fseek(file_, 0, SEEK_SET) != 0 || !put(out_.data(), tagSize))
                ok_ = false;
        }
        if (std::fclose(file_) != 0) {
            noteFailure(errno);
            ok_ = false;
        }
        file_ = nullptr;
        lame_close(gf_);
        gf_ = nullptr;
        return ok_;
    }

    void flush() override {
        std::lock_guard lock(mutex_);
        if (file_ && std::fflush(file_) != 0 && ok_) {
            noteFailure(errno);
            ok_ = false;
        }
    }

private:
    LameSink(lame_global_flags* gf, FILE* file, int channels)
        : gf_(gf), file_(file), channels_(channels) {
        if (channels > 2) buildDownmix();
    }

    void buildDownmix() { matrix_ = downmixMatrix(channels_, 2); }

    void toStereoPlanes(const float* frames, size_t n) {
        left_.resize(n);
        right_.resize(n);
        const size_t ch = size_t(channels_);
        for (size_t f = 0; f < n; ++f) {
            const float* in = frames + f * ch;
            if (ch <= 2) {
                left_[f] = in[0];
                right_[f] = in[ch - 1];  // ignored by LAME in mono mode
                continue;
            }
            double l = 0, r = 0;
            for (size_t c = 0; c < ch; ++c) {
                l += matrix_[c] * in[c];
                r += matrix_[c + ch] * in[c];
            }
            left_[f] = float(l);
            right_[f] = float(r);
        }
    }

    bool put(const unsigned char* data, size_t size) {
        return size == 0 || std::fwrite(data, 1, size, file_) == size;
    }

    std::mutex mutex_;
    lame_global_flags* gf_;
    FILE* file_;
    int channels_;
    bool ok_ = true;
    std::vector<double> matrix_;  // matrix_[in + channels_ * out]
    std::vector<float> left_, right_;
    std::vector<unsigned char> out_;
};

// ------------------------------------------------------- FFmpeg libvorbis ---

// libsndfile drives Vorbis by quality only, which misses the asked bitrate
// by a third on ordinary material.  libvorbis's managed mode with a ceiling
// (FFmpeg enables it when rc_max_rate is set) tracks the average instead,
// while still spending little on near-silence.
class VorbisSink final : public EncoderSink {
public:
    static std::unique_ptr<EncoderSink> open(const std::string& path, int rate, int channels,
                                             int kbps, Error& err) {
        std::unique_ptr<VorbisSink> s(new VorbisSink);
        err = s->init(path, rate, channels, kbps);
        if (err != Error::Ok) return nullptr;
        return s;
    }

    ~VorbisSink() override {
        finish();
        release();
    }

    bool write(const float* frames, size_t count) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        const int ch = codec_->ch_layout.nb_channels;
        while (count > 0 && ok_) {
            if (fill_ == 0 && av_frame_make_writable(frame_) < 0) return ok_ = false;
            int n = int(std::min<size_t>(count, size_t(codec_->frame_size - fill_)));
            for (int c = 0; c < ch; ++c) {
                float* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + fill_;
                for (int i = 0; i < n; ++i) plane[i] = frames[size_t(i) * size_t(ch) + size_t(c)];
            }
            fill_ += n;
            frames += size_t(n) * size_t(ch);
            count -= size_t(n);
            if (fill_ == codec_->frame_size) sendFill();
        }
        return ok_;
    }

    bool finish() override {
        std::lock_guard lock(mutex_);
        if (!open_) return ok_;
        open_ = false;
        if (fill_ > 0) sendFill();  // the encoder accepts a short last frame
        if (!encode(nullptr)) ok_ = false;
        if (av_write_trailer(format_) < 0) ok_ = false;
        noteIoError();
        if (avio_closep(&format_->pb) < 0) ok_ = false;
        return ok_;
    }

    // The Ogg muxer writes whole pages into the I/O buffer, which reaches
    // the file only when it fills (tens of seconds at a low bitrate).
    void flush() override {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        avio_flush(format_->pb);
        noteIoError();
    }

private:
    VorbisSink() = default;

    Error init(const std::string& path, int rate, int channels, int kbps) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libvorbis");
        if (!codec) return Error::Codec;
        if (avformat_alloc_output_context2(&format_, nullptr, "ogg", nullptr) < 0 || !format_)
            return Error::Codec;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) return Error::Memory;
        // Managed mode covers only a band of bitrates for each rate and
        // channel count, and no rate above 50 kHz; past it, fall back to the
        // quality that gives about that bitrate.  Opening the codec before
        // the file means a refused format leaves nothing behind.
        Error err = openCodec(codec, rate, channels, kbps, true);
        if (err == Error::Format) err = openCodec(codec, rate, channels, kbps, false);
        if (err != Error::Ok) return err;
        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0)
            return Error::Memory;
        stream_->time_base = codec_->time_base;
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = rate;
        frame_->nb_samples = codec_->frame_size;
        if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_, 0) < 0)
            return Error::Memory;
        // "file:" keeps a name such as "a:b.ogg" from being read as a protocol.
        if (avio_open(&format_->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE) < 0)
            return Error::Create;
        if (avformat_write_header(format_, nullptr) < 0) {
            avio_closep(&format_->pb);
            return Error::Create;
        }
        open_ = true;
        return Error::Ok;
    }

    Error openCodec(const AVCodec* codec, int rate, int channels, int kbps, bool managed) {
        avcodec_free_context(&codec_);  // a context that failed to open cannot be reused
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_) return Error::Memory;
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate;
        layoutFor(channels, codec_->ch_layout);
        codec_->time_base = AVRational{1, rate};
        if (managed) {
            codec_->bit_rate = int64_t(kbps) * 1000;
            codec_->rc_max_rate = 2 * codec_->bit_rate;
        } else {
            codec_->flags |= AV_CODEC_FLAG_QSCALE;
            codec_->global_quality = int(std::lround(qualityFor(kbps, channels) * FF_QP2LAMBDA));
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return avcodec_open2(codec_, codec, nullptr) < 0 ? Error::Format : Error::Ok;
    }

    // Vorbis quality (0..10) whose nominal bitrate for 44.1 kHz stereo is
    // this bitrate scaled to two channels.
    static double qualityFor(int kbps, int channels) {
        static constexpr double points[][2] = {{64, 0},   {80, 1},   {96, 2},  {112, 3},
                                               {128, 4},  {160, 5},  {192, 6}, {224, 7},
                                               {256, 8},  {320, 9},  {500, 10}};
        double stereo = double(kbps) * 2 / channels;
        if (stereo <= points[0][0]) return 0;
        for (size_t i = 1; i < std::size(points); ++i)
            if (stereo <= points[i][0]) {
                double t = (stereo - points[i - 1][0]) / (points[i][0] - points[i - 1][0]);
                return points[i - 1][1] + t * (points[i][1] - points[i - 1][1]);
            }
        return 10;
    }

    // FFmpeg's I/O keeps a failed write (a full disk) as a negative errno.
    void noteIoError() {
        if (format_ && format_->pb && format_->pb->error < 0) {
            noteFailure(AVUNERROR(format_->pb->error));
            ok_ = false;
        }
    }

    void sendFill() {
        frame_->nb_samples = fill_;
        frame_->pts = nextPts_;
        nextPts_ += fill_;
        fill_ = 0;
        if (!encode(frame_)) {
            ok_ = false;
            noteIoError();
        }
        frame_->nb_samples = codec_->frame_size;
    }

    bool encode(const AVFrame* frame) {
        if (avcodec_send_frame(codec_, frame) < 0) return false;
        for (;;) {
            int rc = avcodec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            rc = av_interleaved_write_frame(format_, packet_);  // takes the packet's data
            if (rc < 0) return false;
        }
    }

    void release() {
        if (format_ && format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }

    std::mutex mutex_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int fill_ = 0;  // samples waiting in frame_
    int64_t nextPts_ = 0;
    bool open_ = false;
    bool ok_ = true;
};

}  // namespace

std::unique_ptr<EncoderSink> openEncoder(EncoderKind kind, const std::string& path, int sampleRate,
                                         int channels, int bitrateKbps, Error& err) {
    err = Error::Ok;
    if (sampleRate < kMinRate || sampleRate > kMaxRate || channels < 1 || channels > kMaxChannels) {
        err = Error::Format;
        return nullptr;
    }
    if (bitrateKbps <= 0) bitrateKbps = kDefaultBitrateKbps;
    std::unique_ptr<EncoderSink> sink;
    switch (kind) {
        case EncoderKind::Wav16:
            sink = SndfileSink::open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, path, sampleRate, channels, err);
            break;
        case EncoderKind::Flac16:
            sink = SndfileSink::open(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, path, sampleRate, channels, err);
            break;
        case EncoderKind::Mp3:
            sink = LameSink::open(path, sampleRate, channels, bitrateKbps, err);
            break;
        case EncoderKind::Ogg:
            sink = VorbisSink::open(path, sampleRate, channels, bitrateKbps, err);
            break;
        default:
            err = Error::Codec;
            break;
    }
    if (!sink && err == Error::Ok) err = Error::Codec;
    return sink;
}

// ------------------------------------------------------------------ feed ---

EncoderFeed::EncoderFeed(std::unique_ptr<EncoderSink> sink, int fileRate, int fileChannels, bool keep)
    : sink_(std::move(sink)), fileRate_(fileRate), fileChannels_(fileChannels), keep_(keep),
      nextFlush_(uint64_t(fileRate) * kFlushSeconds) {}

EncoderFeed::~EncoderFeed() { finish(); }

void EncoderFeed::setNotify(std::function<void(int)> proc) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(proc);
}

void EncoderFeed::restart() {
    std::lock_guard lock(mutex_);
    havePrev_ = false;
}

bool EncoderFeed::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

double EncoderFeed::seconds() const {
    std::lock_guard lock(mutex_);
    return double(written_) / fileRate_;
}

bool EncoderFeed::finish() {
    std::lock_guard lock(mutex_);
    if (finished_) return result_;
    finished_ = true;
    result_ = sink_->finish() && !failed_;
    return result_;
}

const float* EncoderFeed::toFileChannels(const float* in, size_t count, int channels) {
    if (channels == fileChannels_) return in;
    mixed_.resize(count * size_t(fileChannels_));
    const size_t inCh = size_t(channels), outCh = size_t(fileChannels_);
    // Fewer channels: a downmix (made once per channel count); more: a
    // mono track on every channel, other counts channel by channel.
    if (inCh > outCh && matrixInputs_ != channels) {
        matrix_ = downmixMatrix(channels, fileChannels_);
        matrixInputs_ = channels;
    }
    for (size_t f = 0; f < count; ++f) {
        const float* x = in + f * inCh;
        float* y = mixed_.data() + f * outCh;
        for (size_t o = 0; o < outCh; ++o) {
            if (inCh > outCh) {
                double sum = 0;
                for (size_t c = 0; c < inCh; ++c) sum += matrix_[c + o * inCh] * x[c];
                y[o] = float(sum);
            } else {
                y[o] = inCh == 1 ? x[0] : o < inCh ? x[o] : 0.0f;
            }
        }
    }
    return mixed_.data();
}

// Linear interpolation, as the output device itself steps through a stream
// played at another rate, so the file sounds as the listener heard it.
size_t EncoderFeed::resample(const float* in, size_t count, double step) {
    const size_t ch = size_t(fileChannels_);
    resampled_.clear();
    resampled_.reserve(size_t(double(count) / step) * ch + 2 * ch);
    prev_.resize(ch);
    size_t made = 0;
    for (size_t f = 0; f < count; ++f) {
        const float* cur = in + f * ch;
        if (!havePrev_) {
            std::copy(cur, cur + ch, prev_.begin());
            havePrev_ = true;
            t_ = 0;
            continue;
        }
        for (; t_ < 1.0; t_ += step, ++made)
            for (size_t c = 0; c < ch; ++c)
                resampled_.push_back(prev_[c] + (cur[c] - prev_[c]) * float(t_));
        t_ -= 1.0;
        std::copy(cur, cur + ch, prev_.begin());
    }
    return made;
}

void EncoderFeed::write(const float* frames, size_t count, int rate, int channels, float heardRate) {
    std::lock_guard lock(mutex_);
    if (finished_ || failed_ || count == 0 || rate <= 0 || channels <= 0) return;
    const float* data = toFileChannels(frames, count, channels);
    const double heard = heardRate > 0 ? double(heardRate) : double(rate);
    size_t n = count;
    if (heard != double(fileRate_)) {
        n = resample(data, count, heard / fileRate_);
        data = resampled_.data();
    } else {
        havePrev_ = false;
    }
    bool ok = n == 0 || sink_->write(data, n);
    written_ += n;
    if (ok && written_ >= nextFlush_) {
        sink_->flush();
        ok = sink_->systemError() == 0;
        nextFlush_ = written_ + uint64_t(fileRate_) * kFlushSeconds;
    }
    if (ok) return;
    failed_ = true;
    if (notify_) notify_(sink_->systemError());
}

}  // namespace al
