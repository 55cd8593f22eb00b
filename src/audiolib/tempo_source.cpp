// Tempo streams: SoundTouch between a decoding channel and the listener.
//
// The stream's position and length are those of its input, so a seek in
// seconds means the same place in the recording at any tempo.
#include "audiolib/channel.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace al {

namespace {

constexpr size_t kBlock = 2048;  // input frames per SoundTouch feed

// Decodes the next block of the input on a thread of its own while
// SoundTouch works on the current one, so on two cores the pipeline costs
// about the larger of the two instead of their sum.
class Prefetcher {
public:
    Prefetcher(ChannelPtr input, int channels) : input_(std::move(input)), channels_(size_t(channels)) {
        work_.resize(kBlock * channels_);
    }
    ~Prefetcher() {
        {
            std::lock_guard l(m_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    // Hands over the next block (waiting for it) and starts decoding the one
    // after.  `into` is swapped with the decoded buffer.
    void take(std::vector<float>& into, size_t& frames, int64_t& endPos, bool& ended) {
        std::unique_lock l(m_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        if (!busy_ && !ready_) {
            busy_ = true;
            cv_.notify_all();
        }
        cv_.wait(l, [this] { return ready_; });
        into.swap(work_);
        if (work_.size() < kBlock * channels_) work_.resize(kBlock * channels_);
        frames = frames_, endPos = endPos_, ended = ended_;
        ready_ = false;
        if (!ended) {
            busy_ = true;
            cv_.notify_all();
        }
    }

    // Lets a block in flight finish and drops it: the input is about to move.
    void cancel() {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return !busy_; });
        ready_ = false;
    }

private:
    void run() {
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [this] { return stop_ || busy_; });
            if (stop_) return;
            l.unlock();
            size_t got = 0;
            int64_t pos;
            bool ended;
            {
                std::lock_guard lock(input_->mutex);
                while (got < kBlock && !input_->ended) {
                    size_t n = produce(*input_, work_.data() + got * channels_, kBlock - got);
                    if (n == 0) break;  // ended, or a network stall
                    got += n;
                }
                pos = input_->producedPos;
                ended = input_->ended;
            }
            l.lock();
            frames_ = got, endPos_ = pos, ended_ = ended;
            busy_ = false;
            ready_ = true;
            cv_.notify_all();
        }
    }

    ChannelPtr input_;
    size_t channels_;
    std::vector<float> work_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    bool busy_ = false, ready_ = false, stop_ = false;
    size_t frames_ = 0;
    int64_t endPos_ = 0;
    bool ended_ = false;
};

class TempoSource : public Source {
public:
    TempoSource(ChannelPtr input, uint32_t flags) : input_(input), prefetch_(input, input->channels) {
        rate_ = input_->rate;
        channels_ = input_->channels;
        interpolation_ = (flags & TempoAlgoLinear) ? 0 : (flags & TempoAlgoShannon) ? 2 : 1;
        st_.setSampleRate(uint(rate_));
        st_.setChannels(uint(channels_));
        st_.setTempo(1.0);
        st_.setPitch(1.0);
        st_.setRate(1.0);
        block_.resize(kBlock * size_t(channels_));
        std::lock_guard lock(input_->mutex);
        inputPos_ = input_->producedPos;
    }

    int rate() const override { return rate_; }
    int channels() const override { return channels_; }

    size_t read(float* out, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            size_t avail = st_.numSamples();
            if (avail > 0) {
                uint n = st_.receiveSamples(out + done * size_t(channels_), uint(frames - done));
                done += n;
                continue;
            }
            if (inputEnded_ || !feed()) break;
        }
        return done;
    }

    bool finished() const override { return inputEnded_ && st_.numSamples() == 0; }

    int64_t lengthFrames() const override {
        std::lock_guard lock(input_->mutex);
        return input_->source ? input_->source->lengthFrames() : -1;
    }

    bool seek(int64_t frame) override {
        prefetch_.cancel();
        std::lock_guard lock(input_->mutex);
        if (!seekProducer(*input_, frame)) return false;
        inputPos_ = frame;
        inputEnded_ = false;
        flush();
        return true;
    }

    bool tags(TagType type, std::vector<std::string>& out) const override {
        std::lock_guard lock(input_->mutex);
        return input_->source && input_->source->tags(type, out);
    }
    std::string filename() const override { return input_->filename; }

    // Input frame of the next output frame: what went in, less what is
    // still inside SoundTouch scaled back to input time.
    int64_t positionFrames() const override {
        double ratio = tempo() * rateFactor();
        double pending = double(st_.numUnprocessedSamples()) + double(st_.numSamples()) * ratio;
        return std::max<int64_t>(0, int64_t(double(inputPos_) - pending));
    }

    void flush() { st_.clear(); }

    bool set(Attrib a, float v) {
        switch (a) {
            case Attrib::Tempo:
                tempoPercent_ = std::clamp(v, -95.0f, 5000.0f);
                st_.setTempoChange(tempoPercent_);
                return true;
            case Attrib::TempoPitch:
                pitch_ = std::clamp(v, -60.0f, 60.0f);
                st_.setPitchSemiTones(pitch_);
                return true;
            case Attrib::TempoFreq:
                if (v <= 0) return false;
                freq_ = v;
                st_.setRate(double(v) / rate_);
                return true;
            case Attrib::TempoUseAaFilter: return setting(a, SETTING_USE_AA_FILTER, v != 0 ? 1 : 0);
            case Attrib::TempoAaFilterLength:
                return setting(a, SETTING_AA_FILTER_LENGTH, std::clamp(int(v), 8, 128));
            case Attrib::TempoUseQuickAlgo: return setting(a, SETTING_USE_QUICKSEEK, v != 0 ? 1 : 0);
            case Attrib::TempoSequenceMs: return setting(a, SETTING_SEQUENCE_MS, std::max(0, int(v)));
            case Attrib::TempoSeekWindowMs: return setting(a, SETTING_SEEKWINDOW_MS, std::max(0, int(v)));
            case Attrib::TempoOverlapMs: return setting(a, SETTING_OVERLAP_MS, std::max(0, int(v)));
            case Attrib::TempoPreventClick:
                // SoundTouch has no click guard of its own; tempo changes are
                // applied between blocks, which is what the option asks for.
                preventClick_ = v != 0;
                return true;
            default: return false;
        }
    }

    bool get(Attrib a, float& v) const {
        switch (a) {
            case Attrib::Tempo: v = tempoPercent_; return true;
            case Attrib::TempoPitch: v = pitch_; return true;
            case Attrib::TempoFreq: v = freq_ > 0 ? freq_ : float(rate_); return true;
            case Attrib::TempoPreventClick: v = preventClick_ ? 1.f : 0.f; return true;
            case Attrib::TempoUseAaFilter: v = float(st_.getSetting(SETTING_USE_AA_FILTER)); return true;
            case Attrib::TempoAaFilterLength: v = float(st_.getSetting(SETTING_AA_FILTER_LENGTH)); return true;
            case Attrib::TempoUseQuickAlgo: v = float(st_.getSetting(SETTING_USE_QUICKSEEK)); return true;
            case Attrib::TempoSequenceMs: v = float(st_.getSetting(SETTING_SEQUENCE_MS)); return true;
            case Attrib::TempoSeekWindowMs: v = float(st_.getSetting(SETTING_SEEKWINDOW_MS)); return true;
            case Attrib::TempoOverlapMs: v = float(st_.getSetting(SETTING_OVERLAP_MS)); return true;
            default: return false;
        }
    }

private:
    double tempo() const { return 1.0 + tempoPercent_ / 100.0; }
    double rateFactor() const { return freq_ > 0 ? double(freq_) / rate_ : 1.0; }

    bool setting(Attrib, int id, int value) { return st_.setSetting(id, value); }

    // False when the input gave nothing yet has not ended (a network stall).
    bool feed() {
        size_t got = 0;
        bool ended = false;
        prefetch_.take(block_, got, inputPos_, ended);
        if (ended) inputEnded_ = true;
        if (got) st_.putSamples(block_.data(), uint(got));
        if (inputEnded_) st_.flush();
        return got > 0 || inputEnded_;
    }

    ChannelPtr input_;
    Prefetcher prefetch_;
    soundtouch::SoundTouch st_;
    std::vector<float> block_;
    int rate_ = 44100, channels_ = 2, interpolation_ = 1;
    float tempoPercent_ = 0, pitch_ = 0, freq_ = 0;
    bool preventClick_ = false;
    bool inputEnded_ = false;
    int64_t inputPos_ = 0;
};

}  // namespace

std::unique_ptr<Source> makeTempoSource(const ChannelPtr& input, uint32_t flags) {
    return std::make_unique<TempoSource>(input, flags);
}

bool tempoSetAttribute(Source& tempo, Attrib a, float value) { return static_cast<TempoSource&>(tempo).set(a, value); }
bool tempoGetAttribute(const Source& tempo, Attrib a, float& value) {
    return static_cast<const TempoSource&>(tempo).get(a, value);
}
void tempoFlush(Source& tempo) { static_cast<TempoSource&>(tempo).flush(); }

}  // namespace al
