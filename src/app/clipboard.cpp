/*
 * Each function opens the shared clipboard, does one transfer and closes it again before
 * returning. An unsupported format or a failed read gives the same empty result as a clipboard
 * that cannot be opened.
 */
#include "app/clipboard.h"

#include <wx/clipbrd.h>

std::string clipboardText() {
    std::string text;
    if (!wxTheClipboard->Open()) return text;
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = data.GetText().ToStdString(wxConvUTF8);
    }
    wxTheClipboard->Close();
    return text;
}

std::vector<std::string> clipboardFiles() {
    std::vector<std::string> files;
    if (!wxTheClipboard->Open()) return files;
    if (wxTheClipboard->IsSupported(wxDF_FILENAME)) {
        wxFileDataObject data;
        if (wxTheClipboard->GetData(data))
            for (const wxString& f : data.GetFilenames()) files.push_back(f.ToStdString(wxConvUTF8));
    }
    wxTheClipboard->Close();
    return files;
}

bool copyTextToClipboard(const std::string& text) {
    // Empty text is tested first, so the clipboard is not opened on a path that skips Close().
    if (text.empty() || !wxTheClipboard->Open()) return false;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    bool copied = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    return copied;
}
