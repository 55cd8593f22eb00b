// Scheduled events as the Scheduler list shows them.  The events themselves
// are plain records of the database store.
#pragma once

#include "persistence/app_database.h"

#include <string>

// "[On] name - Record @ 2024-03-01 07:00 (Daily) [30 min]": the state, the
// name, the action, the time in local time, the repeat and, when positive,
// the duration.  The words are translated; an action or repeat code the
// program does not know reads "Unknown".
std::string scheduledEventLabel(const ScheduledEvent& event);
