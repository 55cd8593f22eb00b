/*
 * Shows the scheduled events in a list, edits one in a form, and drives the scheduler with a
 * one-second timer. EventDialog turns an event into an EventForm, fills its controls from it, and
 * on OK reads them back for checking and saving. SchedulerDialog keeps `events_` and the list box
 * in the same order and reloads both after a change. The timer is independent of the windows: it
 * is started and stopped by its own pair of functions.
 */
#include "app/scheduler_dialog.h"

#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "persistence/app_database.h"
#include "playback/open_commands.h"
#include "playback/playlist.h"
#include "scheduler/event_form.h"
#include "scheduler/scheduled_events.h"
#include "scheduler/scheduler.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

// An unscoped enum on int, so the values pass directly as wx window ids.
enum : int {
    IdSchedulerDialog = 870,
    IdSchedulerList = 871,
    IdSchedulerAdd = 872,
    IdSchedulerEdit = 873,
    IdEventDialog = 880,
    IdEventName = 881,
    IdEventAction = 882,
    IdEventSource = 883,
    IdEventFile = 884,
    IdEventBrowse = 885,
    IdEventRadio = 886,
    IdEventDate = 887,
    IdEventTime = 888,
    IdEventRepeat = 889,
    IdEventEnabled = 890,
    IdEventDuration = 891,
    IdEventStop = 892,
};

constexpr const char kListLabel[] = N_("Scheduled events (Enter = toggle, Delete = remove, Escape = close):");
// The position in each of these arrays is the value kept in the form: `choiceOf` selects by it and
// `form` reads it back. Weekly is 2 in kRepeats, for example, so reordering or inserting an entry
// would change what existing events mean.
const char* const kActions[] = {N_("Playback"), N_("Recording"), N_("Both")};
const char* const kSources[] = {N_("File"), N_("Radio")};
const char* const kRepeats[] = {N_("Once"), N_("Daily"), N_("Weekly"), N_("Weekdays"), N_("Weekends"), N_("Monthly")};
const char* const kStops[] = {N_("Both"), N_("Playback only"), N_("Recording only")};

// The array length is deduced, so the range check follows the array when entries are added. A
// value outside it selects the first entry: 7 with the three kStops entries becomes 0.
template <size_t N>
wxChoice* choiceOf(wxWindow* parent, int id, const char* const (&items)[N], int selected) {
    auto* c = new wxChoice(parent, id);
    for (const char* item : items) c->Append(tr(item));
    c->SetSelection(selected >= 0 && selected < int(N) ? selected : 0);
    return c;
}

std::string text(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// ---- Add/Edit Scheduled Event ------------------------------------------------

class EventDialog : public wxDialog {
public:
    // A null `editing` means a new event. The pointer is read only while the constructor runs;
    // afterwards just the id is kept, so the caller's event need not outlive it.
    EventDialog(wxWindow* parent, const ScheduledEvent* editing)
        : wxDialog(parent, IdEventDialog, tr(editing ? N_("Edit Scheduled Event") : N_("Add Scheduled Event"))),
          editId_(editing ? editing->id : 0) {
        // A new event starts from the current time and the current playlist entry, an existing one
        // from its stored values. Both become the same form, so the controls below need no second
        // case.
        EventForm form = editing ? eventFormOf(*editing) : newEventForm(int64_t(std::time(nullptr)), playlist().currentEntry());
        favorites_ = appDatabase().getRadioFavorites();

        // Two columns filled in turn, so a label must be followed by exactly one item. Rows with
        // several controls put them in a sizer of their own.
        auto* grid = new wxFlexGridSizer(2, 6, 8);
        grid->AddGrowableCol(1);
        // Each label is made just before its control: the toolkit ties a
        // label to the control that follows it.
        auto label = [&](const char* text) {
            auto* l = new wxStaticText(this, wxID_ANY, tr(text));
            grid->Add(l, 0, wxALIGN_CENTER_VERTICAL);
            return l;
        };
        auto add = [&](wxWindow* control) { grid->Add(control, 1, wxEXPAND); };
        label(N_("&Name:"));
        name_ = new wxTextCtrl(this, IdEventName, wxString::FromUTF8(form.name), wxDefaultPosition, wxSize(260, -1));
        name_->SetMaxLength(kMaxEventNameLength);
        add(name_);
        label(N_("&Action:"));
        add(action_ = choiceOf(this, IdEventAction, kActions, form.action));
        label(N_("&Source:"));
        add(source_ = choiceOf(this, IdEventSource, kSources, form.sourceType));

        // The File and Radio rows are both created, and `showSource` decides which is visible. The
        // file label is kept in a member so it can be hidden with its field.
        fileLabel_ = label(N_("&File:"));
        auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
        file_ = new wxTextCtrl(this, IdEventFile, wxString::FromUTF8(form.filePath));
        browse_ = new wxButton(this, IdEventBrowse, tr("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        fileRow->Add(file_, 1, wxEXPAND | wxRIGHT, 4);
        fileRow->Add(browse_, 0);
        grid->Add(fileRow, 1, wxEXPAND);

        radioLabel_ = label(N_("Rad&io:"));
        radio_ = new wxChoice(this, IdEventRadio);
        // The first station for a new event; for one being edited its own,
        // or none when that favorite is gone (OK then asks for one).
        int radioSelection = favorites_.empty() || form.radioId > 0 ? -1 : 0;
        // Appended in the order of `favorites_`, so the row chosen later indexes that vector.
        for (size_t i = 0; i < favorites_.size(); ++i) {
            radio_->Append(wxString::FromUTF8(favorites_[i].name));
            if (favorites_[i].id == form.radioId) radioSelection = int(i);
        }
        // When nothing is selected, `form` reports radio id 0, which is how a missing station
        // reaches the check on OK.
        if (radioSelection >= 0) radio_->SetSelection(radioSelection);
        add(radio_);

        label(N_("&Date:"));
        add(date_ = new wxTextCtrl(this, IdEventDate, wxString::FromUTF8(form.dateText)));
        label(N_("&Time:"));
        add(time_ = new wxTextCtrl(this, IdEventTime, wxString::FromUTF8(form.timeText)));
        label(N_("&Repeat:"));
        add(repeat_ = choiceOf(this, IdEventRepeat, kRepeats, form.repeatType));

        label(N_("D&uration:"));
        // A negative stored duration is raised to 0, which the field presents as no limit.
        duration_ = new wxSpinCtrl(this, IdEventDuration, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 0, kMaxEventDuration, std::max(form.duration, 0));
        auto* durationRow = new wxBoxSizer(wxHORIZONTAL);
        durationRow->Add(duration_, 0, wxRIGHT, 6);
        durationRow->Add(new wxStaticText(this, wxID_ANY, tr("minutes (0 = no limit)")), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(durationRow, 1, wxEXPAND);
        label(N_("Sto&p:"));
        add(stop_ = choiceOf(this, IdEventStop, kStops, form.stopAction));

        enabled_ = new wxCheckBox(this, IdEventEnabled, tr("&Enabled"));
        enabled_->SetValue(form.enabled);

        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(grid, 1, wxALL | wxEXPAND, 10);
        sizer->Add(enabled_, 0, wxLEFT | wxRIGHT, 10);
        finishOkCancelDialog(*this, sizer);

        // What a screen reader says on each field: the label's words, and
        // for the typed fields the form they take.
        setAccessibleName(file_, accessibleNameFromLabel("&File:"));
        setAccessibleName(browse_, translate("Select Audio File"));
        setAccessibleDescription(date_, translate("year-month-day, for example 2027-03-28"));
        setAccessibleDescription(time_, translate("hours:minutes, 24-hour clock, for example 07:30"));
        setAccessibleName(duration_, translate("Duration in minutes (0 = no limit)"));
        // The fields that hold text before the keyboard reaches them are read
        // with their labels (see selectTextAhead).
        for (wxWindow* field : {static_cast<wxWindow*>(name_), static_cast<wxWindow*>(file_),
                                static_cast<wxWindow*>(date_), static_cast<wxWindow*>(time_),
                                static_cast<wxWindow*>(duration_)})
            selectTextAhead(field);

        source_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { showSource(); });
        browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { browse(); });
        Bind(wxEVT_BUTTON, &EventDialog::onOk, this, wxID_OK);
        // Run once by hand, because setting the selection in code sends no choice event. It needs
        // the sizer in place, as it refits the window.
        showSource();
        name_->SetFocus();
    }

private:
    // Swaps the File and Radio rows. The hidden one keeps its value, so switching back and forth
    // loses nothing.
    void showSource() {
        const bool radio = source_->GetSelection() == SourceRadio;
        fileLabel_->Show(!radio);
        file_->Show(!radio);
        browse_->Show(!radio);
        radioLabel_->Show(radio);
        radio_->Show(radio);
        Layout();
        // Resizes the window to the rows now visible; Layout alone would only rearrange them
        // inside the old size.
        GetSizer()->Fit(this);
    }

    // Starts in the folder of the path already typed if that folder exists, else in the default
    // one. "/music/a.mp3" opens "/music"; a bare "a.mp3" has no folder part and falls back.
    void browse() {
        wxString folder = startFolder();
        if (!file_->GetValue().empty()) {
            wxString dir = wxFileName(file_->GetValue()).GetPath();
            if (wxDirExists(dir)) folder = dir;
        }
        wxFileDialog dlg(this, tr("Select Audio File"), folder, wxEmptyString,
                         fileDialogWildcard(wxString::FromUTF8(openDialogWildcard())), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() == wxID_OK) {
            file_->SetValue(dlg.GetPath());
            // SetValue replaced the text, so the preparation made in the constructor is repeated
            // for the new path.
            selectTextAhead(file_);
        }
    }

    // Reads the controls as they stand, hidden ones included, so both the file path and the radio
    // id are filled whatever the source is. A choice without a selection reports -1, which becomes
    // 0, the first entry.
    EventForm form() const {
        EventForm f;
        f.name = text(name_->GetValue());
        f.action = std::max(action_->GetSelection(), 0);
        f.sourceType = std::max(source_->GetSelection(), 0);
        f.filePath = text(file_->GetValue());
        const int r = radio_->GetSelection();
        f.radioId = r >= 0 && r < int(favorites_.size()) ? favorites_[size_t(r)].id : 0;
        f.dateText = text(date_->GetValue());
        f.timeText = text(time_->GetValue());
        f.repeatType = std::max(repeat_->GetSelection(), 0);
        f.duration = duration_->GetValue();
        f.stopAction = std::max(stop_->GetSelection(), 0);
        f.enabled = enabled_->GetValue();
        return f;
    }

    // Maps a failed check to the control to focus. Fields without an entry give null, which the
    // caller tests for.
    wxWindow* fieldWindow(FormField field) const {
        switch (field) {
            case FormField::Name: return name_;
            case FormField::Radio: return radio_;
            case FormField::File: return file_;
            case FormField::Date: return date_;
            case FormField::Time: return time_;
            default: return nullptr;
        }
    }

    // The form is checked first and saved second, and a failure of either returns before EndModal,
    // so the window stays open with what was typed.
    void onOk(wxCommandEvent&) {
        const EventForm f = form();
        if (FormCheck check = checkEventForm(f); !check) {
            wxMessageBox(tr(check.message), tr("Add Schedule"), wxOK | wxICON_WARNING, this);
            if (wxWindow* w = fieldWindow(check.field)) w->SetFocus();
            return;
        }
        // An `editId_` of 0 marks a new event; any other value names the event to update.
        if (!saveEventForm(appDatabase(), f, editId_)) {
            wxMessageBox(tr(editId_ ? N_("Failed to update scheduled event.") : N_("Failed to add scheduled event.")),
                         tr(editId_ ? N_("Edit Schedule") : N_("Add Schedule")), wxOK | wxICON_ERROR, this);
            return;
        }
        EndModal(wxID_OK);
    }

    int editId_;
    // Loaded once by the constructor and not refreshed, so the rows of `radio_` keep matching it
    // while the dialog is open.
    std::vector<RadioFavorite> favorites_;
    wxTextCtrl* name_;
    wxChoice* action_;
    wxChoice* source_;
    wxStaticText* fileLabel_;
    wxTextCtrl* file_;
    wxButton* browse_;
    wxStaticText* radioLabel_;
    wxChoice* radio_;
    wxTextCtrl* date_;
    wxTextCtrl* time_;
    wxChoice* repeat_;
    wxSpinCtrl* duration_;
    wxChoice* stop_;
    wxCheckBox* enabled_;
};

// ---- Scheduler list ---------------------------------------------------------

class SchedulerDialog : public wxDialog {
public:
    // Lays the window out, binds the keys and buttons, and fills the list last, so that the first
    // event is selected when the list takes the focus.
    explicit SchedulerDialog(wxWindow* parent)
        : wxDialog(parent, IdSchedulerDialog, tr("Scheduler"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr(kListLabel)), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        list_ = new wxListBox(this, IdSchedulerList, wxDefaultPosition, wxSize(420, 180), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* add = new wxButton(this, IdSchedulerAdd, tr("&Add..."));
        auto* edit = new wxButton(this, IdSchedulerEdit, tr("&Edit..."));
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        buttons->Add(add, 0, wxRIGHT, 7);
        buttons->Add(edit, 0);
        buttons->AddStretchSpacer();
        buttons->Add(close, 0);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(300, 200));
        CentreOnParent();
        makeListLabelReachable(list_);
        setAccessibleName(list_, accessibleNameFromLabel(kListLabel));
        exposeAsDialog(this);
        // Escape acts as the Close button when the focus is outside the list; on the list
        // `onListKey` ends the dialog itself.
        SetEscapeId(wxID_CANCEL);

        list_->Bind(wxEVT_CHAR_HOOK, &SchedulerDialog::onListKey, this);
        // Enter and a double-click alike (wxGTK reports Enter on a list
        // as a double-click, not to the char hook).
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { toggleSelected(); });
        add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addEvent(); });
        edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { editSelected(); });
        reload(0);
        list_->SetFocus();
    }

private:
    // Fills the list from the store and puts the caret on `select`
    // (clamped to the last item).
    void reload(int select) {
        // Replaces the vector, so references into it end here. Callers take what they still need,
        // such as an id, before calling.
        events_ = scheduler().listedEvents();
        list_->Clear();
        for (const ScheduledEvent& e : events_) list_->Append(wxString::FromUTF8(scheduledEventLabel(e)));
        // Removing the last of five events calls this with 4, and the caret lands on 3. A call
        // with -1, nothing selected, lands on 0. The empty case is left out because the upper
        // bound would be -1, below the lower one, which std::clamp does not allow.
        if (!events_.empty()) setListCaretItem(list_, std::clamp(select, 0, int(events_.size()) - 1));
    }
    // Returns -1 for no selection or a row outside `events_`, so a result of 0 or more can be used
    // as an index.
    int selected() const {
        int i = list_->GetSelection();
        return i >= 0 && i < int(events_.size()) ? i : -1;
    }
    int indexOf(int id) const {
        for (size_t i = 0; i < events_.size(); ++i)
            if (events_[i].id == id) return int(i);
        // An event no longer listed gives the first row, which `reload` accepts even for an empty
        // list.
        return 0;
    }

    // A key with any modifier is passed on untouched, so only plain Enter, Delete and Escape act
    // here. Other keys are skipped as well, so the list keeps its arrow navigation.
    void onListKey(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        if (e.GetModifiers() != wxMOD_NONE) {
            e.Skip();
        } else if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
            toggleSelected();
        } else if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE) {
            deleteSelected();
        } else if (code == WXK_ESCAPE) {
            EndModal(wxID_CANCEL);
        } else {
            e.Skip();
        }
    }

    void toggleSelected() {
        const int i = selected();
        if (i < 0) return;
        // Refers into `events_` and is valid only until the reload at the end; the new state is
        // held in its own variable.
        const ScheduledEvent& e = events_[size_t(i)];
        const bool on = !e.enabled;
        // If the store refuses the change, nothing is spoken and the list stays as it was, so the
        // user is not told of a state that was not saved.
        if (!appDatabase().setScheduledEventEnabled(e.id, on)) return;
        // The label changes under the caret, which the list does not
        // report: the new state is said instead.
        announce(translate(on ? N_("Enabled") : N_("Disabled")), true);
        reload(i);
    }

    void deleteSelected() {
        const int i = selected();
        if (i < 0) return;
        if (!appDatabase().deleteScheduledEvent(events_[size_t(i)].id)) return;
        announce(translate("Schedule removed"), true);
        // The same row number now holds the event that followed the removed one, or the new last
        // event if the removed one was at the end.
        reload(i);
    }

    void addEvent() {
        EventDialog dlg(this, nullptr);
        if (dlg.ShowModal() != wxID_OK) return;
        // Keeps the caret at its row number; with nothing selected the -1 becomes the first row.
        reload(selected());
        announce(translate("Schedule added"), true);
        focusList();
    }

    void editSelected() {
        const int i = selected();
        if (i < 0) {
            // Spoken because the Edit button can be pressed with an empty list, where silence
            // would leave the user guessing.
            announce(translate("No schedule selected"), true);
            return;
        }
        // Copied now, because the entry it comes from is replaced by the reload after the dialog.
        const int id = events_[size_t(i)].id;
        EventDialog dlg(this, &events_[size_t(i)]);
        if (dlg.ShowModal() != wxID_OK) return;
        // A new time may move it in the list: the caret goes with it.
        events_ = scheduler().listedEvents();
        // `indexOf` searches `events_`, so the fresh list has to be loaded before this call. The
        // reload then fills the box and puts the caret on the row found.
        reload(indexOf(id));
        announce(translate("Schedule updated"), true);
        focusList();
    }

    // Back on the list, where the new row is read, once the window has
    // the focus again (GTK gives it back to the button that was pressed).
    void focusList() {
        // Set at once and again through CallAfter, which runs after the current event is handled
        // and so after the focus has been handed back to the button.
        list_->SetFocus();
        CallAfter([this] { list_->SetFocus(); });
    }

    // The events behind the rows of `list_`, in the same order; `reload` keeps the two in step.
    std::vector<ScheduledEvent> events_;
    wxListBox* list_;
};

// Ticks the scheduler; it does what the clock says is due.
class SchedulerTimer : public wxTimer {
public:
    // Runs on the GUI thread from the event loop, so a slow poll would hold up the windows. Modal
    // dialogs run such a loop too, and the ticks go on while one is open.
    void Notify() override { scheduler().poll(); }
};
// Null while the scheduler is not running. Held here, not by a dialog, so the ticking does not
// depend on the Scheduler window.
std::unique_ptr<SchedulerTimer> theTimer;

}  // namespace

void showSchedulerDialog(wxWindow* parent) {
    // Said before the window opens, because an unavailable database means that changes made there
    // cannot be kept.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    SchedulerDialog dlg(parent);
    dlg.ShowModal();
}

void startSchedulerTimer() {
    // The scheduler is started before the timer exists, so the first poll finds it running.
    scheduler().start();
    theTimer = std::make_unique<SchedulerTimer>();
    // The interval is in milliseconds and repeats, so a due event is noticed about a second late
    // at most while the event loop is free.
    theTimer->Start(1000);
}

// Undoes the start in reverse order: with the timer stopped first, no poll can reach a scheduler
// that has ended. Without a timer the first step is skipped, so calling this before a start or
// twice does not touch a null pointer.
void stopSchedulerTimer() {
    if (theTimer) theTimer->Stop();
    theTimer.reset();
    scheduler().stop();
}
