// For the benchmarks: how long the GUI thread goes without running its
// queue.  With VOX_BENCH_GUI_STALLS naming a file, a 5 ms timer runs on
// the GUI thread and every gap of 30 ms or more between two of its ticks
// is appended to the file at once, as "gap-ms N end-epoch-ms T".  Without
// the variable nothing runs.
#pragma once

void startGuiHeartbeatIfAsked();
