// "Downloading Update": the progress of a release download, a bar and a
// status text a screen reader reads on request, and Cancel (or Escape).
#pragma once

#include "updates/updater.h"

#include <functional>
#include <memory>

class wxWindow;

// Shows the window over `owner` (modeless: the player stays usable) and
// returns it; it reads `progress` once a second.
std::unique_ptr<updates::UpdateProgressWindow> showUpdateProgress(wxWindow* owner,
                                                                  const updates::DownloadProgress& progress,
                                                                  std::function<void()> cancel);
