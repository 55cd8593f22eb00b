/*
 * Feeds made-up press times to a DoublePress and checks which presses it reports as the second of
 * a pair, without any real waiting.
 */
#include "shell/double_press.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DoublePress, OnlyASecondPressWithinTheWindowCounts) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::vector<int> at;          // press times, ms
        std::vector<bool> doubles;    // what each press returns
    };
    // The window is 500 ms inclusive, and a completed pair is forgotten: of 0, 100, 200, 300, the
    // press at 200 opens a new pair.
    const Case cases[] = {
        {"one press", {0}, {false}},
        {"two quick presses", {0, 300}, {false, true}},
        {"at the window's edge", {0, 500}, {false, true}},
        {"too slow", {0, 501}, {false, false}},
        {"a third quick press starts over", {0, 100, 200, 300}, {false, true, false, true}},
        {"a slow pair then a quick one", {0, 900, 1000}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoublePress presses;
        // An hour's offset keeps the press at 0 ms distinct from a default time_point.
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::vector<bool> got;
        for (int ms : c.at) got.push_back(presses.press(start + milliseconds(ms)));
        EXPECT_EQ(got, c.doubles);
    }
}
