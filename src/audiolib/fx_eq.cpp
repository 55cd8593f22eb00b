// Volume and the peaking equaliser band.
#include "audiolib/fx_internal.h"

#include <cmath>

namespace al::fx {
namespace {

class Volume final : public ParamEffect<VolumeParams, FxType::Volume> {
public:
    explicit Volume(int channels) : channels_(channels) { applyParams(params_); }

    void process(float* buf, size_t frames) override {
        const float v = params_.volume;
        const int sel = params_.channel;
        const size_t ch = size_t(channels_);
        if (sel < 0) {
            for (size_t i = 0, n = frames * ch; i < n; ++i) buf[i] *= v;
        } else if (sel < channels_) {
            for (size_t f = 0; f < frames; ++f) buf[f * ch + size_t(sel)] *= v;
        }
    }
    void reset() override {}

protected:
    void applyParams(VolumeParams& p) override {
        p.channel = std::max(p.channel, ChanAll);
        p.volume = clampf(p.volume, 0.0f, 100.0f);
    }

private:
    int channels_;
};

// RBJ audio-EQ-cookbook peaking filter, transposed direct form II in double
// so narrow low bands stay clean.  The state survives set() so moving a
// slider while music plays does not click.
class PeakEq final : public ParamEffect<PeakEqParams, FxType::PeakEq> {
public:
    PeakEq(int rate, int channels) : rate_(rate), channels_(channels), z1_(size_t(channels)), z2_(size_t(channels)) {
        applyParams(params_);
    }

    void process(float* buf, size_t frames) override {
        const int sel = params_.channel;
        if (sel >= channels_) return;
        const int first = sel < 0 ? 0 : sel, last = sel < 0 ? channels_ : sel + 1;
        const size_t stride = size_t(channels_);
        if (first == 0 && last == 2) {
            processPair(buf, frames);
            return;
        }
        for (int c = first; c < last; ++c) {
            double z1 = z1_[size_t(c)], z2 = z2_[size_t(c)];
            float* p = buf + c;
            for (size_t f = 0; f < frames; ++f, p += stride) {
                double x = *p;
                double y = b0_ * x + z1;
                z1 = b1_ * x - a1_ * y + z2;
                z2 = b2_ * x - a2_ * y;
                *p = float(y);
            }
            // Flush once per block rather than per sample.
            if (std::fabs(z1) < 1e-30) z1 = 0;
            if (std::fabs(z2) < 1e-30) z2 = 0;
            z1_[size_t(c)] = z1;
            z2_[size_t(c)] = z2;
        }
    }
    // Both channels of a stereo buffer in one pass: the same arithmetic as
    // above, but two independent recursions overlap instead of waiting on
    // each other.
    void processPair(float* buf, size_t frames) {
        const double b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
        double l1 = z1_[0], l2 = z2_[0], r1 = z1_[1], r2 = z2_[1];
        for (size_t f = 0; f < frames; ++f) {
            float* p = buf + 2 * f;
            const double xl = p[0], xr = p[1];
            const double yl = b0 * xl + l1, yr = b0 * xr + r1;
            l1 = b1 * xl - a1 * yl + l2;
            r1 = b1 * xr - a1 * yr + r2;
            l2 = b2 * xl - a2 * yl;
            r2 = b2 * xr - a2 * yr;
            p[0] = float(yl);
            p[1] = float(yr);
        }
        const double z[4] = {l1, l2, r1, r2};
        double* out[4] = {&z1_[0], &z2_[0], &z1_[1], &z2_[1]};
        for (int i = 0; i < 4; ++i) *out[i] = std::fabs(z[i]) < 1e-30 ? 0.0 : z[i];
    }

    void reset() override {
        std::fill(z1_.begin(), z1_.end(), 0.0);
        std::fill(z2_.begin(), z2_.end(), 0.0);
    }

protected:
    void applyParams(PeakEqParams& p) override {
        p.band = std::max(p.band, 0);
        p.bandwidth = clampf(p.bandwidth, 0.05f, 10.0f);
        p.q = p.q > 0 ? clampf(p.q, 0.05f, 100.0f) : 0.0f;
        p.center = clampf(p.center, 1.0f, float(0.49 * rate_));
        p.gain = clampf(p.gain, -24.0f, 24.0f);
        p.channel = std::max(p.channel, ChanAll);

        const double A = std::pow(10.0, p.gain / 40.0);
        const double w0 = 2 * M_PI * p.center / rate_;
        const double sn = std::sin(w0), cs = std::cos(w0);
        double alpha = p.q > 0 ? sn / (2 * p.q)
                               : sn * std::sinh(std::log(2.0) / 2 * p.bandwidth * w0 / sn);
        // Near Nyquist the octave formula explodes; past this the response
        // is already as wide as it can get.
        alpha = std::min(alpha, 1e3);
        const double a0 = 1 + alpha / A;
        b0_ = (1 + alpha * A) / a0;
        b1_ = -2 * cs / a0;
        b2_ = (1 - alpha * A) / a0;
        a1_ = b1_;
        a2_ = (1 - alpha / A) / a0;
    }

private:
    int rate_, channels_;
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    std::vector<double> z1_, z2_;
};

}  // namespace

std::unique_ptr<Effect> makeVolume(int, int channels) { return std::make_unique<Volume>(channels); }
std::unique_ptr<Effect> makePeakEq(int rate, int channels) { return std::make_unique<PeakEq>(rate, channels); }

}  // namespace al::fx
