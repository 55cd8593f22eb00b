// The Scheduler list (Ctrl+S) with its Add/Edit Scheduled Event dialog,
// and the timer that drives the scheduler while the main window exists.
#pragma once

class wxWindow;

void showSchedulerDialog(wxWindow* parent);

// The main window exists / goes: the scheduler's checks run in between.
void startSchedulerTimer();
void stopSchedulerTimer();
