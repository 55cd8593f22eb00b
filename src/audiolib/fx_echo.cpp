// Feedback echo with optional ping-pong between the two stereo channels.
#include "audiolib/fx_internal.h"

#include <cmath>

namespace al::fx {
namespace {

constexpr float kMaxDelaySeconds = 6.0f;

class Echo final : public ParamEffect<EchoParams, FxType::Echo4> {
public:
    Echo(int rate, int channels) : rate_(rate), channels_(channels) { applyParams(params_); }

    void process(float* buf, size_t frames) override {
        const int sel = params_.channel;
        if (sel >= channels_) return;
        const size_t ch = size_t(channels_), cap = capFrames_;
        const float dry = params_.dryMix, wet = params_.wetMix, fb = params_.feedback;
        float* line = line_.data();
        size_t w = pos_, r = (pos_ + cap - delayFrames_) % cap;

        if (sel < 0 && pingPong()) {
            for (size_t f = 0; f < frames; ++f) {
                float* x = buf + f * 2;
                const float dl = line[r * 2], dr = line[r * 2 + 1];
                line[w * 2] = undenormal(x[0] + fb * dr);
                line[w * 2 + 1] = undenormal(x[1] + fb * dl);
                x[0] = dry * x[0] + wet * dl;
                x[1] = dry * x[1] + wet * dr;
                if (++w == cap) w = 0;
                if (++r == cap) r = 0;
            }
        } else {
            const size_t first = sel < 0 ? 0 : size_t(sel), last = sel < 0 ? ch : size_t(sel) + 1;
            for (size_t f = 0; f < frames; ++f) {
                float* x = buf + f * ch;
                const float* d = line + r * ch;
                float* in = line + w * ch;
                for (size_t c = first; c < last; ++c) {
                    const float dc = d[c];
                    in[c] = undenormal(x[c] + fb * dc);
                    x[c] = dry * x[c] + wet * dc;
                }
                if (++w == cap) w = 0;
                if (++r == cap) r = 0;
            }
        }
        pos_ = w;
    }

    void reset() override { std::fill(line_.begin(), line_.end(), 0.0f); }

protected:
    void applyParams(EchoParams& p) override {
        p.dryMix = clampf(p.dryMix, -2.0f, 2.0f);
        p.wetMix = clampf(p.wetMix, -2.0f, 2.0f);
        p.feedback = clampf(p.feedback, -1.0f, 1.0f);
        p.delay = clampf(p.delay, 0.0f, kMaxDelaySeconds);
        p.channel = std::max(p.channel, ChanAll);
        // A zero-length loop has no meaning; one frame is the shortest echo.
        delayFrames_ = std::max<size_t>(1, size_t(std::lround(double(p.delay) * rate_)));
        // Grow only as far as the delays actually asked for: the full six
        // seconds at high rates and many channels would be tens of MB.
        if (delayFrames_ + 1 > capFrames_) grow(delayFrames_ + 1);
    }

private:
    bool pingPong() const { return params_.stereo && channels_ == 2; }

    // Keeps what is already echoing: the newest frames stay at the same
    // distance behind the write position.
    void grow(size_t frames) {
        const size_t ch = size_t(channels_);
        std::vector<float> bigger(frames * ch, 0.0f);
        for (size_t back = 1; back <= capFrames_; ++back) {
            size_t from = (pos_ + capFrames_ - back) % capFrames_, to = frames - back;
            std::copy_n(line_.begin() + long(from * ch), ch, bigger.begin() + long(to * ch));
        }
        line_.swap(bigger);
        capFrames_ = frames;
        pos_ = 0;
    }

    int rate_, channels_;
    std::vector<float> line_;
    size_t capFrames_ = 0, pos_ = 0, delayFrames_ = 1;
};

}  // namespace

std::unique_ptr<Effect> makeEcho(int rate, int channels) { return std::make_unique<Echo>(rate, channels); }

}  // namespace al::fx
