// The Add Folder dialog: a labelled path field (typed or pasted paths work
// at once) with GTK's folder chooser behind a Browse button.  GTK's chooser
// alone takes a typed path followed by Enter as "go into this folder", so a
// keyboard user could not choose a folder with it.
#pragma once

#include "shell/translate.h"

#include <string>

class wxWindow;

// Starts with `start` in the field, selected; the folder chosen, or "" when
// cancelled.  `title` (English, translated here) names the dialog and the
// chooser behind Browse.
std::string askForFolder(wxWindow* parent, const std::string& start,
                         const char* title = N_("Select folder to add to playlist"));
