/*
 * Puts up a modal dialog with a list of sleep modes and one number field shared by minutes and
 * chapters. The constructor reads the timer and what the playing item allows once, then fills the
 * list with only the modes on offer. From then on showMode() refits the number field on each
 * change of mode, while minutes_ and chapters_ remember the two numbers separately. Nothing here
 * changes the timer itself: request() reads the controls into a SleepTimerRequest, which
 * askSleepTimer() returns after OK.
 */
#include "app/sleep_timer_dialog.h"

#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "shell/translate.h"

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <vector>

using playback::SleepMode;

namespace {

struct ModeItem {
    SleepMode mode;
    const char* label;
};
// In list order. Off must stay first, as row 0 is the fallback selection. The texts are only
// marked here and translated where they are used.
constexpr ModeItem kModes[] = {
    {SleepMode::Off, N_("Off")},
    {SleepMode::Minutes, N_("After a number of minutes")},
    {SleepMode::EndOfItem, N_("At the end of this item")},
    {SleepMode::EndOfChapter, N_("At the end of this chapter")},
    {SleepMode::Chapters, N_("After a number of chapters")},
};

constexpr const char kModeLabel[] = N_("&Mode:");
constexpr const char kMinutesLabel[] = N_("&Number of minutes:");
constexpr const char kChaptersLabel[] = N_("&Number of chapters:");
constexpr const char kNumberLabel[] = N_("&Number:");

constexpr int kDefaultMinutes = 30;
constexpr int kMaxMinutes = 24 * 60;

bool takesNumber(SleepMode mode) { return mode == SleepMode::Minutes || mode == SleepMode::Chapters; }

class SleepTimerDialog : public wxDialog {
public:
    SleepTimerDialog(wxWindow* parent, double now) : wxDialog(parent, wxID_ANY, tr("Sleep Timer")) {
        const playback::SleepTimerChoices choices = playback::sleepTimerChoices();
        const playback::SleepTimer& timer = playback::sleepTimer();
        // At least 1, so that the clamp below and the field's range of 1 to maxChapters_ stay
        // valid when no chapters are left.
        maxChapters_ = std::max(1, choices.chaptersLeft);
        // A running timer opens with what is left, in whole minutes: 600 seconds give 10, while 20
        // seconds round to 0 and are raised to 1.
        if (timer.mode() == SleepMode::Minutes)
            minutes_ = std::clamp(int(std::lround(timer.secondsLeft(now) / 60)), 1, kMaxMinutes);
        if (timer.mode() == SleepMode::Chapters) chapters_ = std::clamp(timer.chapterCount(), 1, maxChapters_);

        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const std::string note = playback::sleepTimerChoicesNote(choices);
        if (!note.empty()) {
            sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(note)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
            // A static text is not read when the dialog opens; its
            // description is.
            setAccessibleDescription(this, note);
        }

        auto* grid = new wxFlexGridSizer(2, 6, 8);
        grid->AddGrowableCol(1);
        // Each label is made just before its control: the toolkit ties a
        // label to the control that follows it.
        grid->Add(new wxStaticText(this, wxID_ANY, tr(kModeLabel)), 0, wxALIGN_CENTER_VERTICAL);
        mode_ = new wxChoice(this, wxID_ANY);
        for (const ModeItem& item : kModes) {
            const bool chapterMode = item.mode == SleepMode::EndOfChapter || item.mode == SleepMode::Chapters;
            // Skipped modes get no row, so a row number is an index into offered_, not kModes.
            // Without chapters or an item end, the rows are Off and Minutes alone.
            if ((item.mode == SleepMode::EndOfItem && !choices.endOfItem) || (chapterMode && !choices.chapters)) continue;
            mode_->Append(tr(item.label));
            offered_.push_back(item.mode);
        }
        const auto shown = std::find(offered_.begin(), offered_.end(), timer.mode());
        mode_->SetSelection(shown == offered_.end() ? 0 : int(shown - offered_.begin()));
        grid->Add(mode_, 1, wxEXPAND);

        countLabel_ = new wxStaticText(this, wxID_ANY, tr(kMinutesLabel));
        grid->Add(countLabel_, 0, wxALIGN_CENTER_VERTICAL);
        count_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, 1, kMaxMinutes, minutes_);
        grid->Add(count_, 1, wxEXPAND);
        sizer->Add(grid, 1, wxALL | wxEXPAND, 10);
        finishOkCancelDialog(*this, sizer);

        mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { showMode(); });
        // Enter in the number field is OK, as in the other dialogs with a field.
        count_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndModal(wxID_OK); });
        // Setting the selection from code sends no choice event, so the first fit of the number
        // field is called by hand, once all the controls exist.
        showMode();
        mode_->SetFocus();
    }

    SleepTimerRequest request() const {
        const int i = mode_->GetSelection();
        SleepTimerRequest r;
        // No selection is -1 and counts as Off; count stays 0 for modes that take no number.
        r.mode = i >= 0 && size_t(i) < offered_.size() ? offered_[size_t(i)] : SleepMode::Off;
        if (takesNumber(r.mode)) r.count = count_->GetValue();
        return r;
    }

private:
    // The number field follows the mode: its label, range and value, and
    // whether it can be used at all.
    void showMode() {
        // Saved before the range or value changes: 45 minutes survive a visit to Chapters and
        // back. On the first call shown_ is still Off, so the numbers from the constructor are not
        // overwritten.
        if (shown_ == SleepMode::Minutes) minutes_ = count_->GetValue();
        if (shown_ == SleepMode::Chapters) chapters_ = count_->GetValue();
        const SleepMode mode = request().mode;
        const char* label = kNumberLabel;
        if (mode == SleepMode::Minutes) {
            label = kMinutesLabel;
            // Range first: coming from chapters with a range of 1 to 5, a value of 45 set earlier
            // would be cut to 5.
            count_->SetRange(1, kMaxMinutes);
            count_->SetValue(minutes_);
        } else if (mode == SleepMode::Chapters) {
            label = kChaptersLabel;
            count_->SetRange(1, maxChapters_);
            count_->SetValue(std::min(chapters_, maxChapters_));
        }
        countLabel_->SetLabel(tr(label));
        setAccessibleName(count_, accessibleNameFromLabel(label));
        countLabel_->Enable(takesNumber(mode));
        count_->Enable(takesNumber(mode));
        selectTextAhead(count_);
        shown_ = mode;
        Layout();
    }

    wxChoice* mode_ = nullptr;
    wxStaticText* countLabel_ = nullptr;
    wxSpinCtrl* count_ = nullptr;
    std::vector<SleepMode> offered_;
    SleepMode shown_ = SleepMode::Off;
    int minutes_ = kDefaultMinutes;
    int chapters_ = 1;
    int maxChapters_ = 1;
};

}  // namespace

std::optional<SleepTimerRequest> askSleepTimer(wxWindow* parent, double now) {
    SleepTimerDialog dlg(parent, now);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.request();
}
