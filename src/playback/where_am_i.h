// Where am I: one key says where the listener is.
//
// The brief line: state, title, elapsed of total and the time left at the
// current speed ("Playing, Morning Talk, 1:30 of 3:06, 1:04 left at
// 1.5x"); a live stream says its station, its song and "live".  Pressed
// twice quickly, the detailed line adds the playlist place, the chapter
// with its title and the time left in it, tempo, rate and pitch when they
// are not neutral, the effects that are on, the sleep timer, a running
// recording, the time left in the playlist at the current speed ("at
// least ..." while some entries' lengths are not known) and the clock time
// at which the item ends.
//
// GUI thread only; every text is translated.
#pragma once

#include <ctime>
#include <string>

namespace playback {

// A second press of the key within this many seconds of the first asks for
// the detailed line.
inline constexpr double kWhereAmIDoublePress = 0.5;

std::string whereAmIBrief();
// `steadyNow` is the sleep timer's clock; `wallNow` the time of day the
// end time is counted from.
std::string whereAmIDetailed(double steadyNow, std::time_t wallNow);

// Tells a quick second press from a first one.
class DoublePress {
public:
    // True when this press follows the previous first press by at most
    // kWhereAmIDoublePress seconds; a second press starts the count anew.
    bool second(double now);

private:
    double first_ = 0;
    bool armed_ = false;
};

// The command: speaks the brief line, or the detailed one on a second
// press, interrupting.
void whereAmI(double steadyNow, std::time_t wallNow);

}  // namespace playback
