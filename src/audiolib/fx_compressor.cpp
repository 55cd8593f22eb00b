// Feed-forward compressor with a stereo-linked peak detector.
#include "audiolib/fx_internal.h"

#include <cmath>

namespace al::fx {
namespace {

class Compressor final : public ParamEffect<CompressorParams, FxType::Compressor2> {
public:
    Compressor(int rate, int channels) : rate_(rate), channels_(channels) { applyParams(params_); }

    void process(float* buf, size_t frames) override {
        const int sel = params_.channel;
        if (sel >= channels_) return;
        const size_t ch = size_t(channels_);
        const size_t first = sel < 0 ? 0 : size_t(sel), last = sel < 0 ? ch : size_t(sel) + 1;
        float hold = hold_, env = env_;
        for (size_t f = 0; f < frames; ++f) {
            float* x = buf + f * ch;
            float level = 0;
            for (size_t c = first; c < last; ++c) level = std::max(level, std::fabs(x[c]));
            // Decoupled peak detector: the hold follows peaks instantly and
            // falls at the release rate, the envelope smooths it with the
            // attack time.  Unlike a single attack/release one-pole it
            // settles on a sine's peak instead of somewhere below it.
            hold = undenormal(std::max(level, relCoef_ * hold));
            env = undenormal(attCoef_ * env + (1 - attCoef_) * hold);
            float g = makeup_;
            if (env > thresholdLin_) g *= std::pow(env / thresholdLin_, slope_);
            for (size_t c = first; c < last; ++c) x[c] *= g;
        }
        hold_ = hold;
        env_ = env;
    }

    void reset() override { hold_ = env_ = 0; }

protected:
    void applyParams(CompressorParams& p) override {
        p.gain = clampf(p.gain, -60.0f, 60.0f);
        p.threshold = clampf(p.threshold, -80.0f, 0.0f);
        p.ratio = clampf(p.ratio, 1.0f, 100.0f);
        p.attack = clampf(p.attack, 0.01f, 1000.0f);
        p.release = clampf(p.release, 0.01f, 5000.0f);
        p.channel = std::max(p.channel, ChanAll);
        makeup_ = float(dbToGain(p.gain));
        thresholdLin_ = float(dbToGain(p.threshold));
        // Above the threshold each dB in gives 1/ratio dB out.
        slope_ = 1.0f / p.ratio - 1.0f;
        attCoef_ = float(std::exp(-1.0 / (p.attack * 1e-3 * rate_)));
        relCoef_ = float(std::exp(-1.0 / (p.release * 1e-3 * rate_)));
    }

private:
    int rate_, channels_;
    float makeup_ = 1, thresholdLin_ = 1, slope_ = 0, attCoef_ = 0, relCoef_ = 0;
    float hold_ = 0, env_ = 0;
};

}  // namespace

std::unique_ptr<Effect> makeCompressor(int rate, int channels) {
    return std::make_unique<Compressor>(rate, channels);
}

}  // namespace al::fx
