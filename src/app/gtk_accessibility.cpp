#include "app/gtk_accessibility.h"

#include <wx/listbox.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

void exposeStatusBar(wxWindow* statusBar, const std::string& text) {
#ifdef __WXGTK__
    if (!statusBar) return;
    GtkWidget* widget = statusBar->GetHandle();
    if (!widget) return;
    AtkObject* acc = gtk_widget_get_accessible(widget);
    if (!acc) return;
    atk_object_set_role(acc, ATK_ROLE_STATUSBAR);
    atk_object_set_name(acc, text.c_str());
    atk_object_set_description(acc, text.c_str());
#else
    (void)statusBar;
    (void)text;
#endif
}

void exposeAsDialog(wxWindow* dialog) {
#ifdef __WXGTK__
    if (!dialog || !dialog->GetHandle()) return;
    if (AtkObject* acc = gtk_widget_get_accessible(dialog->GetHandle())) atk_object_set_role(acc, ATK_ROLE_DIALOG);
#else
    (void)dialog;
#endif
}

void makeListLabelReachable(wxListBox* list) {
#ifdef __WXGTK__
    if (list && list->GetHandle()) gtk_widget_set_can_focus(list->GetHandle(), FALSE);
#else
    (void)list;
#endif
}
