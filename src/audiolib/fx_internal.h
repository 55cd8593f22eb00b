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
#include <cstring>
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

// Four floats side by side in one vector register.  Arithmetic on them is
// lane by lane and rounds exactly as the same scalar expression would.
typedef float F4 __attribute__((vector_size(16)));
inline F4 splat(float v) { return F4{v, v, v, v}; }
inline F4 load(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
// undenormal() lane by lane.
inline F4 undenormal(F4 v) {
    v += splat(1e-18f);
    v -= splat(1e-18f);
    return v;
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

// A mono delay line over a power-of-two ring.  write() appends the newest
// samples; read(d, ...) returns, for each of the samples just written, the
// sample written d samples before it (d = 0: that sample itself).
class DelayLine {
public:
    // Room for delays up to `maxDelay` read back after a write of up to
    // `maxBlock` samples.
    void allocate(size_t maxDelay, size_t maxBlock = 1) {
        buf_.assign(nextPow2(maxDelay + maxBlock), 0.0f);
        mask_ = buf_.size() - 1;
        pos_ = 0;
    }
    void clear() { std::fill(buf_.begin(), buf_.end(), 0.0f); }
    // `n` is at most the ring's size.
    void write(const float* x, size_t n) {
        const size_t first = std::min(n, buf_.size() - pos_);  // up to the wrap
        std::copy_n(x, first, buf_.data() + pos_);
        std::copy_n(x + first, n - first, buf_.data());
        pos_ = (pos_ + n) & mask_;
    }
    // out[j] = the sample written `delay` samples before the j-th of the last
    // `n` written ones.
    void read(size_t delay, float* out, size_t n) const {
        const size_t from = (pos_ - n - delay) & mask_;
        const size_t first = std::min(n, buf_.size() - from);
        std::copy_n(buf_.data() + from, first, out);
        std::copy_n(buf_.data(), n - first, out + first);
    }

private:
    std::vector<float> buf_{0.0f};
    size_t mask_ = 0, pos_ = 0;
};

// Schroeder allpass used as a diffuser: flat magnitude, smeared phase.
//   v[t] = x[t] + g v[t-d],  y[t] = v[t-d] - g v[t]
class Allpass {
public:
    // The ring holds at least twice the longest delay, so a run of up to
    // `delay` samples never reads a slot it writes.
    void allocate(size_t maxDelay) {
        buf_.assign(nextPow2(2 * std::max<size_t>(maxDelay, 1)), 0.0f);
        mask_ = buf_.size() - 1;
        pos_ = 0;
    }
    void clear() { std::fill(buf_.begin(), buf_.end(), 0.0f); }
    void setDelay(size_t d) { delay_ = std::clamp<size_t>(d, 1, buf_.size() / 2); }
    void setCoef(float g) { g_ = g; }

    // Filters `n` samples in place.  Within a run no longer than the delay
    // every v[t-d] is already in the ring, so the loop carries nothing from
    // one sample to the next.
    void process(float* x, size_t n) {
        const size_t cap = buf_.size();
        const float g = g_;
        while (n > 0) {
            const size_t r = (pos_ - delay_) & mask_;
            const size_t run = std::min({n, delay_, cap - pos_, cap - r});
            float* __restrict w = buf_.data() + pos_;
            const float* __restrict d = buf_.data() + r;
            float* __restrict io = x;
            for (size_t j = 0; j < run; ++j) {
                const float v = undenormal(io[j] + g * d[j]);
                w[j] = v;
                io[j] = d[j] - g * v;
            }
            pos_ = (pos_ + run) & mask_;
            x += run;
            n -= run;
        }
    }

private:
    std::vector<float> buf_{0.0f, 0.0f};
    size_t mask_ = 1, pos_ = 0;  // pos_: where v[t] goes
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
    void setFilter(int i, LoopFilter f) {
        c0_[i] = f.c0;
        c1_[i] = f.c1;
        p_[i] = f.p;
    }

    // Feeds `n` input samples.  The input is spread over the lines with unit
    // total energy.  mixed[N*j + k] receives, for frame j, row k of the
    // Hadamard matrix applied to the eight filtered line outputs: row k with
    // weights 1/sqrt(N) is a unit-energy output tap.
    //
    // Lines 0-3 and 4-7 each travel in one four-lane vector; the arithmetic
    // per line is the scalar one, in the same order.
    void process(const float* in, float* mixed, size_t n) {
        const F4 c0lo = load(c0_), c0hi = load(c0_ + 4), c1lo = load(c1_), c1hi = load(c1_ + 4);
        const F4 plo = load(p_), phi = load(p_ + 4);
        F4 yPrevLo = load(yPrev_), yPrevHi = load(yPrev_ + 4), fPrevLo = load(fPrev_), fPrevHi = load(fPrev_ + 4);
        const F4 norm = splat(kNorm);
        const F4 inSignLo = {inputSign(0), inputSign(1), inputSign(2), inputSign(3)};
        const F4 inSignHi = {inputSign(4), inputSign(5), inputSign(6), inputSign(7)};
        const float* lines = buf_.data();
        float* writable = buf_.data();
        const size_t mask = mask_;
        size_t len[N];
        for (int i = 0; i < N; ++i) len[i] = len_[i];
        size_t pos = pos_;
        for (size_t j = 0; j < n; ++j) {
            // Line i's sample from len[i] frames ago; a frame holds one
            // sample of every line.
            auto at = [&](int i) { return lines[((pos - len[i]) & mask) * N + size_t(i)]; };
            const F4 ylo = {at(0), at(1), at(2), at(3)};
            const F4 yhi = {at(4), at(5), at(6), at(7)};
            F4 flo = undenormal(c0lo * ylo + c1lo * yPrevLo + plo * fPrevLo);
            F4 fhi = undenormal(c0hi * yhi + c1hi * yPrevHi + phi * fPrevHi);
            yPrevLo = ylo, yPrevHi = yhi;
            fPrevLo = flo, fPrevHi = fhi;
            hadamard4(flo);
            hadamard4(fhi);
            const F4 vlo = flo + fhi, vhi = flo - fhi;
            store(mixed + N * j, vlo);
            store(mixed + N * j + 4, vhi);
            const F4 x = splat(in[j]);
            store(writable + pos * N, (vlo + x * inSignLo) * norm);
            store(writable + pos * N + 4, (vhi + x * inSignHi) * norm);
            pos = (pos + 1) & mask;
        }
        pos_ = pos;
        store(yPrev_, yPrevLo), store(yPrev_ + 4, yPrevHi);
        store(fPrev_, fPrevLo), store(fPrev_ + 4, fPrevHi);
    }

    // ±1 pattern of row `row` of the 8x8 Hadamard matrix.
    static constexpr float sign(int row, int col) { return (std::popcount(unsigned(row & col)) & 1) ? -1.0f : 1.0f; }

private:
    // The first two butterfly stages of the 8-point transform, on lines
    // 0-3 or 4-7; the third pairs the two halves.
    static void hadamard4(F4& v) {
        F4 swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
        v = __builtin_shufflevector(v + swapped, v - swapped, 0, 4, 2, 6);  // a+b, a-b per pair
        swapped = __builtin_shufflevector(v, v, 2, 3, 0, 1);
        v = __builtin_shufflevector(v + swapped, v - swapped, 0, 1, 4, 5);
    }

    static constexpr float kNorm = 0.35355339059327373f;  // 1/sqrt(8) keeps the mix lossless
    static constexpr float inputSign(int i) { return sign(5, i); }

    std::vector<float> buf_;  // cap_ frames of N samples, one per line
    size_t cap_ = 1, mask_ = 0, pos_ = 0;
    size_t len_[N] = {1, 1, 1, 1, 1, 1, 1, 1};
    float c0_[N] = {}, c1_[N] = {}, p_[N] = {};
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
