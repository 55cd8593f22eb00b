/*
 * Keeps one black child window inside the key panel and hands the playback side two functions: one
 * returns its native id, the other shows or hides it. The frame, the panel and the surface sit in
 * three file-level pointers that createVideoSurface() fills, so it must run first. Code that uses
 * the pointers tests them for null, which makes a call before that point, or after the surface is
 * destroyed, do nothing with the window.
 */
#include "app/video_window.h"

#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "playback/video_session.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/window.h>

namespace {

// Never takes the focus: the key panel keeps it, and the video player's
// own window inside answers no keys.
class VideoSurface : public wxWindow {
public:
    explicit VideoSurface(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
        SetBackgroundColour(*wxBLACK);
        Hide();
    }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

wxFrame* theFrame = nullptr;
wxWindow* thePanel = nullptr;
VideoSurface* theSurface = nullptr;

int64_t surfaceWindowId() { return theSurface ? nativeX11Window(theSurface) : 0; }

void fitSurface() {
    if (theSurface && thePanel) theSurface->SetSize(thePanel->GetClientSize());
}

void leaveFullscreen() {
    if (theFrame && theFrame->IsFullScreen()) theFrame->ShowFullScreen(false);
}

void showSurface(bool shown) {
    if (!theSurface || !theFrame) return;
    if (shown) {
        const wxSize size = theFrame->GetSize();
        // One short side is enough: 500 x 150 and 900 x 150 both become 854 x 530, while 640 x 400
        // stays.
        if (!theFrame->IsFullScreen() && (size.x < 640 || size.y < 400)) theFrame->SetSize(854, 530);
        fitSurface();
        theSurface->Show();
    } else {
        // Full screen ends first, so the small size below is set on an ordinary window.
        leaveFullscreen();
        theSurface->Hide();
        // The size from before the video is not remembered; hiding sets 500 x 150 in every case.
        theFrame->SetSize(500, 150);
    }
    thePanel->SetFocus();
}

}  // namespace

void createVideoSurface(wxFrame* frame, wxWindow* keyPanel) {
    theFrame = frame;
    thePanel = keyPanel;
    theSurface = new VideoSurface(keyPanel);
    setAccessibleName(theSurface, translate("Video"));
    keyPanel->Bind(wxEVT_SIZE, [](wxSizeEvent& e) {
        fitSurface();
        e.Skip();
    });
    // A double click toggles full screen, as F11 does.
    theSurface->Bind(wxEVT_LEFT_DCLICK, [](wxMouseEvent&) { toggleVideoFullscreen(); });
    theSurface->Bind(wxEVT_DESTROY, [](wxWindowDestroyEvent& e) {
        // Destroy events also travel up from child windows, so only the surface's own may unlink
        // it.
        if (e.GetEventObject() == theSurface) {
            playback::linkVideoSurface({});
            theSurface = nullptr;
        }
        e.Skip();
    });
    playback::linkVideoSurface({surfaceWindowId, showSurface});
}

bool videoShown() { return theSurface && theSurface->IsShown(); }
bool videoFullscreen() { return theFrame && theFrame->IsFullScreen(); }

void toggleVideoFullscreen() {
    if (!videoShown()) {
        playback::announceNoVideo();
        return;
    }
    const bool entering = !theFrame->IsFullScreen();
    theFrame->ShowFullScreen(entering, wxFULLSCREEN_ALL);
    fitSurface();
    thePanel->SetFocus();
    // Uses the value taken before the switch, so it names the mode just entered.
    announce(entering ? translate("Fullscreen") : translate("Windowed"), true);
}

void chooseSubtitleFile(wxWindow* parent) {
    if (!playback::inVideoMode()) {
        playback::announceNoVideo();
        return;
    }
    wxFileDialog dlg(parent, tr("Load Subtitle File"), startFolder(), wxEmptyString,
                     fileDialogWildcard(tr("Subtitle Files") + " (*.srt;*.ass;*.ssa;*.sub;*.vtt)|*.srt;*.ass;*.ssa;*.sub;*.vtt|" +
                                        tr("All Files (*.*)") + "|*"),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    exposeAsDialog(&dlg);
    // Cancelling the dialog loads nothing.
    if (dlg.ShowModal() != wxID_OK) return;
    playback::loadSubtitleFile(dlg.GetPath().ToStdString(wxConvUTF8));
}
