// Building blocks shared by the built-in effects.  Everything here runs on the
// audio thread, so the per-sample pieces are small inline functions on plain
// arrays: no allocation, no virtual calls, no std::function.
#pragma once

#include "audiolib/effects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace al::fx {

// Clamp that also maps NaN to `lo`, so a garbage parameter never reaches the
// filters.
inline float clampf(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
inline int clampi(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

inline double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
inline double mbToGain(double mb) { return std::pow(10.0, mb / 2000.0); }

// Feedback loops decay into denormals after the input stops, which makes
// some CPUs crawl.  Adding and removing a tiny constant flushes them to 0
// without a branch (and costs nothing audible).  Strict IEEE evaluation (we
// never build with -ffast-math) keeps the compiler from folding the pair.
inline float undenormal(float v) {
    v += 1e-18f;
    v -= 1e-18f;
    return v;
}

// Delay-line gain that makes a signal recirculating through `delaySamples`
// decay by 60 dB in `rt60Samples`.
inline double decayGain(double delaySamples, double rt60Samples) {
    if (rt60Samples <= 0) return 0;
    return std::pow(10.0, -3.0 * delaySamples / rt60Samples);
}

inline size_t nextPow2(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Parameter storage and the set/get type check common to every effect.
// `applyParams` clamps the struct in place and recomputes coefficients; it
// runs only from set() and the constructor, never on the audio path.
template <class P, FxType T>
class ParamEffect : public Effect {
public:
    FxType type() const override { return T; }
    bool set(const void* params, FxType paramType) override {
        if (paramType != T || !params) return false;
        P p = *static_cast<const P*>(params);
        applyParams(p);
        params_ = p;
        return true;
    }
    bool get(void* params, FxType paramType) const override {
        if (paramType != T || !params) return false;
        *static_cast<P*>(params) = params_;
        return true;
    }

protected:
    virtual void applyParams(P& p) = 0;
    P params_{};
};

// A mono delay line over a power-of-two ring.  push() stores the newest
// sample; tap(d) reads the sample pushed d pushes ago (tap(0) = newest).
class DelayLine {
public:
    void allocate(size_t maxDelay) {
        buf_.assign(nextPow2(maxDelay + 1), 0.0f);
        mask_ = buf_.size() - 1;
        pos_ = 0;
    }
    void clear() { std::fill(buf_.begin(), buf_.end(), 0.0f); }
    void push(float v) {
        pos_ = (pos_ + 1) & mask_;
        buf_[pos_] = v;
    }
    float tap(size_t d) const { return buf_[(pos_ - d) & mask_]; }

private:
    std::vector<float> buf_{0.0f};
    size_t mask_ = 0, pos_ = 0;
};

// Schroeder allpass used as a diffuser: flat magnitude, smeared phase.
class Allpass {
public:
    void allocate(size_t maxDelay) { line_.allocate(maxDelay); }
    void clear() { line_.clear(); }
    void setDelay(size_t d) { delay_ = std::max<size_t>(d, 1); }
    void setCoef(float g) { g_ = g; }
    float tick(float x) {
        float d = line_.tap(delay_ - 1);
        float v = undenormal(x + g_ * d);
        line_.push(v);
        return d - g_ * v;
    }

private:
    DelayLine line_;
    size_t delay_ = 1;
    float g_ = 0.5f;
};

// First-order IIR used as the loop filter of each feedback-delay line:
//   f[n] = c0*y[n] + c1*y[n-1] + p*f[n-1]
struct LoopFilter {
    float c0 = 0, c1 = 0, p = 0;
};

// Jot's absorptive filter: gain g at DC and gHf at `freqHz`, one pole.  gHf
// above g is treated as g (a lowpass cannot boost the top end).
LoopFilter lowpassLoop(double g, double gHf, double freqHz, double rate);
// Shelving variant: gain g at DC falling towards gHf above `cornerHz`.  Used
// when gHf may be tiny: a plain one-pole matched that hard would leave
// nothing but rumble.
LoopFilter shelfLoop(double g, double gHf, double cornerHz, double rate);

// Eight-line feedback-delay network with an orthogonal (Hadamard) mixing
// matrix.  With every loop filter's gain below 1 it is stable for any
// lengths; the filters set the decay time per frequency.
class Fdn8 {
public:
    static constexpr int N = 8;

    void allocate(size_t maxLen) {
        cap_ = nextPow2(maxLen + 1);
        mask_ = cap_ - 1;
        buf_.assign(cap_ * N, 0.0f);
        pos_ = 0;
        clear();
    }
    void clear() {
        std::fill(buf_.begin(), buf_.end(), 0.0f);
        std::fill(std::begin(yPrev_), std::end(yPrev_), 0.0f);
        std::fill(std::begin(fPrev_), std::end(fPrev_), 0.0f);
    }
    void setLength(int i, size_t len) { len_[i] = std::clamp<size_t>(len, 1, cap_ - 1); }
    size_t length(int i) const { return len_[i]; }
    void setFilter(int i, LoopFilter f) { filt_[i] = f; }

    // Feeds one input sample; `out` receives the eight filtered line outputs.
    // The input is spread over the lines with unit total energy.
    void tick(float in, float out[N]) {
        float v[N];
        for (int i = 0; i < N; ++i) {
            float y = buf_[size_t(i) * cap_ + ((pos_ - len_[i]) & mask_)];
            const LoopFilter& lf = filt_[i];
            float f = undenormal(lf.c0 * y + lf.c1 * yPrev_[i] + lf.p * fPrev_[i]);
            yPrev_[i] = y;
            fPrev_[i] = f;
            out[i] = f;
            v[i] = f;
        }
        hadamard(v);
        for (int i = 0; i < N; ++i)
            buf_[size_t(i) * cap_ + pos_] = (v[i] + in * inputSign(i)) * kNorm;
        pos_ = (pos_ + 1) & mask_;
    }

    // ±1 pattern of row `row` of the 8x8 Hadamard matrix.
    static float sign(int row, int col) { return (std::popcount(unsigned(row & col)) & 1) ? -1.0f : 1.0f; }

private:
    static constexpr float kNorm = 0.35355339059327373f;  // 1/sqrt(8) keeps the mix lossless
    static float inputSign(int i) { return sign(5, i); }
    static void hadamard(float v[N]) {
        for (int h = 1; h < N; h <<= 1)
            for (int i = 0; i < N; i += 2 * h)
                for (int j = i; j < i + h; ++j) {
                    float a = v[j], b = v[j + h];
                    v[j] = a + b;
                    v[j + h] = a - b;
                }
    }

    std::vector<float> buf_;
    size_t cap_ = 1, mask_ = 0, pos_ = 0;
    size_t len_[N] = {1, 1, 1, 1, 1, 1, 1, 1};
    LoopFilter filt_[N];
    float yPrev_[N] = {}, fPrev_[N] = {};
};

std::unique_ptr<Effect> makeVolume(int rate, int channels);
std::unique_ptr<Effect> makePeakEq(int rate, int channels);
std::unique_ptr<Effect> makeEcho(int rate, int channels);
std::unique_ptr<Effect> makeCompressor(int rate, int channels);
std::unique_ptr<Effect> makeFreeverb(int rate, int channels);
std::unique_ptr<Effect> makeDx8Reverb(int rate, int channels);
std::unique_ptr<Effect> makeI3dl2Reverb(int rate, int channels);

}  // namespace al::fx
