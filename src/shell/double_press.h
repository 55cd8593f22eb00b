// Tells a key pressed twice quickly from two single presses.
#pragma once

#include <chrono>

class DoublePress {
public:
    static constexpr std::chrono::milliseconds kWindow{500};

    // A press at `now`: true when it follows a single press within kWindow
    // (a third press starts over, as a first one).
    bool press(std::chrono::steady_clock::time_point now) {
        const bool second = pending_ && now >= last_ && now - last_ <= kWindow;
        pending_ = !second;
        last_ = now;
        return second;
    }

private:
    std::chrono::steady_clock::time_point last_{};
    bool pending_ = false;
};
