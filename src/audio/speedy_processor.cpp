#include "audio/speedy_processor.h"

#include "persistence/app_settings.h"

#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// How the speech speed-up paces itself
// -------------------------------------
// Sonic changes speed uniformly.  On top of it, every 10 ms frame of the
// source gets a weight from its level against a running peak and noise
// floor, its rise over the previous frame and its zero-crossing rate:
// pauses 0.3, weak or fading sound 0.6, held voiced sound 0.8, noise-like
// sound (fricatives) 1.2, onsets 1.5 for 30 ms.  A frame is played at
// target x (mean weight / weight), so pauses and held vowels are shortened
// more than consonants, and the mean weight (a running mean over about
// 1.5 s) keeps the average near the target.  The rest is held by counting
// the output Sonic actually made against what the target would have made
// of the same input, and leaning the speed against the difference (Sonic
// carries a decision over into the following pitch periods, so what it
// makes differs from what was asked).  Weights rise
// at once and fall over a few frames, the speed is never below normal, and
// Sonic only ever cuts or repeats whole pitch periods, so the changes make
// no clicks.  Sonic works a fixed distance behind its input; the speed it
// is given is the one chosen for the audio it works on then.  The effect
// grows from nothing at the target 1.0 to full strength at 2.0; slowing
// down stays uniform.

namespace {

constexpr size_t kBlockFrames = 2048;   // source frames per fill
constexpr int kReadFrames = 4096;       // Sonic read size
constexpr size_t kQueueFrames = 65536;  // first size of the output ring
constexpr size_t kMarks = 8192;
constexpr float kMinSpeed = 0.1f, kMaxSpeed = 6.0f;
constexpr double kLeastSpeedUp = 1.2;  // the pacing's smallest speed above normal

}  // namespace

// ---------------------------------------------------------------- pacing ---

void SpeechPacer::reset(int sampleRate, int channels, int latencyFrames) {
    frameLength_ = size_t(std::max(sampleRate / 100, 16));
    channels_ = std::max(channels, 1);
    filled_ = 0;
    sumSquares_ = 0;
    crossings_ = 0;
    lastSample_ = 0;
    peakDb_ = -100;
    floorDb_ = 0;
    lastDb_ = -100;
    const double framesPerSecond = double(sampleRate) / double(frameLength_);
    peakDecayDb_ = 1.5 / framesPerSecond;
    floorRiseDb_ = 1.0 / framesPerSecond;
    onsetHold_ = 0;
    smoothed_ = 1.0f;
    meanWeight_ = 0.6;
    meanStep_ = 1.0 / (1.5 * framesPerSecond);
    size_t lag = size_t(std::lround(double(latencyFrames) / double(frameLength_)));
    history_.assign(std::max<size_t>(lag, 1), float(meanWeight_));
    historyAt_ = 0;
    errorScale_ = 0.3 * sampleRate;
}

void SpeechPacer::feed(const float* samples, size_t frames) {
    const int nc = channels_;
    for (size_t i = 0; i < frames; ++i) {
        float m = 0;
        for (int c = 0; c < nc; ++c) m += samples[i * size_t(nc) + size_t(c)];
        m /= float(nc);
        sumSquares_ += double(m) * double(m);
        if ((m >= 0.0f) != (lastSample_ >= 0.0f)) ++crossings_;
        lastSample_ = m;
    }
    filled_ += frames;
    if (filled_ < frameLength_) return;
    const double n = double(frameLength_);
    const float w = weightOf(sumSquares_ / n, double(crossings_) / n);
    history_[historyAt_] = w;
    historyAt_ = (historyAt_ + 1) % history_.size();
    meanWeight_ += meanStep_ * (double(w) - meanWeight_);
    filled_ = 0;
    sumSquares_ = 0;
    crossings_ = 0;
}

float SpeechPacer::weightOf(double meanSquare, double crossingRate) {
    const double db = 10.0 * std::log10(meanSquare + 1e-12);
    peakDb_ = db > peakDb_ ? db : std::max(db, peakDb_ - peakDecayDb_);
    floorDb_ = db < floorDb_ ? db : floorDb_ + floorRiseDb_;
    const double rel = db - peakDb_;
    const bool pause = db < -60 || rel < -35 || (peakDb_ - floorDb_ > 15 && db < floorDb_ + 6);
    if (!pause && db - lastDb_ > 6) onsetHold_ = 3;
    lastDb_ = db;
    float w;
    if (pause) {
        w = 0.3f;
        onsetHold_ = 0;
    } else if (onsetHold_ > 0) {
        --onsetHold_;
        w = 1.5f;
    } else if (crossingRate > 0.15) {
        w = 1.2f;
    } else if (rel < -15) {
        w = 0.6f;
    } else {
        w = 0.8f;
    }
    smoothed_ = w > smoothed_ ? w : 0.5f * smoothed_ + 0.5f * w;
    return smoothed_;
}

float SpeechPacer::speedFor(float target, double excessFrames) {
    if (target <= 1.0f) return target;
    const double strength = std::min(1.0, double(target) - 1.0);
    const double w = std::max(0.05, double(history_[historyAt_]));
    const double lean = std::clamp(1.0 + excessFrames / errorScale_, 0.6, 1.6);
    double local = double(target) * std::pow(meanWeight_ / w, strength) * lean;
    local = std::clamp(local, 1.0, std::min(4.0 * double(target), 12.0));
    // Between 1 and 2, Sonic cuts one pitch period and then copies the
    // next period x (2 - s) / (s - 1) samples unchanged, whatever speed is
    // asked meanwhile: at 1.02 that is 49 periods, up to half a second at
    // normal speed.  So a speed just above normal is normal (copied, no
    // decision carried) or 1.2 (four periods), whichever is nearer; the
    // lean evens out what that rounding adds or takes.
    if (local < kLeastSpeedUp) local = local < 0.5 * (1.0 + kLeastSpeedUp) ? 1.0 : kLeastSpeedUp;
    return float(local);
}

// ---------------------------------------------------------------- processor ---

SpeedyProcessor::~SpeedyProcessor() {
    detach();
}

bool SpeedyProcessor::makeSonic() {
    sonic_ = sonicCreateStream(int(sampleRate_), channels_);
    if (!sonic_) return false;
    pacer_.reset(int(sampleRate_), channels_, latencyFrames_);
    applyParameters();
    return true;
}

void SpeedyProcessor::freeSonic() {
    if (sonic_) sonicDestroyStream(sonic_);
    sonic_ = nullptr;
}

void SpeedyProcessor::resetQueue(double sourceFrame) {
    queueHead_ = queueSize_ = 0;
    written_ = 0;
    startFrame_ = sourceFrame;
    queuedOut_ = 0;
    paceOut_ = paceIn_ = 0;
    paceTarget_ = 0;
    resamplePos_ = 0;
    std::fill(prevFrame_.begin(), prevFrame_.end(), 0.0f);
    markHead_ = markCount_ = 0;
    pushMark(0, sourceFrame);
}

void SpeedyProcessor::pushMark(int64_t out, double src) {
    if (marks_.empty()) return;
    if (markCount_ > 0) {
        Mark& last = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
        if (last.out == out) {
            last.src = std::max(last.src, src);
            return;
        }
        src = std::max(src, last.src);
    }
    if (markCount_ == marks_.size()) {
        markHead_ = (markHead_ + 1) % marks_.size();
        --markCount_;
    }
    marks_[(markHead_ + markCount_) % marks_.size()] = {out, src};
    ++markCount_;
}

al::Handle SpeedyProcessor::attach(al::Handle source, float sampleRate) {
    detach();
    al::ChannelInfo info;
    // Only a decoding channel can be pulled; a played one would need the
    // device as well.
    if (!source || !al::channelGetInfo(source, info) || !(info.flags & al::StreamDecode) || info.channels < 1 ||
        !(sampleRate >= 1000.0f))
        return 0;
    const uint64_t at = al::channelGetPosition(source);
    {
        std::lock_guard lock(mutex_);
        sampleRate_ = sampleRate;
        channels_ = info.channels;
        ended_ = false;
        seeking_ = false;
        nonlinear_ = appSettings().speedyNonlinear;
        latencyFrames_ = 2 * (int(sampleRate_) / SONIC_MIN_PITCH);
        if (!makeSonic()) return 0;
        const size_t nc = size_t(channels_);
        input_.assign(kBlockFrames * nc, 0.0f);
        drain_.assign(size_t(kReadFrames) * nc, 0.0f);
        queue_.assign(kQueueFrames * nc, 0.0f);
        marks_.assign(kMarks, Mark{0, 0});
        prevFrame_.assign(nc, 0.0f);
        sourceChannel_ = source;
        resetQueue(at == al::LengthUnknown ? 0.0 : double(at / (nc * sizeof(float))));
    }
    // The procedure runs only once the stream plays, so this call cannot
    // wait for it; still, no lock is held across it.
    al::Handle out = al::streamCreate(int(sampleRate), info.channels, al::SampleFloat,
                                      [this](al::Handle, float* buffer, uint32_t bytes) {
                                          return produce(buffer, bytes);
                                      });
    std::lock_guard lock(mutex_);
    if (!out) {
        freeSonic();
        sourceChannel_ = 0;
        input_ = {};
        drain_ = {};
        queue_ = {};
        marks_ = {};
        prevFrame_ = {};
        return 0;
    }
    outputStream_ = out;
    return out;
}

void SpeedyProcessor::detach() {
    al::Handle out, source;
    {
        std::lock_guard lock(mutex_);
        out = outputStream_;
        source = sourceChannel_;
        outputStream_ = 0;
    }
    // Waits for a procedure call in progress, which takes the lock and
    // reads the source: the source goes only once the stream is gone.
    if (out) al::streamFree(out);
    {
        std::lock_guard lock(mutex_);
        freeSonic();
        sourceChannel_ = 0;
        queueHead_ = queueSize_ = 0;
        markCount_ = 0;
        ended_ = false;
        seeking_ = false;
    }
    if (out && source) al::streamFree(source);
}

float SpeedyProcessor::speedLocked() const {
    return std::clamp((tempo_ + 100.0f) / 100.0f * rate_, kMinSpeed, kMaxSpeed);
}

void SpeedyProcessor::applyParameters() {
    if (!sonic_) return;
    // Sonic stretches time only; the pitch is resampled here (see
    // appendResampled): Sonic's own resampler mixes up the frames of
    // audio with more than one channel.
    pitchFactor_ = std::pow(2.0f, pitch_ / 12.0f);
    sonicSetSpeed(sonic_, speedLocked() / pitchFactor_);
}

void SpeedyProcessor::setTempo(float percent) {
    std::lock_guard lock(mutex_);
    tempo_ = percent;
    applyParameters();
}

void SpeedyProcessor::setPitch(float semitones) {
    std::lock_guard lock(mutex_);
    pitch_ = semitones;
    applyParameters();
}

void SpeedyProcessor::setRate(float multiplier) {
    std::lock_guard lock(mutex_);
    rate_ = multiplier;
    applyParameters();
}

float SpeedyProcessor::getTempo() const {
    std::lock_guard lock(mutex_);
    return tempo_;
}

float SpeedyProcessor::getPitch() const {
    std::lock_guard lock(mutex_);
    return pitch_;
}

float SpeedyProcessor::getRate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

bool SpeedyProcessor::isActive() const {
    std::lock_guard lock(mutex_);
    return sonic_ != nullptr;
}

al::Handle SpeedyProcessor::getSourceChannel() const {
    std::lock_guard lock(mutex_);
    return sourceChannel_;
}

float SpeedyProcessor::speed() const {
    std::lock_guard lock(mutex_);
    return speedLocked();
}

bool SpeedyProcessor::nonlinear() const {
    std::lock_guard lock(mutex_);
    return nonlinear_;
}

double SpeedyProcessor::getLength() const {
    std::lock_guard lock(mutex_);
    if (!sourceChannel_) return 0.0;
    const uint64_t bytes = al::channelGetLength(sourceChannel_);
    if (bytes == al::LengthUnknown) return 0.0;
    return std::max(0.0, al::channelBytes2Seconds(sourceChannel_, bytes));
}

double SpeedyProcessor::getPosition() const {
    al::Handle out;
    {
        std::lock_guard lock(mutex_);
        out = outputStream_;
    }
    // The heard position of the played stream, in its own frames (counted
    // from the last seek).
    const uint64_t heardBytes = out ? al::channelGetPosition(out) : al::LengthUnknown;
    std::lock_guard lock(mutex_);
    if (!sourceChannel_ || markCount_ == 0) return 0.0;
    const size_t frameBytes = size_t(channels_) * sizeof(float);
    auto mark = [&](size_t i) -> const Mark& { return marks_[(markHead_ + i) % marks_.size()]; };
    double src = mark(markCount_ - 1).src;
    if (heardBytes != al::LengthUnknown) {
        const double heard = double(heardBytes / frameBytes);
        size_t i = markCount_ - 1;
        while (i > 0 && double(mark(i).out) > heard) --i;
        const Mark& a = mark(i);
        if (double(a.out) >= heard || i + 1 == markCount_) {
            src = a.src;
        } else {
            const Mark& b = mark(i + 1);
            src = a.src + (b.src - a.src) * (heard - double(a.out)) / double(b.out - a.out);
        }
    }
    // Skip silence may have thinned out the source's frames.
    const double whole = std::floor(std::max(0.0, src));
    src += double(al::channelCutSourceFrame(sourceChannel_, int64_t(whole))) - whole;
    const double s = al::channelBytes2Seconds(sourceChannel_, uint64_t(src) * frameBytes);
    return s > 0.0 ? s : 0.0;
}

void SpeedyProcessor::setPosition(double seconds) {
    al::Handle out;
    {
        std::lock_guard lock(mutex_);
        if (!sourceChannel_ || !sonic_) return;
        if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
        const uint64_t length = al::channelGetLength(sourceChannel_);
        uint64_t bytes = al::channelSeconds2Bytes(sourceChannel_, seconds);
        if (length != al::LengthUnknown) bytes = std::min(bytes, length);
        al::channelSetPosition(sourceChannel_, bytes, al::PosFlush);
        freeSonic();
        makeSonic();
        ended_ = false;
        const uint64_t at = al::channelGetPosition(sourceChannel_);
        resetQueue(at == al::LengthUnknown ? 0.0 : double(at / (size_t(channels_) * sizeof(float))));
        seeking_ = true;
        out = outputStream_;
    }
    // Drops what the played stream holds; the procedure gives nothing
    // meanwhile, so nothing from the new place is dropped with it.
    if (out) al::channelSetPosition(out, 0, al::PosFlush);
    std::lock_guard lock(mutex_);
    seeking_ = false;
}

// ---------------------------------------------------------------- the stream ---

void SpeedyProcessor::growQueue(size_t samples) {
    const size_t cap = queue_.size();
    if (queueSize_ + samples <= cap) return;
    // Rare: Sonic gave more than the ring was sized for (very slow speeds).
    std::vector<float> bigger(std::max(cap * 2, queueSize_ + samples));
    for (size_t i = 0; i < queueSize_; ++i) bigger[i] = queue_[(queueHead_ + i) % cap];
    queue_.swap(bigger);
    queueHead_ = 0;
}

void SpeedyProcessor::appendResampled(size_t frames) {
    const size_t nc = size_t(channels_);
    const float* x = drain_.data();
    if (pitchFactor_ == 1.0f && resamplePos_ == 0.0) {
        const size_t samples = frames * nc;
        growQueue(samples);
        const size_t cap = queue_.size();
        const size_t at = (queueHead_ + queueSize_) % cap;
        const size_t first = std::min(samples, cap - at);
        std::memcpy(&queue_[at], x, first * sizeof(float));
        std::memcpy(&queue_[0], x + first, (samples - first) * sizeof(float));
        queueSize_ += samples;
        queuedOut_ += int64_t(frames);
        std::copy(x + (frames - 1) * nc, x + frames * nc, prevFrame_.begin());
        return;
    }
    // Linear interpolation, stepping `pitchFactor_` source frames per
    // output frame; position -1 is the last frame of the previous call.
    const double step = pitchFactor_, last = double(frames - 1);
    growQueue((size_t((last + 1.0) / step) + 2) * nc);
    const size_t cap = queue_.size();
    double pos = resamplePos_;
    while (pos <= last) {
        const double fl = std::floor(pos);
        const long i = long(fl);
        const float f = float(pos - fl);
        const float* a = i < 0 ? prevFrame_.data() : x + size_t(i) * nc;
        const float* b = f > 0.0f ? x + size_t(i + 1) * nc : a;
        size_t at = (queueHead_ + queueSize_) % cap;
        for (size_t c = 0; c < nc; ++c) queue_[(at + c) % cap] = a[c] + (b[c] - a[c]) * f;
        queueSize_ += nc;
        ++queuedOut_;
        pos += step;
    }
    resamplePos_ = pos - double(frames);
    std::copy(x + (frames - 1) * nc, x + frames * nc, prevFrame_.begin());
}

void SpeedyProcessor::drain() {
    bool any = false;
    for (;;) {
        const int n = sonicReadFloatFromStream(sonic_, drain_.data(), kReadFrames);
        if (n <= 0) break;
        any = true;
        appendResampled(size_t(n));
    }
    if (!any) return;
    // Sonic keeps up to its latency of input back; after the flush, none.
    const double pending = ended_ ? 0.0 : double(latencyFrames_);
    pushMark(queuedOut_, startFrame_ + std::max(0.0, written_ - pending));
}

void SpeedyProcessor::writeToSonic(const float* samples, size_t frames) {
    const size_t nc = size_t(channels_);
    if (!nonlinear_) {
        sonicWriteFloatToStream(sonic_, const_cast<float*>(samples), int(frames));
        written_ += double(frames);
        drain();
        return;
    }
    const float target = speedLocked();
    if (target != paceTarget_) {
        // A new speed is held from here on: what the old one made is not
        // owed to the new one (after a change from 2x to 1.5x, say, the
        // pacing would otherwise play at normal speed until the output
        // had grown to what 1.5x would have made from the start).
        paceOut_ = double(queuedOut_);
        paceIn_ = std::max(0.0, written_ - latencyFrames_);
        paceTarget_ = target;
    }
    size_t done = 0;
    while (done < frames) {
        const size_t n = std::min(frames - done, pacer_.framesToBoundary());
        // Output made since the last change against what the target speed
        // would have made of the input Sonic has worked on since.
        const double excess = (double(queuedOut_) - paceOut_) -
                              (std::max(0.0, written_ - latencyFrames_) - paceIn_) / double(target);
        sonicSetSpeed(sonic_, pacer_.speedFor(target, excess) / pitchFactor_);
        float* at = const_cast<float*>(samples) + done * nc;
        sonicWriteFloatToStream(sonic_, at, int(n));
        pacer_.feed(at, n);
        written_ += double(n);
        done += n;
        drain();
    }
}

bool SpeedyProcessor::fill() {
    if (ended_ || !sonic_) return false;
    const uint32_t got =
        al::channelGetData(sourceChannel_, input_.data(), uint32_t(input_.size() * sizeof(float)));
    if (got == 0 && al::channelIsActive(sourceChannel_) != al::Active::Stopped)
        return false;  // nothing decoded yet, not the end
    if (got == 0 || got == al::DataError) {
        ended_ = true;
        sonicFlushStream(sonic_);
        drain();
        pushMark(queuedOut_, startFrame_ + written_);
        return false;
    }
    writeToSonic(input_.data(), got / sizeof(float) / size_t(channels_));
    return true;
}

uint32_t SpeedyProcessor::produce(float* buffer, uint32_t bytes) {
    std::lock_guard lock(mutex_);
    if (seeking_) return 0;
    const size_t nc = size_t(channels_);
    const size_t wanted = bytes / sizeof(float) / nc * nc;
    size_t produced = 0;
    while (produced < wanted) {
        if (queueSize_ > 0) {
            const size_t cap = queue_.size();
            size_t n = std::min(queueSize_, wanted - produced);
            const size_t first = std::min(n, cap - queueHead_);
            std::memcpy(buffer + produced, &queue_[queueHead_], first * sizeof(float));
            std::memcpy(buffer + produced + first, &queue_[0], (n - first) * sizeof(float));
            queueHead_ = (queueHead_ + n) % cap;
            queueSize_ -= n;
            produced += n;
        } else if (ended_ || (!fill() && queueSize_ == 0)) {
            break;
        }
    }
    if (produced < wanted && !sonic_) {
        // The speed-up stream could not be made again after a seek: play
        // silence until the engine lets the stream go.
        std::fill(buffer + produced, buffer + wanted, 0.0f);
        produced = wanted;
    }
    uint32_t result = uint32_t(produced * sizeof(float));
    if (ended_ && queueSize_ == 0) result |= al::StreamProcEnd;
    return result;
}
