// The "No sound" device: a clock instead of a sound card.
#include "audiolib/output_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace al {

namespace {

std::atomic<double> noSoundSpeed{1.0};

// Renders into nothing at the pace of a clock, so positions, syncs and
// encoders behave exactly as with a sound card.
class NoSoundDevice : public OutputDevice {
public:
    ~NoSoundDevice() override { close(); }

    bool open(const std::string&, int rate, int periodFrames, RenderFn render, Error&, int& actualRate) override {
        rate_ = rate;
        period_ = size_t(std::max(64, periodFrames));
        render_ = render;
        actualRate = rate;
        return true;
    }

    void start() override {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }

    void close() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::vector<float> buf(period_ * 2);
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        while (!stop_) {
            bool playing = render_(buf.data(), period_);
            double speed = noSoundSpeed;
            if (speed <= 0) {
                // As fast as the streams allow, but idle when nothing plays.
                if (playing) std::this_thread::yield();
                else std::this_thread::sleep_for(std::chrono::milliseconds(2));
                next = clock::now();
                continue;
            }
            next += std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(double(period_) / rate_ / speed));
            std::this_thread::sleep_until(next);
        }
    }

    int rate_ = 44100;
    size_t period_ = 1024;
    RenderFn render_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

void setNoSoundSpeed(double factor) { noSoundSpeed = factor < 0 ? 0 : factor; }

std::unique_ptr<OutputDevice> makeNoSoundDevice() { return std::make_unique<NoSoundDevice>(); }

}  // namespace al
