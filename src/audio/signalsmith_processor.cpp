#include "audio/signalsmith_processor.h"
#include "persistence/app_settings.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <new>

using RubberBand::RubberBandStretcher;

namespace {

// Blocks the position map remembers: at the fastest speed (10x) a block
// gives about 100 output frames, so this covers some 9 s of output, more
// than the largest play buffer the layer allows (5 s).
constexpr size_t kSpans = 4096;

// Frames the stretcher hands back per retrieve call.
constexpr size_t kRetrieve = 4096;

// What the settings ask of the stretcher.  Rubber Band has no counterpart
// of a tonality limit or of split computation, so:
//  - "Preset" 1 ("Cheaper") keeps the R3 engine but restricts it to its
//    short window: much less CPU and a shorter delay for some quality;
//  - a "TonalityLimit" of 1 Hz or more asks for the spectral envelope to be
//    kept while pitch shifting, which is what the limit is for (the timbre
//    above the limit is not transposed); the value itself has no use.
//    See wantsFormant.
// Pitch moves in steps from the keyboard and mostly stays put, so the
// cheapest pitch method serves; the one made for gliding pitch costs about
// a fifth more for every stream, shifted or not.
RubberBandStretcher::Options stretcherOptions(const AppSettings& cfg) {
    RubberBandStretcher::Options o = RubberBandStretcher::OptionProcessRealTime |
                                     RubberBandStretcher::OptionEngineFiner |
                                     RubberBandStretcher::OptionThreadingNever |
                                     RubberBandStretcher::OptionPitchHighSpeed;
    if (clampInt(cfg.ssPreset, 0, 1) == 1) o |= RubberBandStretcher::OptionWindowShort;
    return o;
}

bool wantsFormant(const AppSettings& cfg) {
    return clampInt(cfg.ssTonalityLimit, 0, 20000) >= 1;
}

}  // namespace

SignalsmithProcessor::SignalsmithProcessor() = default;

SignalsmithProcessor::~SignalsmithProcessor() {
    detach();
}

double SignalsmithProcessor::speed() const {
    double s = (double(tempo_) + 100.0) / 100.0 * double(rate_);
    return std::isfinite(s) ? std::clamp(s, 0.1, 10.0) : 1.0;
}

double SignalsmithProcessor::pitchScale() const {
    double p = std::pow(2.0, double(pitch_) / 12.0);
    return std::isfinite(p) && p > 0 ? p : 1.0;
}

// Nothing for the stretcher to do: the source is heard as it is.  The
// margins only absorb float steps that should have landed on 0.
bool SignalsmithProcessor::atUnity() const {
    return std::abs(speed() - 1.0) < 1e-6 && std::abs(pitchScale() - 1.0) < 1e-6;
}

// Lock held.  Keeping the spectral envelope costs some 12-17 % more
// CPU whether or not the pitch moves, and changes nothing while it does
// not: it is only switched on while the pitch is shifted.
void SignalsmithProcessor::applyPitch() {
    const double scale = pitchScale();
    stretcher_->setFormantOption(keepFormant_ && scale != 1.0 ? RubberBandStretcher::OptionFormantPreserved
                                                              : RubberBandStretcher::OptionFormantShifted);
    stretcher_->setPitchScale(scale);
}

al::Handle SignalsmithProcessor::attach(al::Handle source, float sampleRate) {
    detach();
    al::ChannelInfo info;
    // Only a decoding channel can be pulled.
    if (!source || !al::channelGetInfo(source, info) || !(info.flags & al::StreamDecode) || info.channels < 1)
        return 0;
    const int rate = sampleRate >= 1.0f ? int(sampleRate) : info.freq;
    const uint64_t at = al::channelGetPosition(source);
    {
        std::lock_guard<std::mutex> guard(lock_);
        sampleRate_ = float(rate);
        channels_ = info.channels;
        keepFormant_ = wantsFormant(appSettings());
        try {
            stretcher_ = std::make_unique<RubberBandStretcher>(size_t(rate), size_t(channels_),
                                                               stretcherOptions(appSettings()),
                                                               1.0 / speed(), pitchScale());
            stretcher_->setMaxProcessSize(kBlock);
            const size_t nc = size_t(channels_);
            const size_t latency = std::max(stretcher_->getStartDelay(), stretcher_->getPreferredStartPad());
            fadeFrames_ = std::clamp<size_t>(latency, 256, 16384);
            fadeTail_.assign(fadeFrames_ * nc, 0.0f);
            interleaved_.assign(std::max(kBlock, fadeFrames_) * nc, 0.0f);
            made_.assign(kRetrieve * nc, 0.0f);
            inputs_.assign(nc, std::vector<float>(kBlock, 0.0f));
            outputs_.assign(nc, std::vector<float>(kRetrieve, 0.0f));
            inputPtrs_.resize(nc);
            outputPtrs_.resize(nc);
            for (size_t c = 0; c < nc; ++c) {
                inputPtrs_[c] = inputs_[c].data();
                outputPtrs_[c] = outputs_[c].data();
            }
            // Room for a block at the slowest speed plus what the
            // stretcher may hold back and release at once.
            queue_.assign(32768 * nc, 0.0f);
            // The stretcher reads ahead of what it has made by its latency
            // on both sides, in source frames: up to ten times that at the
            // fastest speed; then the fade and a block or two.
            historyCap_ = 10 * 3 * latency + 4 * kBlock + 2 * fadeFrames_;
            history_.assign(historyCap_ * nc, 0.0f);
            spans_.assign(kSpans, Span{});
            sourceChannel_ = source;
            delivered_ = 0;
            restart(at == al::LengthUnknown ? 0 : int64_t(at / (uint64_t(nc) * sizeof(float))));
        } catch (const std::exception&) {
            release();
            return 0;
        }
    }
    al::Handle out = al::streamCreate(rate, info.channels, al::SampleFloat,
                                      [this](al::Handle, float* buffer, uint32_t bytes) {
                                          return streamProc(buffer, bytes);
                                      });
    std::lock_guard<std::mutex> guard(lock_);
    if (!out) {
        release();
        return 0;
    }
    outputStream_ = out;
    return out;
}

void SignalsmithProcessor::release() {
    stretcher_.reset();
    sourceChannel_ = 0;
    ended_ = false;
    holdOutput_ = false;
    // Give the memory back: a detached processor holds nothing.
    std::vector<float>().swap(interleaved_);
    std::vector<float>().swap(made_);
    std::vector<std::vector<float>>().swap(inputs_);
    std::vector<std::vector<float>>().swap(outputs_);
    std::vector<float*>().swap(inputPtrs_);
    std::vector<float*>().swap(outputPtrs_);
    std::vector<float>().swap(queue_);
    std::vector<float>().swap(history_);
    std::vector<float>().swap(fadeTail_);
    std::vector<Span>().swap(spans_);
    queueHead_ = queueSize_ = 0;
    historyCap_ = historyFrames_ = 0;
    fadeLength_ = fadeDone_ = 0;
    spanNext_ = spanCount_ = 0;
}

void SignalsmithProcessor::detach() {
    al::Handle out, source;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out = outputStream_;
        source = sourceChannel_;
        outputStream_ = 0;
        // The procedure ends the stream from here on.
        sourceChannel_ = 0;
    }
    // Freeing waits for a procedure call in progress: not under the mutex.
    // The source goes once nothing can read it any more.
    if (out) al::streamFree(out);
    {
        std::lock_guard<std::mutex> guard(lock_);
        release();
    }
    if (out && source) al::streamFree(source);
}

// Lock held.  Plays on from source frame `sourceFrame` (the decoder is
// there): forgets everything queued, with no fade, since what follows a
// seek is meant to be heard at once.
void SignalsmithProcessor::restart(int64_t sourceFrame) {
    queueHead_ = queueSize_ = 0;
    spanNext_ = spanCount_ = 0;
    ended_ = false;
    queued_ = 0;
    fadeLength_ = fadeDone_ = 0;
    historyFrames_ = 0;
    decoderFrame_ = directFrame_ = restartFrame_ = sourceFrame;
    restartOutput_ = delivered_;
    if (atUnity()) {
        path_ = Path::Direct;
    } else {
        path_ = Path::Stretch;
        restartStretcher(sourceFrame);
    }
}

// Lock held.  Starts the stretcher afresh at source frame `sourceFrame`,
// its output going to the end of the queue: feeds the silence the stretcher
// wants in front so that its first real output lines up with that frame.
void SignalsmithProcessor::restartStretcher(int64_t sourceFrame) {
    stretcher_->reset();
    appliedSpeed_ = speed();
    stretcher_->setTimeRatio(1.0 / appliedSpeed_);
    applyPitch();
    owedFrames_ = keptFrames_ = 0;
    stretchStart_ = double(queued_);
    feedFrame_ = sourceFrame;

    size_t pad = stretcher_->getPreferredStartPad();
    dropLeft_ = stretcher_->getStartDelay();
    for (auto& in : inputs_) std::fill(in.begin(), in.end(), 0.0f);
    while (pad > 0) {
        const size_t n = std::min(pad, kBlock);
        stretcher_->process(inputPtrs_.data(), n, false);
        collect(false);
        pad -= n;
    }
}

// Lock held.  Up to `frames` source frames from source frame `from` on:
// from the history where it holds them, then from the decoder, which must
// be at `from` by then.  Fewer at the end of the source.
size_t SignalsmithProcessor::readSource(int64_t from, float* out, size_t frames) {
    const size_t nc = size_t(channels_);
    // Older than the history holds: cannot happen with the ring sized at
    // attach; the oldest it has is the nearest there is.
    from = std::clamp(from, decoderFrame_ - int64_t(historyFrames_), decoderFrame_);
    size_t done = 0;
    while (done < frames && from < decoderFrame_) {
        const size_t at = size_t(from % int64_t(historyCap_));
        const size_t n = std::min({frames - done, size_t(decoderFrame_ - from), historyCap_ - at});
        std::copy_n(history_.begin() + std::ptrdiff_t(at * nc), n * nc, out + done * nc);
        done += n;
        from += int64_t(n);
    }
    if (done == frames) return done;
    const uint32_t got = al::channelGetData(sourceChannel_, out + done * nc,
                                            uint32_t((frames - done) * nc * sizeof(float)));
    if (got == 0 || got == al::DataError) return done;
    const size_t n = got / sizeof(float) / nc;
    for (size_t f = 0; f < n;) {
        const size_t at = size_t((decoderFrame_ + int64_t(f)) % int64_t(historyCap_));
        const size_t part = std::min(n - f, historyCap_ - at);
        std::copy_n(out + (done + f) * nc, part * nc, history_.begin() + std::ptrdiff_t(at * nc));
        f += part;
    }
    decoderFrame_ += int64_t(n);
    historyFrames_ = std::min(historyCap_, historyFrames_ + n);
    return done + n;
}

void SignalsmithProcessor::addSpan(double outStart, double outFrames, int64_t srcStart, int64_t srcFrames) {
    spans_[spanNext_] = {outStart, outFrames, srcStart, srcFrames};
    spanNext_ = (spanNext_ + 1) % spans_.size();
    spanCount_ = std::min(spanCount_ + 1, spans_.size());
}

// Lock held.  Moves what the stretcher has made into the queue, dropping
// its start delay; after the final block, no more than the source fed is
// owed, so the stream is as long as the source at the speeds it was played.
void SignalsmithProcessor::collect(bool final) {
    const size_t nc = size_t(channels_);
    for (;;) {
        const int avail = stretcher_->available();
        if (avail <= 0) return;
        const size_t got = stretcher_->retrieve(outputPtrs_.data(), std::min(size_t(avail), kRetrieve));
        if (got == 0) return;
        const size_t drop = std::min(dropLeft_, got);
        dropLeft_ -= drop;
        size_t keep = got - drop;
        if (final) keep = std::min(keep, size_t(std::max(0.0, std::round(owedFrames_ - keptFrames_))));
        for (size_t f = 0; f < keep; ++f)
            for (size_t c = 0; c < nc; ++c) made_[f * nc + c] = outputs_[c][drop + f];
        queuePush(made_.data(), keep);
        keptFrames_ += double(keep);
    }
}

// Lock held.  Queues `count` interleaved frames; the first ones after a
// switch of path are mixed with the old path's tail.  The fade's gains sum
// to one (a raised cosine), so a tone the two paths both carry keeps its
// level, and start and end without a corner.
void SignalsmithProcessor::queuePush(const float* frames, size_t count) {
    const size_t nc = size_t(channels_);
    if (queue_.size() < queueSize_ + count * nc) {
        // Rare: more came out at once than the queue was sized for.
        std::vector<float> bigger(std::max(queue_.size() * 2, queueSize_ + count * nc));
        queueSize_ = queuePop(bigger.data(), queueSize_);
        queueHead_ = 0;
        queue_.swap(bigger);
    }
    const size_t cap = queue_.size();
    size_t at = (queueHead_ + queueSize_) % cap;
    for (size_t f = 0; f < count; ++f) {
        const float* in = frames + f * nc;
        if (fadeDone_ < fadeLength_) {
            const double x = (double(fadeDone_) + 0.5) / double(fadeLength_);
            const float w = float(0.5 - 0.5 * std::cos(M_PI * x));
            const float* old = fadeTail_.data() + fadeDone_ * nc;
            for (size_t c = 0; c < nc; ++c) {
                queue_[at] = w * in[c] + (1.0f - w) * old[c];
                if (++at == cap) at = 0;
            }
            ++fadeDone_;
            continue;
        }
        for (size_t c = 0; c < nc; ++c) {
            queue_[at] = in[c];
            if (++at == cap) at = 0;
        }
    }
    queueSize_ += count * nc;
    queued_ += count;
}

size_t SignalsmithProcessor::queuePop(float* out, size_t samples) {
    const size_t n = std::min(samples, queueSize_);
    const size_t cap = queue_.size();
    const size_t first = std::min(n, cap - queueHead_);
    std::copy_n(queue_.begin() + std::ptrdiff_t(queueHead_), first, out);
    std::copy_n(queue_.begin(), n - first, out + first);
    queueHead_ = (queueHead_ + n) % cap;
    queueSize_ -= n;
    return n;
}

// Lock held.  Queues one block; false when nothing more will come (the
// source ended; what the stretcher held has then been queued).  A switch
// into or out of unity waits for the fade before it to end.
bool SignalsmithProcessor::fill() {
    if (ended_ || !stretcher_ || !sourceChannel_) return false;
    if (fadeDone_ == fadeLength_) {
        const bool unity = atUnity();
        if (unity && path_ == Path::Stretch) toDirect();
        else if (!unity && path_ == Path::Direct) toStretch();
    }
    return path_ == Path::Direct ? fillDirect() : fillStretch();
}

bool SignalsmithProcessor::fillDirect() {
    const size_t frames = readSource(directFrame_, interleaved_.data(), kBlock);
    if (frames == 0) {
        ended_ = true;
        return false;
    }
    addSpan(double(queued_), double(frames), directFrame_, int64_t(frames));
    directFrame_ += int64_t(frames);
    queuePush(interleaved_.data(), frames);
    return true;
}

bool SignalsmithProcessor::fillStretch() {
    const size_t nc = size_t(channels_);
    const size_t frames = readSource(feedFrame_, interleaved_.data(), kBlock);
    if (frames == 0) {
        finish();
        return false;
    }
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < nc; ++c) inputs_[c][f] = interleaved_[f * nc + c];

    const double s = speed();
    if (s != appliedSpeed_) {
        appliedSpeed_ = s;
        stretcher_->setTimeRatio(1.0 / s);
    }
    addSpan(stretchStart_ + owedFrames_, double(frames) / s, feedFrame_, int64_t(frames));
    owedFrames_ += double(frames) / s;
    feedFrame_ += int64_t(frames);

    stretcher_->process(inputPtrs_.data(), frames, false);
    collect(false);
    return true;
}

// Lock held.  Into unity: the source from the frame the stretcher's output
// has reached goes straight to the queue, faded in over what the stretcher
// makes next (at speed 1 and the new pitch, so the two meet).  The
// stretcher has read further than that; the history has those frames.
void SignalsmithProcessor::toDirect() {
    const size_t nc = size_t(channels_);
    const int64_t from = std::llround(sourceFrameAt(double(queued_)));
    appliedSpeed_ = 1.0;
    stretcher_->setTimeRatio(1.0);
    size_t tail = 0;
    // Bounded: at speed 1 each block in brings about a block out.
    for (int rounds = 0; tail < fadeFrames_ && rounds < 64; ++rounds) {
        const int avail = stretcher_->available();
        if (avail > 0) {
            const size_t want = std::min({size_t(avail), kRetrieve, dropLeft_ + fadeFrames_ - tail});
            const size_t got = stretcher_->retrieve(outputPtrs_.data(), want);
            const size_t drop = std::min(dropLeft_, got);
            dropLeft_ -= drop;
            for (size_t f = drop; f < got; ++f, ++tail)
                for (size_t c = 0; c < nc; ++c) fadeTail_[tail * nc + c] = outputs_[c][f];
            continue;
        }
        const size_t frames = readSource(feedFrame_, interleaved_.data(), kBlock);
        if (frames == 0) break;  // the source ends: a shorter fade
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < nc; ++c) inputs_[c][f] = interleaved_[f * nc + c];
        feedFrame_ += int64_t(frames);
        stretcher_->process(inputPtrs_.data(), frames, false);
    }
    fadeLength_ = tail;
    fadeDone_ = 0;
    path_ = Path::Direct;
    directFrame_ = from;
}

// Lock held.  Out of unity: the stretcher starts at the next source frame,
// faded in over the source as it is from there on.
void SignalsmithProcessor::toStretch() {
    fadeLength_ = readSource(directFrame_, fadeTail_.data(), fadeFrames_);
    fadeDone_ = 0;
    path_ = Path::Stretch;
    restartStretcher(directFrame_);
}

// Lock held.  The source is exhausted: the stretcher's tail is queued so
// it is heard, then the end is marked.
void SignalsmithProcessor::finish() {
    // In real-time mode the stretcher gives nothing more for a final call:
    // silence pushes the last of the source through it, and collect keeps
    // only what the source is owed.
    for (auto& in : inputs_) std::fill(in.begin(), in.end(), 0.0f);
    for (int i = 0; i < 64 && keptFrames_ + 0.5 < owedFrames_; ++i) {
        stretcher_->process(inputPtrs_.data(), kBlock, false);
        collect(true);
    }
    ended_ = true;
}

uint32_t SignalsmithProcessor::streamProc(float* buffer, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stretcher_ || !sourceChannel_) return al::StreamProcEnd;
    if (holdOutput_) return 0;
    const size_t nc = size_t(channels_);
    const size_t wanted = bytes / sizeof(float) / nc * nc;
    size_t produced = 0;
    while (produced < wanted) {
        if (queueSize_ > 0) {
            produced += queuePop(buffer + produced, wanted - produced);
            continue;
        }
        if (!fill() && queueSize_ == 0) break;
    }
    delivered_ += produced / nc;
    uint32_t result = uint32_t(produced * sizeof(float));
    // The last data goes out with the end flag.
    if (ended_ && queueSize_ == 0) result |= al::StreamProcEnd;
    return result;
}

void SignalsmithProcessor::setTempo(float percent) {
    std::lock_guard<std::mutex> guard(lock_);
    tempo_ = percent;
}

void SignalsmithProcessor::setPitch(float semitones) {
    std::lock_guard<std::mutex> guard(lock_);
    pitch_ = semitones;
    if (stretcher_) applyPitch();
}

void SignalsmithProcessor::setRate(float multiplier) {
    std::lock_guard<std::mutex> guard(lock_);
    rate_ = multiplier;
}

float SignalsmithProcessor::getTempo() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tempo_;
}

float SignalsmithProcessor::getPitch() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pitch_;
}

float SignalsmithProcessor::getRate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rate_;
}

bool SignalsmithProcessor::isActive() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputStream_ != 0;
}

al::Handle SignalsmithProcessor::getSourceChannel() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sourceChannel_;
}

double SignalsmithProcessor::getLength() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!sourceChannel_) return 0.0;
    const uint64_t bytes = al::channelGetLength(sourceChannel_);
    if (bytes == al::LengthUnknown) return 0.0;
    const double s = al::channelBytes2Seconds(sourceChannel_, bytes);
    return s > 0.0 ? s : 0.0;
}

// Lock held.  The source frame that output frame `outFrame` (counted from
// the last seek) was made from, interpolated within its block.
double SignalsmithProcessor::sourceFrameAt(double outFrame) const {
    if (spanCount_ == 0) return double(restartFrame_);
    const size_t n = spans_.size();
    for (size_t i = 1; i <= spanCount_; ++i) {
        const Span& s = spans_[(spanNext_ + n - i) % n];
        if (outFrame >= s.outStart) {
            const double part = std::min(1.0, (outFrame - s.outStart) / s.outFrames);
            return double(s.srcStart) + part * double(s.srcFrames);
        }
    }
    // Older than what is remembered.
    return double(spans_[(spanNext_ + n - spanCount_) % n].srcStart);
}

double SignalsmithProcessor::getPosition() const {
    al::Handle out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out = outputStream_;
    }
    if (!out) return 0.0;
    // The output's heard frame, asked without the mutex (the layer answers
    // it without waiting on the procedure either way).
    const uint64_t bytes = al::channelGetPosition(out);
    std::lock_guard<std::mutex> guard(lock_);
    if (outputStream_ != out || bytes == al::LengthUnknown) return 0.0;
    const double heard = double(bytes) / (double(channels_) * sizeof(float));
    double frame = sourceFrameAt(heard - double(restartOutput_));
    // Skip silence may have thinned out the source's frames.
    const double whole = std::floor(std::max(0.0, frame));
    frame += double(al::channelCutSourceFrame(sourceChannel_, int64_t(whole))) - whole;
    return std::max(0.0, frame / double(sampleRate_));
}

void SignalsmithProcessor::setPosition(double seconds) {
    al::Handle out;
    uint64_t handedOut = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!sourceChannel_ || !outputStream_) return;
        if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
        const uint64_t bytes = al::channelSeconds2Bytes(sourceChannel_, seconds);
        // A failed seek (past the end) leaves the source where it was; the
        // stretcher restarts there all the same, so what is heard and what
        // is reported stay together.
        al::channelSetPosition(sourceChannel_, bytes);
        const uint64_t at = al::channelGetPosition(sourceChannel_);
        restart(at == al::LengthUnknown ? 0 : int64_t(at / (uint64_t(channels_) * sizeof(float))));
        holdOutput_ = true;
        out = outputStream_;
        handedOut = delivered_;
    }
    // Drop the play buffer, which waits for a procedure call in progress:
    // not under the mutex.  Meanwhile the procedure makes nothing.  The
    // output's position count goes on from the frames handed out so far,
    // so output frames keep one timeline across seeks.
    al::channelSetPosition(out, handedOut * uint64_t(channels_) * sizeof(float), al::PosFlush);
    {
        std::lock_guard<std::mutex> guard(lock_);
        holdOutput_ = false;
        // The flush marked the new place as heard at the frames handed out
        // so far; nothing was handed out since the restart.
        restartOutput_ = delivered_;
    }
    // The update thread fills the stream again at its next round; until
    // then the device plays silence and the position stays at the seek.
}
