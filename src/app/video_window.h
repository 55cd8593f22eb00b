// Where a video is seen: a black child window that fills the main window
// while a video plays, full screen on request.  The keyboard focus stays on
// the window's key panel throughout, so every key of the player works and
// the screen reader stays where it was.
#pragma once

class wxFrame;
class wxWindow;

// Makes the picture's window inside `keyPanel` (which fills `frame`) and
// links it to the video player.  Once, as the main window is built.
void createVideoSurface(wxFrame* frame, wxWindow* keyPanel);
// A video is shown.
bool videoShown();
bool videoFullscreen();
// Full screen and back (F11); says which.  Nothing but a word while no
// video is shown.
void toggleVideoFullscreen();
// Asks for a subtitle file and shows it with the video.
void chooseSubtitleFile(wxWindow* parent);
