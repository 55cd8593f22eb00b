// The three reverbs: Freeverb (Jezar's public-domain comb/allpass design),
// a DX8-style reverb driven by a decay time, and an I3DL2-style room with
// early reflections and a late tail.
#include "audiolib/fx_internal.h"

#include <array>
#include <cmath>

namespace al::fx {
namespace {

// ------------------------------------------------------------- Freeverb ---

// Tunings in samples at 44.1 kHz; scaled to the stream's rate.
constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kFixedGain = 0.015f;
constexpr float kScaleDamp = 0.4f, kScaleRoom = 0.28f, kOffsetRoom = 0.7f;
constexpr float kAllpassFeedback = 0.5f;

// Frames handled per pass through the stages of a reverb; the scratch
// buffers are this long, so nothing is allocated while audio runs.
constexpr size_t kChunk = 256;

// One channel's worth of combs and allpasses, each a ring of its own length.
class FreeverbTank {
public:
    FreeverbTank() = default;
    // The combs point into mem_, so a copy would alias the original.
    FreeverbTank(const FreeverbTank&) = delete;
    FreeverbTank& operator=(const FreeverbTank&) = delete;

    void init(double scale, int spread) {
        size_t total = 0;
        for (int i = 0; i < 8; ++i) total += scaled(kCombTuning[i] + spread, scale);
        for (int i = 0; i < 4; ++i) total += scaled(kAllpassTuning[i] + spread, scale);
        mem_.assign(total, 0.0f);
        float* p = mem_.data();
        for (int i = 0; i < 8; ++i) {
            comb_[i] = {p, scaled(kCombTuning[i] + spread, scale), 0, 0.0f};
            p += comb_[i].len;
        }
        for (int i = 0; i < 4; ++i) {
            ap_[i] = {p, scaled(kAllpassTuning[i] + spread, scale), 0};
            p += ap_[i].len;
        }
    }
    void clear() {
        std::fill(mem_.begin(), mem_.end(), 0.0f);
        for (auto& c : comb_) c.store = 0;
    }

    // Runs `n` samples of `in` through the tank into `out`.  The eight combs
    // in parallel, then the four allpasses in series, each over the whole
    // block: no stage feeds an earlier one.
    void process(const float* in, float* out, size_t n, float feedback, float damp1, float damp2) {
        for (size_t done = 0; done < n;) {
            // A run ends where the first comb wraps; within it, each comb's
            // slots are read once and then overwritten.
            size_t run = n - done;
            for (const auto& c : comb_) run = std::min(run, c.len - c.idx);
            combs(in + done, out + done, run, feedback, damp1, damp2);
            done += run;
        }
        for (auto& a : ap_) allpass(a, out, n);
    }

private:
    static size_t scaled(int samples, double scale) {
        return std::max<size_t>(1, size_t(std::lround(samples * scale)));
    }
    struct Comb {
        float* buf;
        size_t len, idx;
        float store;
    };
    struct Ap {
        float* buf;
        size_t len, idx;
    };

    // The combs side by side, four to a vector, so their eight damping
    // recursions run at once.
    void combs(const float* in, float* out, size_t run, float feedback, float damp1, float damp2) {
        float* b[8];
        for (int i = 0; i < 8; ++i) b[i] = comb_[i].buf + comb_[i].idx;
        F4 storeLo = {comb_[0].store, comb_[1].store, comb_[2].store, comb_[3].store};
        F4 storeHi = {comb_[4].store, comb_[5].store, comb_[6].store, comb_[7].store};
        const F4 d1 = splat(damp1), d2 = splat(damp2), fb = splat(feedback);
        for (size_t j = 0; j < run; ++j) {
            const float y0 = b[0][j], y1 = b[1][j], y2 = b[2][j], y3 = b[3][j];
            const float y4 = b[4][j], y5 = b[5][j], y6 = b[6][j], y7 = b[7][j];
            storeLo = undenormal(F4{y0, y1, y2, y3} * d2 + storeLo * d1);
            storeHi = undenormal(F4{y4, y5, y6, y7} * d2 + storeHi * d1);
            const F4 x = splat(in[j]);
            const F4 lo = x + storeLo * fb, hi = x + storeHi * fb;
            b[0][j] = lo[0], b[1][j] = lo[1], b[2][j] = lo[2], b[3][j] = lo[3];
            b[4][j] = hi[0], b[5][j] = hi[1], b[6][j] = hi[2], b[7][j] = hi[3];
            float o = 0;
            o += y0, o += y1, o += y2, o += y3, o += y4, o += y5, o += y6, o += y7;
            out[j] = o;
        }
        for (int i = 0; i < 8; ++i) {
            Comb& c = comb_[i];
            c.store = i < 4 ? storeLo[i] : storeHi[i - 4];
            c.idx += run;
            if (c.idx == c.len) c.idx = 0;
        }
    }

    static void allpass(Ap& a, float* x, size_t n) {
        while (n > 0) {
            const size_t run = std::min(n, a.len - a.idx);
            float* __restrict ring = a.buf + a.idx;
            float* __restrict io = x;
            for (size_t j = 0; j < run; ++j) {
                const float b = ring[j];
                ring[j] = undenormal(io[j] + b * kAllpassFeedback);
                io[j] = b - io[j];
            }
            a.idx += run;
            if (a.idx == a.len) a.idx = 0;
            x += run;
            n -= run;
        }
    }

    std::vector<float> mem_;
    Comb comb_[8]{};
    Ap ap_[4]{};
};

class Freeverb final : public ParamEffect<FreeverbParams, FxType::Freeverb> {
public:
    Freeverb(int rate, int channels) : channels_(channels), tanks_(size_t(channels)) {
        const double scale = rate / 44100.0;
        // Odd channels get the right-hand tunings so each stereo pair is
        // decorrelated exactly as in the original stereo design.
        for (int c = 0; c < channels; ++c) tanks_[size_t(c)].init(scale, (c & 1) ? kStereoSpread : 0);
        applyParams(params_);
    }

    void process(float* buf, size_t frames) override {
        const int sel = params_.channel;
        if (sel >= channels_) return;
        if (sel >= 0) {
            processMono(buf, frames, sel);
            return;
        }
        int c = 0;
        for (; c + 1 < channels_; c += 2) processPair(buf, frames, c);
        if (c < channels_) processMono(buf, frames, c);
    }

    void reset() override {
        for (auto& t : tanks_) t.clear();
    }

protected:
    void applyParams(FreeverbParams& p) override {
        p.dryMix = clampf(p.dryMix, 0.0f, 1.0f);
        p.wetMix = clampf(p.wetMix, 0.0f, 3.0f);
        p.roomSize = clampf(p.roomSize, 0.0f, 1.0f);
        p.damp = clampf(p.damp, 0.0f, 1.0f);
        p.width = clampf(p.width, 0.0f, 1.0f);
        p.mode = clampi(p.mode, 0, 1);
        p.channel = std::max(p.channel, ChanAll);
        const bool freeze = p.mode == 1;
        // Frozen: lossless combs and no new input, so the tail hangs.
        gain_ = freeze ? 0.0f : kFixedGain;
        feedback_ = freeze ? 1.0f : p.roomSize * kScaleRoom + kOffsetRoom;
        damp1_ = freeze ? 0.0f : p.damp * kScaleDamp;
        damp2_ = 1 - damp1_;
        wet1_ = p.wetMix * (p.width / 2 + 0.5f);
        wet2_ = p.wetMix * ((1 - p.width) / 2);
        dry_ = p.dryMix;
        wet_ = p.wetMix;
    }

private:
    void processPair(float* buf, size_t frames, int c) {
        FreeverbTank& l = tanks_[size_t(c)];
        FreeverbTank& r = tanks_[size_t(c) + 1];
        const size_t ch = size_t(channels_);
        float* in = in_.data();
        float* ol = outL_.data();
        float* orr = outR_.data();
        const float gain = gain_, wet1 = wet1_, wet2 = wet2_, dry = dry_;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kChunk, frames - done);
            float* x = buf + done * ch + size_t(c);
            for (size_t j = 0; j < n; ++j) in[j] = (x[j * ch] + x[j * ch + 1]) * gain;
            l.process(in, ol, n, feedback_, damp1_, damp2_);
            r.process(in, orr, n, feedback_, damp1_, damp2_);
            for (size_t j = 0; j < n; ++j) {
                float* f = x + j * ch;
                f[0] = ol[j] * wet1 + orr[j] * wet2 + f[0] * dry;
                f[1] = orr[j] * wet1 + ol[j] * wet2 + f[1] * dry;
            }
            done += n;
        }
    }
    void processMono(float* buf, size_t frames, int c) {
        FreeverbTank& t = tanks_[size_t(c)];
        const size_t ch = size_t(channels_);
        // Twice the gain: a mono source sounds as a stereo one with equal channels.
        const float g = 2 * gain_, wet = wet_, dry = dry_;
        float* in = in_.data();
        float* out = outL_.data();
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kChunk, frames - done);
            float* x = buf + done * ch + size_t(c);
            for (size_t j = 0; j < n; ++j) in[j] = x[j * ch] * g;
            t.process(in, out, n, feedback_, damp1_, damp2_);
            for (size_t j = 0; j < n; ++j) x[j * ch] = out[j] * wet + x[j * ch] * dry;
            done += n;
        }
    }

    int channels_;
    std::vector<FreeverbTank> tanks_;
    std::vector<float> in_ = std::vector<float>(kChunk), outL_ = std::vector<float>(kChunk),
                       outR_ = std::vector<float>(kChunk);
    float gain_ = 0, feedback_ = 0, damp1_ = 0, damp2_ = 1, wet1_ = 0, wet2_ = 0, wet_ = 0, dry_ = 0;
};

// ------------------------------------------------ shared FDN reverb tail ---

// Line lengths in samples at 44.1 kHz: mutually prime, 32..66 ms, so the
// echoes do not pile up on common multiples.
constexpr int kLineTuning[Fdn8::N] = {1433, 1601, 1867, 2053, 2251, 2399, 2617, 2903};
// Per-channel output of the network: a distinct Hadamard row per channel
// keeps the channels' tails uncorrelated; 1/sqrt(8) makes each tap unit-energy.
constexpr float kTapNorm = 0.35355339059327373f;
inline int tapRow(size_t channel) { return int(channel % 7) + 1; }

inline float meanOfFrame(const float* x, size_t ch) {
    float s = 0;
    for (size_t c = 0; c < ch; ++c) s += x[c];
    return s / float(ch);
}

// ------------------------------------------------------- DX8-style reverb ---

constexpr int kDx8Diffuser[2] = {347, 113};
constexpr float kDx8DiffuserCoef = 0.6f;
// Where the high-frequency damping starts; above it the decay time falls
// towards reverbTime * highFreqRtRatio.
constexpr double kDx8HfCornerHz = 4000;
// Brings a one-second tail to roughly -6 dB under a typical stereo input at
// 0 dB mix, so the default settings are clearly audible.
constexpr float kDx8WetGain = 1.41421356f;

class Dx8Reverb final : public ParamEffect<Dx8ReverbParams, FxType::Dx8Reverb> {
public:
    Dx8Reverb(int rate, int channels) : rate_(rate), channels_(channels) {
        const double scale = rate / 44100.0;
        size_t maxLen = 0;
        for (int i = 0; i < Fdn8::N; ++i) maxLen = std::max(maxLen, scaled(kLineTuning[i], scale));
        fdn_.allocate(maxLen);
        for (int i = 0; i < Fdn8::N; ++i) fdn_.setLength(i, scaled(kLineTuning[i], scale));
        for (int i = 0; i < 2; ++i) {
            size_t d = scaled(kDx8Diffuser[i], scale);
            diffuser_[i].allocate(d);
            diffuser_[i].setDelay(d);
            diffuser_[i].setCoef(kDx8DiffuserCoef);
        }
        applyParams(params_);
    }

    void process(float* buf, size_t frames) override {
        const size_t ch = size_t(channels_);
        float* in = in_.data();
        const float* mixed = mixed_.data();
        const float inGain = inGain_, tapGain = tapGain_;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kChunk, frames - done);
            float* x = buf + done * ch;
            for (size_t j = 0; j < n; ++j) in[j] = meanOfFrame(x + j * ch, ch) * inGain;
            diffuser_[0].process(in, n);
            diffuser_[1].process(in, n);
            fdn_.process(in, mixed_.data(), n);
            for (size_t c = 0; c < ch; ++c) {
                const size_t tap = size_t(tapRow(c));
                for (size_t j = 0; j < n; ++j)
                    x[j * ch + c] = x[j * ch + c] * inGain + tapGain * mixed[Fdn8::N * j + tap];
            }
            done += n;
        }
    }

    void reset() override {
        fdn_.clear();
        for (auto& d : diffuser_) d.clear();
    }

protected:
    void applyParams(Dx8ReverbParams& p) override {
        p.inGain = clampf(p.inGain, -96.0f, 0.0f);
        p.reverbMix = clampf(p.reverbMix, -96.0f, 0.0f);
        p.reverbTime = clampf(p.reverbTime, 0.001f, 3000.0f);
        p.highFreqRtRatio = clampf(p.highFreqRtRatio, 0.001f, 0.999f);
        // -96 dB is the bottom of the scale and means silence.
        inGain_ = p.inGain <= -96 ? 0.0f : float(dbToGain(p.inGain));
        mix_ = p.reverbMix <= -96 ? 0.0f : float(dbToGain(p.reverbMix)) * kDx8WetGain;
        tapGain_ = mix_ * kTapNorm;
        const double rt = p.reverbTime * 1e-3 * rate_;
        for (int i = 0; i < Fdn8::N; ++i) {
            const double len = double(fdn_.length(i));
            fdn_.setFilter(i, shelfLoop(decayGain(len, rt), decayGain(len, rt * p.highFreqRtRatio),
                                        kDx8HfCornerHz, rate_));
        }
    }

private:
    static size_t scaled(int samples, double scale) {
        return std::max<size_t>(1, size_t(std::lround(samples * scale)));
    }

    int rate_, channels_;
    Fdn8 fdn_;
    Allpass diffuser_[2];
    float inGain_ = 1, mix_ = 1, tapGain_ = kTapNorm;
    std::vector<float> in_ = std::vector<float>(kChunk), mixed_ = std::vector<float>(kChunk * Fdn8::N);
};

// ----------------------------------------------------- I3DL2-style reverb ---

// Early reflections: offsets after reflectionsDelay (ms) and relative levels.
constexpr double kErOffsetMs[6] = {0.0, 3.1, 7.3, 11.9, 17.3, 23.1};
constexpr float kErLevel[6] = {1.0f, 0.85f, 0.75f, 0.65f, 0.55f, 0.45f};
constexpr int kI3dl2Diffuser[3] = {113, 162, 241};
constexpr float kMaxDiffusion = 0.7f;
constexpr double kMaxReflectionsDelay = 0.3, kMaxReverbDelay = 0.1;

class I3dl2Reverb final : public ParamEffect<I3dl2ReverbParams, FxType::Dx8I3dl2Reverb> {
public:
    I3dl2Reverb(int rate, int channels) : rate_(rate), channels_(channels), erRows_(size_t(channels)) {
        const double scale = rate / 44100.0;
        // Density 0 stretches the lines to twice their length (sparser echoes).
        size_t maxLen = 0;
        for (int i = 0; i < Fdn8::N; ++i) maxLen = std::max(maxLen, size_t(std::lround(2 * kLineTuning[i] * scale)));
        fdn_.allocate(maxLen + 1);
        for (int i = 0; i < 3; ++i) {
            size_t d = std::max<size_t>(1, size_t(std::lround(kI3dl2Diffuser[i] * scale)));
            diffuser_[i].allocate(d);
            diffuser_[i].setDelay(d);
        }
        const double maxPre = (kMaxReflectionsDelay + kMaxReverbDelay + kErOffsetMs[5] * 1e-3) * rate;
        preDelay_.allocate(size_t(std::ceil(maxPre)) + 2, kChunk);
        // Every channel hears the first reflection in phase; the later ones
        // flip sign per channel for width.
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < 6; ++k)
                erRows_[size_t(c)][size_t(k)] = (k == 0 ? 1.0f : Fdn8::sign(c % 7 + 1, k)) * kErLevel[k];
        applyParams(params_);
    }

    void process(float* buf, size_t frames) override {
        const size_t ch = size_t(channels_);
        float* pre = pre_.data();
        float* late = late_.data();
        const float* mixed = mixed_.data();
        const float* er[6];
        for (int k = 0; k < 6; ++k) er[k] = er_[size_t(k)].data();
        // Locals: the stores into the buffers cannot alias them.
        const LoopFilter hf = hf_;
        const float erGain = erGain_, lateTapGain = lateTapGain_;
        float hfState = hfState_;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kChunk, frames - done);
            float* x = buf + done * ch;
            for (size_t j = 0; j < n; ++j) {
                hfState = undenormal(hf.c0 * meanOfFrame(x + j * ch, ch) + hf.p * hfState);
                pre[j] = hfState;
            }
            preDelay_.write(pre, n);
            for (int k = 0; k < 6; ++k) preDelay_.read(erDelay_[k], er_[size_t(k)].data(), n);
            preDelay_.read(lateDelay_, late, n);
            for (auto& d : diffuser_) d.process(late, n);
            fdn_.process(late, mixed_.data(), n);
            for (size_t c = 0; c < ch; ++c) {
                const std::array<float, 6> row = erRows_[c];
                float* __restrict e = early_.data();
                std::fill_n(e, n, 0.0f);
                for (int k = 0; k < 6; ++k) {
                    const float* __restrict r = er[k];
                    for (size_t j = 0; j < n; ++j) e[j] += row[size_t(k)] * r[j];
                }
                const size_t tap = size_t(tapRow(c));
                for (size_t j = 0; j < n; ++j) x[j * ch + c] += erGain * e[j] + lateTapGain * mixed[Fdn8::N * j + tap];
            }
            done += n;
        }
        hfState_ = hfState;
    }

    void reset() override {
        fdn_.clear();
        preDelay_.clear();
        for (auto& d : diffuser_) d.clear();
        hfState_ = 0;
    }

protected:
    void applyParams(I3dl2ReverbParams& p) override {
        p.room = clampi(p.room, -10000, 0);
        p.roomHf = clampi(p.roomHf, -10000, 0);
        p.roomRolloffFactor = clampf(p.roomRolloffFactor, 0.0f, 10.0f);
        p.decayTime = clampf(p.decayTime, 0.1f, 20.0f);
        p.decayHfRatio = clampf(p.decayHfRatio, 0.1f, 2.0f);
        p.reflections = clampi(p.reflections, -10000, 1000);
        p.reflectionsDelay = clampf(p.reflectionsDelay, 0.0f, float(kMaxReflectionsDelay));
        p.reverb = clampi(p.reverb, -10000, 2000);
        p.reverbDelay = clampf(p.reverbDelay, 0.0f, float(kMaxReverbDelay));
        p.diffusion = clampf(p.diffusion, 0.0f, 100.0f);
        p.density = clampf(p.density, 0.0f, 100.0f);
        p.hfReference = clampf(p.hfReference, 20.0f, 20000.0f);

        const double scale = rate_ / 44100.0;
        const double stretch = 1 + (100 - p.density) / 100.0;
        size_t minLen = ~size_t(0);
        for (int i = 0; i < Fdn8::N; ++i) {
            size_t len = std::max<size_t>(1, size_t(std::lround(kLineTuning[i] * scale * stretch)));
            fdn_.setLength(i, len);
            minLen = std::min(minLen, fdn_.length(i));
        }
        // Beyond unity a one-pole lowpass cannot make the top decay slower.
        const double hfRatio = std::min(1.0, double(p.decayHfRatio));
        const double rt = p.decayTime * rate_;
        for (int i = 0; i < Fdn8::N; ++i) {
            const double len = double(fdn_.length(i));
            fdn_.setFilter(i, lowpassLoop(decayGain(len, rt), decayGain(len, rt * hfRatio), p.hfReference, rate_));
        }
        for (auto& d : diffuser_) d.setCoef(kMaxDiffusion * p.diffusion / 100.0f);

        hf_ = lowpassLoop(1.0, mbToGain(p.roomHf), p.hfReference, rate_);

        const size_t reflFrames = size_t(std::lround(p.reflectionsDelay * rate_));
        for (int k = 0; k < 6; ++k) erDelay_[k] = reflFrames + size_t(std::lround(kErOffsetMs[k] * 1e-3 * rate_));
        // The network itself delays by at least its shortest line; take that
        // off the pre-delay so the tail starts reverbDelay after the first
        // reflection whenever the delays are long enough to allow it.
        const size_t lateFrames = size_t(std::lround((p.reflectionsDelay + p.reverbDelay) * rate_));
        lateDelay_ = lateFrames > minLen ? lateFrames - minLen : 0;

        double erNorm = 0;
        for (float l : kErLevel) erNorm += double(l) * l;
        // -10000 mB is the scale's "off", not merely very quiet.
        const bool roomOff = p.room <= -10000;
        erGain_ = roomOff || p.reflections <= -10000 ? 0.0f
                                                    : float(mbToGain(p.reflections + p.room) / std::sqrt(erNorm));
        lateGain_ = roomOff || p.reverb <= -10000 ? 0.0f : float(mbToGain(p.reverb + p.room));
        lateTapGain_ = lateGain_ * kTapNorm;
    }

private:
    int rate_, channels_;
    Fdn8 fdn_;
    Allpass diffuser_[3];
    DelayLine preDelay_;
    std::vector<std::array<float, 6>> erRows_;
    LoopFilter hf_;
    float hfState_ = 0;
    size_t erDelay_[6] = {};
    size_t lateDelay_ = 0;
    float erGain_ = 0, lateGain_ = 0, lateTapGain_ = 0;
    // Scratch for one chunk: the filtered input, the late path, the early
    // reflections one by one and mixed for a channel, and the network's
    // mixed outputs.
    std::vector<float> pre_ = std::vector<float>(kChunk), late_ = std::vector<float>(kChunk),
                       early_ = std::vector<float>(kChunk);
    std::array<std::vector<float>, 6> er_ = makeErScratch();
    std::vector<float> mixed_ = std::vector<float>(kChunk * Fdn8::N);

    static std::array<std::vector<float>, 6> makeErScratch() {
        std::array<std::vector<float>, 6> er;
        for (auto& e : er) e.assign(kChunk, 0.0f);
        return er;
    }
};

}  // namespace

std::unique_ptr<Effect> makeFreeverb(int rate, int channels) { return std::make_unique<Freeverb>(rate, channels); }
std::unique_ptr<Effect> makeDx8Reverb(int rate, int channels) { return std::make_unique<Dx8Reverb>(rate, channels); }
std::unique_ptr<Effect> makeI3dl2Reverb(int rate, int channels) {
    return std::make_unique<I3dl2Reverb>(rate, channels);
}

}  // namespace al::fx
