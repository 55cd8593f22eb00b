/*
 * Reaches through wx windows, lists and menus to the GTK widgets beneath them, to set what a
 * screen reader is told and to move or read carets, selections and focus. Without GTK most of it
 * does nothing, and the list caret falls back to the selection. Most functions check for a missing
 * window or native widget first and then quietly do nothing. Caret reports form a pair:
 * onListCaretMoved connects a handler that stopListCaretReports later removes.
 */
#include "app/gtk_accessibility.h"

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#endif

// Name and description get the same text; call it again whenever the fields change, as nothing
// here follows them.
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

// The handle is the outer scrolled window, while the rows are in m_treeview. Making only the outer
// one unfocusable leaves the list itself to take the focus.
void makeListLabelReachable(wxListBox* list) {
#ifdef __WXGTK__
    if (list && list->GetHandle()) gtk_widget_set_can_focus(list->GetHandle(), FALSE);
#else
    (void)list;
#endif
}

int listCaretItem(wxListBox* list) {
    if (!list) return -1;
#ifdef __WXGTK__
    GtkTreePath* path = nullptr;
    // GTK returns a newly allocated path that must be freed here, or null when there is no cursor.
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(list->m_treeview), &path, nullptr);
    if (!path) return -1;
    int n = gtk_tree_path_get_depth(path) > 0 ? gtk_tree_path_get_indices(path)[0] : -1;
    gtk_tree_path_free(path);
    // The index is checked against the current count: with three items, 0 to 2 pass and 3 gives
    // -1.
    return n >= 0 && n < int(list->GetCount()) ? n : -1;
#else
    // Without a caret to ask for, the first selected item stands in for it.
    wxArrayInt selected;
    return list->GetSelections(selected) > 0 ? selected[0] : -1;
#endif
}

void setListCaretItem(wxListBox* list, int n) {
    if (!list || n < 0 || n >= int(list->GetCount())) return;
#ifdef __WXGTK__
    // In a multiple-selection tree view this also makes the row the only
    // selected one.
    GtkTreePath* path = gtk_tree_path_new_from_indices(n, -1);
    // This emits "cursor-changed", so callbacks set with onListCaretMoved run before this function
    // returns.
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(list->m_treeview), path, nullptr, FALSE);
    gtk_tree_path_free(path);
#else
    list->DeselectAll();
    list->SetSelection(n);
#endif
    list->EnsureVisible(n);
}

#ifdef __WXGTK__
namespace {

void caretMoved(GtkTreeView*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }
void dropCaretHandler(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace
#endif

// The callback is moved to the heap and belongs to the signal connection: dropCaretHandler deletes
// it when the handler is disconnected or the tree view is destroyed. A second call adds another
// handler and does not replace the first.
void onListCaretMoved(wxListBox* list, std::function<void()> moved) {
#ifdef __WXGTK__
    if (!list || !list->m_treeview || !moved) return;
    g_signal_connect_data(list->m_treeview, "cursor-changed", G_CALLBACK(caretMoved),
                          new std::function<void()>(std::move(moved)), dropCaretHandler, GConnectFlags(0));
#else
    (void)list;
    (void)moved;
#endif
}

bool handlingKeyPress() {
#ifdef __WXGTK__
    // GTK hands out a copy of the event, or null outside event handling. The type is read before
    // the copy is freed.
    GdkEvent* event = gtk_get_current_event();
    if (!event) return false;
    const bool key = event->type == GDK_KEY_PRESS;
    gdk_event_free(event);
    return key;
#else
    return false;
#endif
}

// Matches on the function caretMoved alone, so every callback added by onListCaretMoved goes at
// once, while wx's own handlers on the tree view stay connected.
void stopListCaretReports(wxListBox* list) {
#ifdef __WXGTK__
    if (list && list->m_treeview)
        g_signal_handlers_disconnect_matched(list->m_treeview, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(caretMoved), nullptr);
#else
    (void)list;
#endif
}

void letKeyboardFocus(wxWindow* control) {
#ifdef __WXGTK__
    if (control && control->GetHandle()) gtk_widget_set_can_focus(control->GetHandle(), TRUE);
#else
    (void)control;
#endif
}

void setAccessibleName(wxWindow* control, const std::string& name) {
#ifdef __WXGTK__
    if (!control || !control->GetHandle()) return;
    GtkWidget* widget = control->GetHandle();
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.c_str());
    // Multi-line text controls are a scrolled window around the text view
    // that actually takes the focus.
    if (GTK_IS_BIN(widget)) {
        // The outer widget and its child both get the name, so it is found whichever of them the
        // focus lands on.
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
            if (AtkObject* acc = gtk_widget_get_accessible(child)) atk_object_set_name(acc, name.c_str());
    }
#else
    (void)control;
    (void)name;
#endif
}

// The region from 0 to -1 is the whole text. A field whose widget is no entry, such as a
// multi-line text, is left alone.
void selectTextAhead(wxWindow* field) {
#ifdef __WXGTK__
    // A spin button is an entry too.
    if (field && field->GetHandle() && GTK_IS_ENTRY(field->GetHandle()))
        gtk_editable_select_region(GTK_EDITABLE(field->GetHandle()), 0, -1);
#else
    (void)field;
#endif
}

// The posted highlight may run after this object, and perhaps the menu and item, are gone. It
// therefore holds its own share of the flag and reads that before touching either pointer.
PopupHighlight::PopupHighlight(wxMenu* menu, wxMenuItem* item) : open_(std::make_shared<bool>(true)) {
    menu->Bind(wxEVT_MENU_OPEN, [menu, item, open = open_](wxMenuEvent& e) {
        e.Skip();
        // Opening a submenu can raise this event here too; only the popup itself gets the
        // highlight.
        if (e.GetMenu() != menu) return;
        wxTheApp->CallAfter([menu, item, open] {
            if (*open) selectPopupItem(menu, item);
        });
    });
}

// The handler stays bound to the menu, but from now on it finds the flag false and selects
// nothing.
PopupHighlight::~PopupHighlight() { *open_ = false; }

void selectPopupItem(wxMenu* menu, wxMenuItem* item) {
#ifdef __WXGTK__
    // Both native widgets must exist, the menu's and the item's.
    if (!menu || !item || !menu->m_menu || !item->GetMenuItem()) return;
    gtk_menu_shell_select_item(GTK_MENU_SHELL(menu->m_menu), item->GetMenuItem());
#else
    (void)menu;
    (void)item;
#endif
}

void closePopupMenu(wxMenu* menu) {
#ifdef __WXGTK__
    if (menu && menu->m_menu) gtk_menu_popdown(GTK_MENU(menu->m_menu));
#else
    (void)menu;
#endif
}

void setPopupMenuName(wxMenu* menu, const std::string& name) {
#ifdef __WXGTK__
    if (!menu || !menu->m_menu) return;
    if (AtkObject* acc = gtk_widget_get_accessible(menu->m_menu)) atk_object_set_name(acc, name.c_str());
#else
    (void)menu;
    (void)name;
#endif
}

bool menuBarActive(wxMenuBar* bar) {
#ifdef __WXGTK__
    // The bar's own widget is private to wx; a title item's parent is it.
    if (!bar || bar->GetMenuCount() == 0) return false;
    wxMenu* first = bar->GetMenu(0);
    GtkWidget* shell = first && first->m_owner ? gtk_widget_get_parent(first->m_owner) : nullptr;
    if (!shell || !GTK_IS_MENU_SHELL(shell)) return false;
    // Either sign is enough: a title is selected, or the bar holds the input grab.
    return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shell)) != nullptr || gtk_widget_has_grab(shell);
#else
    (void)bar;
    return false;
#endif
}

// An index outside the bar is ignored: with five menus, 0 to 4 are valid.
void openMenuBarMenu(wxMenuBar* bar, int index) {
#ifdef __WXGTK__
    if (!bar || index < 0 || size_t(index) >= bar->GetMenuCount()) return;
    wxMenu* menu = bar->GetMenu(size_t(index));
    // The title's mnemonic activation: the menu opens in keyboard mode
    // with its first item selected.
    if (menu && menu->m_owner) gtk_widget_mnemonic_activate(menu->m_owner, FALSE);
#else
    (void)bar;
    (void)index;
#endif
}

void setAccessibleDescription(wxWindow* control, const std::string& text) {
#ifdef __WXGTK__
    if (!control || !control->GetHandle()) return;
    GtkWidget* widget = control->GetHandle();
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_description(acc, text.c_str());
#else
    (void)control;
    (void)text;
#endif
}

// The type check keeps this to real GTK dialogs. The response is the one GTK gives when the user
// closes the window, so the waiting gtk_dialog_run returns.
void cancelNativeDialog(wxWindow* dialog) {
#ifdef __WXGTK__
    if (dialog && dialog->GetHandle() && GTK_IS_DIALOG(dialog->GetHandle()))
        gtk_dialog_response(GTK_DIALOG(dialog->GetHandle()), GTK_RESPONSE_DELETE_EVENT);
#else
    (void)dialog;
#endif
}

long long nativeX11Window(wxWindow* window) {
#if defined(__WXGTK__) && defined(GDK_WINDOWING_X11)
    if (!window || !window->GetHandle()) return 0;
    GtkWidget* widget = window->GetHandle();
    // A widget has no GDK window until it is realized, so this must come before asking for it.
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A build with X11 support can still run on another display, such as Wayland, where there is
    // no X11 id to return.
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return static_cast<long long>(gdk_x11_window_get_xid(gdk));
#else
    (void)window;
    return 0;
#endif
}
