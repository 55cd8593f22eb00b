// Tempo streams: SoundTouch between a decoding channel and the listener.
//
// The stream's position and length are those of its input, so a seek in
// seconds means the same place in the recording at any tempo.
//
// At rate 1.0 and pitch 0 the rate transposer in front of SoundTouch's
// time stretch would only copy the audio through its anti-alias filter
// (whose cut-off is then the Nyquist frequency: a delay, give or take the
// rounding of its taps, below -80 dB) and its interpolator (at whole-sample
// steps: another copy), so the stream drives the time-stretch stage alone
// and saves both.  A change of rate or pitch
// switches to the full SoundTouch chain and back; the new chain restarts
// from the input frame being heard next, fed again from the last input
// blocks, so nothing is skipped or repeated (the join is not cross-faded).
#include "audiolib/channel.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace soundtouch {

// SoundTouch's time-stretch stage.  The library exports it, but its
// development package ships no header for it, so the few members used here
// are declared from the library's 2.x interface: only these exported
// functions are called directly, and everything else goes through the
// FIFOProcessor interface of the installed headers.  makeStretch() uses it
// only when the loaded library reports a 2.x version.
class TDStretch : public FIFOProcessor {
public:
    static TDStretch* newInstance();
    void setChannels(int numChannels);
    void setParameters(int sampleRate, int sequenceMs, int seekWindowMs, int overlapMs);
    void enableQuickSeek(bool enable);
    void setTempo(double tempo);
    void putSamples(const SAMPLETYPE* samples, uint numSamples);
    void clear();
    void clearInput();
};

}  // namespace soundtouch

namespace al {

namespace {

constexpr size_t kFirstBlock = 2048;  // input frames decoded first after a start or a seek
constexpr size_t kMaxBlock = 32768;   // later blocks double up to this size
constexpr size_t kPiece = 2048;       // frames decoded per hold of the input's lock
constexpr size_t kFeed = 4096;        // input frames put into SoundTouch at a time

struct StretchDelete {
    void operator()(soundtouch::TDStretch* s) const { delete static_cast<soundtouch::FIFOSamplePipe*>(s); }
};
using StretchPtr = std::unique_ptr<soundtouch::TDStretch, StretchDelete>;

StretchPtr makeStretch() {
    uint version = soundtouch::SoundTouch::getVersionId();
    if (version < 20000 || version >= 30000) return nullptr;
    return StretchPtr(soundtouch::TDStretch::newInstance());
}

// Decodes the next block of the input on a thread of its own while
// SoundTouch works on the current one, so on two cores the pipeline costs
// about the larger of the two instead of their sum.  Blocks start small
// after a start or a seek, so the first sound comes quickly, and double up
// to kMaxBlock, so the two threads hand over rarely (each hand-over is a
// wake-up of the other thread).
class Prefetcher {
public:
    Prefetcher(ChannelPtr input, int channels) : input_(std::move(input)), channels_(size_t(channels)) {}
    ~Prefetcher() {
        {
            std::lock_guard l(m_);
            stop_ = true;
            abort_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    // Hands over the next block (waiting for it) and starts decoding the one
    // after.  `into` is swapped with the decoded buffer.  `endPos` is the
    // input frame after the block's last one.
    void take(std::vector<float>& into, size_t& frames, int64_t& endPos, bool& ended) {
        std::unique_lock l(m_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        if (!busy_ && !ready_) start(l);
        // The caller holds its channel's lock, which queries wait for: a
        // block that is not ready soon is cut short after the piece being
        // decoded, so this waits little longer than a 2048-frame block did.
        if (!ready_) {
            consumerWaiting_ = true;
            if (!cv_.wait_for(l, std::chrono::milliseconds(2), [this] { return ready_; })) hurry_ = true;
            cv_.wait(l, [this] { return ready_; });
            consumerWaiting_ = false;
            hurry_ = false;
        }
        into.swap(work_);
        frames = frames_, endPos = endPos_, ended = ended_;
        ready_ = false;
        if (!ended) {
            // A full block means the input keeps up: ask for more at once.
            if (frames == want_) want_ = std::min(want_ * 2, kMaxBlock);
            start(l);
        }
    }

    // Drops the block in flight (breaking off its decoding): the input is
    // about to move.  The next block is small again.
    void cancel() {
        std::unique_lock l(m_);
        abort_ = true;
        while (busy_) {
            consumerWaiting_ = true;
            cv_.wait(l);
            consumerWaiting_ = false;
        }
        abort_ = false;
        ready_ = false;
        want_ = kFirstBlock;
    }

private:
    void start(std::unique_lock<std::mutex>&) {
        busy_ = true;
        if (producerWaiting_) cv_.notify_all();
    }

    void run() {
        std::unique_lock l(m_);
        for (;;) {
            while (!stop_ && !busy_) {
                producerWaiting_ = true;
                cv_.wait(l);
                producerWaiting_ = false;
            }
            if (stop_) return;
            size_t want = want_;
            l.unlock();
            if (work_.size() < want * channels_) work_.resize(want * channels_);
            size_t got = 0;
            int64_t pos = 0;
            bool ended = false;
            while (!abort_.load(std::memory_order_relaxed)) {
                std::lock_guard lock(input_->mutex);
                size_t n = got < want && !input_->ended
                               ? produce(*input_, work_.data() + got * channels_, std::min(kPiece, want - got))
                               : 0;
                got += n;
                pos = input_->producedPos;
                ended = input_->ended;
                // Full, ended, a network stall, or the consumer is waiting.
                if (n == 0 || got == want || hurry_.load(std::memory_order_relaxed)) break;
            }
            l.lock();
            frames_ = got, endPos_ = pos, ended_ = ended;
            busy_ = false;
            ready_ = true;
            if (consumerWaiting_) cv_.notify_all();
        }
    }

    ChannelPtr input_;
    size_t channels_;
    std::vector<float> work_;  // the decoding thread's while busy_, else the consumer's
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    // Guarded by m_.  Each side notifies only when the other one sleeps, so
    // a block that is ready in time costs no system call.
    bool busy_ = false, ready_ = false, stop_ = false;
    bool consumerWaiting_ = false, producerWaiting_ = false;
    size_t want_ = kFirstBlock;
    size_t frames_ = 0;
    int64_t endPos_ = 0;
    bool ended_ = false;
    std::atomic<bool> abort_{false};  // drop the block being decoded
    std::atomic<bool> hurry_{false};  // hand over what is decoded so far
};

class TempoSource : public Source {
public:
    TempoSource(ChannelPtr input, uint32_t flags)
        : input_(input), prefetch_(input, input->channels), stretch_(makeStretch()) {
        rate_ = input_->rate;
        channels_ = input_->channels;
        interpolation_ = (flags & TempoAlgoLinear) ? 0 : (flags & TempoAlgoShannon) ? 2 : 1;
        st_.setSampleRate(uint(rate_));
        st_.setChannels(uint(channels_));
        st_.setTempo(1.0);
        st_.setPitch(1.0);
        st_.setRate(1.0);
        if (stretch_) {
            stretch_->setChannels(channels_);
            configureStretch();
            stretch_->setTempo(1.0);
        }
        bypass_ = stretch_ != nullptr;
        std::lock_guard lock(input_->mutex);
        inputPos_ = input_->producedPos;
        outInputPos_ = double(inputPos_);
    }

    int rate() const override { return rate_; }
    int channels() const override { return channels_; }

    size_t read(float* out, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            if (stageSamples() > 0) {
                done += receive(out + done * size_t(channels_), frames - done);
                continue;
            }
            if (inputEnded_ || !feed()) break;
        }
        return done;
    }

    bool finished() const override { return inputEnded_ && stageSamples() == 0; }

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
        prevFrames_ = curFrames_ = blockFrames_ = 0;
        blockEnded_ = false;
        flush();
        return true;
    }

    bool chapters(std::vector<ChapterMark>& out) const override {
        std::lock_guard lock(input_->mutex);
        return input_->source && input_->source->chapters(out);
    }
    bool tags(TagType type, std::vector<std::string>& out) const override {
        std::lock_guard lock(input_->mutex);
        return input_->source && input_->source->tags(type, out);
    }
    std::string filename() const override { return input_->filename; }

    // Input frame of the next output frame.  Full chain: what went in, less
    // what is still inside SoundTouch scaled back to input time.  Time
    // stretch alone: the start plus what came out, scaled to input time.
    int64_t positionFrames() const override {
        if (bypass_) return std::clamp<int64_t>(int64_t(outInputPos_), 0, inputPos_);
        double ratio = tempo() * rateFactor();
        double pending = double(st_.numUnprocessedSamples()) + double(st_.numSamples()) * ratio;
        return std::max<int64_t>(0, int64_t(double(inputPos_) - pending));
    }

    // Drops the audio inside SoundTouch; the input frame after the last one
    // fed is heard next.
    void flush() {
        st_.clear();
        if (stretch_) stretch_->clear();
        outInputPos_ = double(inputPos_);
        expectedOut_ = 0;
        receivedOut_ = 0;
    }

    bool set(Attrib a, float v) {
        switch (a) {
            case Attrib::Tempo:
                tempoPercent_ = std::clamp(v, -95.0f, 5000.0f);
                st_.setTempoChange(tempoPercent_);
                if (stretch_) stretch_->setTempo(tempo());
                return true;
            case Attrib::TempoPitch: {
                int64_t heard = positionFrames();
                pitch_ = std::clamp(v, -60.0f, 60.0f);
                st_.setPitchSemiTones(pitch_);
                updateMode(heard);
                return true;
            }
            case Attrib::TempoFreq: {
                if (v <= 0) return false;
                int64_t heard = positionFrames();
                freq_ = v;
                st_.setRate(double(v) / rate_);
                updateMode(heard);
                return true;
            }
            case Attrib::TempoUseAaFilter: return st_.setSetting(SETTING_USE_AA_FILTER, v != 0 ? 1 : 0);
            case Attrib::TempoAaFilterLength:
                return st_.setSetting(SETTING_AA_FILTER_LENGTH, std::clamp(int(v), 8, 128));
            case Attrib::TempoUseQuickAlgo: return stretchSetting(SETTING_USE_QUICKSEEK, v != 0 ? 1 : 0);
            case Attrib::TempoSequenceMs: return stretchSetting(SETTING_SEQUENCE_MS, std::max(0, int(v)));
            case Attrib::TempoSeekWindowMs: return stretchSetting(SETTING_SEEKWINDOW_MS, std::max(0, int(v)));
            case Attrib::TempoOverlapMs: return stretchSetting(SETTING_OVERLAP_MS, std::max(0, int(v)));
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

    // Settings of the time stretch are kept in the full chain and copied to
    // the stretch stage, so both always agree.
    bool stretchSetting(int id, int value) {
        if (!st_.setSetting(id, value)) return false;
        if (stretch_) configureStretch();
        return true;
    }
    void configureStretch() {
        stretch_->setParameters(rate_, st_.getSetting(SETTING_SEQUENCE_MS), st_.getSetting(SETTING_SEEKWINDOW_MS),
                                st_.getSetting(SETTING_OVERLAP_MS));
        stretch_->enableQuickSeek(st_.getSetting(SETTING_USE_QUICKSEEK) != 0);
    }

    uint stageSamples() const { return bypass_ ? stretch_->numSamples() : st_.numSamples(); }

    size_t receive(float* out, size_t frames) {
        if (!bypass_) return st_.receiveSamples(out, uint(frames));
        uint n = stretch_->receiveSamples(out, uint(frames));
        outInputPos_ += double(n) * tempo();
        receivedOut_ += n;
        return n;
    }

    void put(const float* in, size_t frames) {
        if (!bypass_) {
            st_.putSamples(in, uint(frames));
            return;
        }
        stretch_->putSamples(in, uint(frames));
        expectedOut_ += double(frames) / tempo();
    }

    // Pushes the end of the input out: what SoundTouch's flush does, for
    // the stretch stage alone.  Silence goes in until the output holds as
    // many frames as the input asked for; the padding is cut off.
    void flushEnd() {
        if (!bypass_) {
            st_.flush();
            return;
        }
        int64_t expected = std::max<int64_t>(0, std::llround(expectedOut_) - receivedOut_);
        std::vector<float> silence(128 * size_t(channels_), 0.0f);
        for (int i = 0; i < 200 && int64_t(stretch_->numSamples()) < expected; ++i)
            stretch_->putSamples(silence.data(), 128);
        stretch_->adjustAmountOfSamples(uint(expected));
        stretch_->clearInput();
    }

    // The stretch stage alone when the rate is exactly 1.0 and the pitch is
    // unchanged (SoundTouch's rate is the product of both).  `resume` is the
    // input frame of the next output frame before the change.
    void updateMode(int64_t resume) {
        bool want = stretch_ && pitch_ == 0.0f && (freq_ <= 0 || double(freq_) == double(rate_));
        if (want == bypass_) return;
        bypass_ = want;
        flush();
        // Feed again what the old chain had taken in but not given out.
        int64_t curStart = inputPos_ - int64_t(curFrames_);
        int64_t prevStart = curStart - int64_t(prevFrames_);
        resume = std::clamp(resume, prevStart, inputPos_);
        outInputPos_ = double(resume);
        if (resume < curStart) put(prev_.data() + size_t(resume - prevStart) * size_t(channels_), size_t(curStart - resume));
        int64_t from = std::max(resume, curStart);
        if (from < inputPos_) put(block_.data() + size_t(from - curStart) * size_t(channels_), size_t(inputPos_ - from));
        if (inputEnded_) flushEnd();
    }

    // Puts the next piece of input into SoundTouch, taking a new block when
    // the last one is all in; pieces keep each read's work (done under the
    // channel's lock) close to what it asked for.  False when the input gave
    // nothing yet has not ended (a network stall).
    bool feed() {
        if (curFrames_ == blockFrames_) {
            size_t got = 0;
            bool ended = false;
            int64_t endPos = inputPos_;
            prefetch_.take(incoming_, got, endPos, ended);
            if (got) {
                // Keep the last two blocks, as long as they follow each
                // other, for a switch between the chains.
                bool follows = endPos - int64_t(got) == inputPos_;
                std::swap(prev_, block_);
                std::swap(block_, incoming_);
                prevFrames_ = follows ? curFrames_ : 0;
                blockFrames_ = got;
                curFrames_ = 0;
                inputPos_ = endPos - int64_t(got);
            } else {
                inputPos_ = endPos;
            }
            blockEnded_ = ended;
        }
        size_t n = std::min(kFeed, blockFrames_ - curFrames_);
        if (n) {
            put(block_.data() + curFrames_ * size_t(channels_), n);
            curFrames_ += n;
            inputPos_ += int64_t(n);
        }
        if (blockEnded_ && curFrames_ == blockFrames_) {
            inputEnded_ = true;
            flushEnd();
        }
        return n > 0 || inputEnded_;
    }

    ChannelPtr input_;
    Prefetcher prefetch_;
    soundtouch::SoundTouch st_;
    StretchPtr stretch_;          // null when the library offers no stretch stage
    bool bypass_ = false;         // the stretch stage alone is in use
    std::vector<float> incoming_, block_, prev_;  // input blocks: arriving, being fed, the one before
    size_t blockFrames_ = 0;  // frames in block_
    size_t curFrames_ = 0;    // of which fed to SoundTouch; they end at inputPos_
    size_t prevFrames_ = 0;   // frames of prev_, ending where block_ starts
    bool blockEnded_ = false; // block_ ends the input
    int rate_ = 44100, channels_ = 2, interpolation_ = 1;
    float tempoPercent_ = 0, pitch_ = 0, freq_ = 0;
    bool preventClick_ = false;
    bool inputEnded_ = false;
    int64_t inputPos_ = 0;
    // Stretch stage only: input frame of the next output frame, and the
    // output owed for the input so far (for the flush at the end).
    double outInputPos_ = 0;
    double expectedOut_ = 0;
    int64_t receivedOut_ = 0;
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
