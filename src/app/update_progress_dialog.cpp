/*
 * Shows a download's progress in a window that does not block the rest of the program. The caller
 * keeps the byte counts; a timer in the dialog reads them once a second and updates the bar and
 * text only on a change. Button, Escape and the close box all end in cancel(), which tells the
 * caller but does not destroy the window itself. The caller does that through the returned
 * ProgressWindow, by close() or by destroying it.
 */
#include "app/update_progress_dialog.h"

#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/weakref.h>

namespace {

// Read once a second: often enough to follow, rare enough that a screen
// reader reporting the bar's changes is not kept talking.
constexpr int kRefreshMs = 1000;

// A progress bar that Tab reaches: the screen reader reads its value
// there, on request, instead of being told each change.
class FocusableGauge : public wxGauge {
public:
    FocusableGauge(wxWindow* parent) : wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxSize(320, -1)) {
        letKeyboardFocus(this);
    }
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }
};

class UpdateProgressDialog : public wxDialog {
public:
    UpdateProgressDialog(wxWindow* owner, const updates::DownloadProgress& progress, std::function<void()> onCancel)
        : wxDialog(owner, wxID_ANY, tr("Downloading Update"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE),
          progress_(progress),
          cancel_(std::move(onCancel)),
          timer_(this) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        gauge_ = new FocusableGauge(this);
        setAccessibleName(gauge_, translate("Download progress"));
        status_ = new wxStaticText(this, wxID_ANY, tr("Preparing download..."));
        auto* cancelButton = new wxButton(this, wxID_CANCEL, tr("Cancel"));
        sizer->Add(gauge_, 0, wxEXPAND | wxALL, 10);
        sizer->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
        sizer->Add(cancelButton, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizerAndFit(sizer);
        exposeAsDialog(this);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); }, wxID_CANCEL);
        // Handled without destroying the window: that is left to ProgressWindow::close().
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
        Bind(wxEVT_CHAR_HOOK, [this, cancelButton](wxKeyEvent& e) {
            const int mods = e.GetModifiers();
            if (e.GetKeyCode() == WXK_ESCAPE && mods == wxMOD_NONE) {
                cancel();
            } else if (e.GetKeyCode() == WXK_TAB && (mods == wxMOD_NONE || mods == wxMOD_SHIFT)) {
                // Two stops, the bar and Cancel (the toolkit's own order
                // leaves the bar out).
                if (wxWindow::FindFocus() == gauge_)
                    cancelButton->SetFocus();
                else
                    gauge_->SetFocus();
            } else {
                e.Skip();
            }
        });
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
        timer_.Start(kRefreshMs);
        CentreOnParent();
        Show();
        cancelButton->SetFocus();
    }

private:
    void refresh() {
        const uint64_t received = progress_.received, total = progress_.total;
        // Both shown values start at 0, so "Preparing download..." stays up until a byte count or
        // a total differs from 0. Unchanged numbers leave the controls alone, which spares a
        // screen reader needless changes.
        if (received == shownReceived_ && total == shownTotal_) return;
        shownReceived_ = received;
        shownTotal_ = total;
        gauge_->SetValue(updates::progressPercent(received, total));
        status_->SetLabel(wxString::FromUTF8(updates::progressText(received, total)));
    }
    // The callback runs once, however often the user cancels. The timer stops first, so the
    // refreshes end before the caller is told, and no member is touched after the callback, as it
    // may close this window.
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        timer_.Stop();
        if (cancel_) cancel_();  // closes this window
    }

    // Held by reference: the counts must outlive the dialog, whose timer reads them.
    const updates::DownloadProgress& progress_;
    std::function<void()> cancel_;
    wxTimer timer_;
    wxGauge* gauge_ = nullptr;
    wxStaticText* status_ = nullptr;
    uint64_t shownReceived_ = 0, shownTotal_ = 0;
    bool cancelled_ = false;
};

class ProgressWindow : public updates::UpdateProgressWindow {
public:
    explicit ProgressWindow(UpdateProgressDialog* dialog) : dialog_(dialog) {}
    ~ProgressWindow() override { close(); }
    void close() override {
        // Empty once the dialog is gone, for instance along with its owner, and then there is
        // nothing to destroy. Cleared before Destroy(), which may delete the dialog only later, so
        // that the destructor after an explicit close() does nothing.
        if (wxDialog* d = dialog_.get()) {
            dialog_ = nullptr;
            d->Destroy();
        }
    }

private:
    wxWeakRef<UpdateProgressDialog> dialog_;
};

}  // namespace

std::unique_ptr<updates::UpdateProgressWindow> showUpdateProgress(wxWindow* owner,
                                                                  const updates::DownloadProgress& progress,
                                                                  std::function<void()> cancel) {
    return std::make_unique<ProgressWindow>(new UpdateProgressDialog(owner, progress, std::move(cancel)));
}
