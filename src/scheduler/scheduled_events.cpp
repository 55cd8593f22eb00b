/*
 * Builds the one-line text for a scheduled event from its stored record, turning the numeric
 * action and repeat codes into translated words through tables indexed by code.
 */
#include "scheduler/scheduled_events.h"

#include "shell/text_format.h"
#include "shell/translate.h"

#include <ctime>

namespace {

// By ScheduledEvent::action and ::repeatType.
const char* const kActions[] = {N_("Play"), N_("Record"), N_("Play+Record")};
const char* const kRepeats[] = {N_("Once"), N_("Daily"), N_("Weekly"), N_("Weekdays"), N_("Weekends"), N_("Monthly")};

template <size_t N>
std::string wordFor(const char* const (&words)[N], int code) {
    // Codes come from a stored row, so they are checked before indexing: repeat code 6, one past
    // Monthly, reads "Unknown".
    return code >= 0 && code < int(N) ? translate(words[code]) : translate("Unknown");
}

}  // namespace

std::string scheduledEventLabel(const ScheduledEvent& event) {
    std::string label = "[" + (event.enabled ? translate("On") : translate("Off")) + "] ";
    label += event.name;
    label += " - ";
    label += wordFor(kActions, event.action);

    // Stays empty when the time cannot be converted, so nothing follows the "@".
    char when[64] = "";
    std::time_t t = std::time_t(event.scheduledTime);
    std::tm local{};
    if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    label += " @ ";
    label += when;

    label += " (" + wordFor(kRepeats, event.repeatType) + ")";
    if (event.duration > 0) label += " " + formatText(translate("[%d min]"), event.duration);
    return label;
}
