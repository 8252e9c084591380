/*
 * Builds the modal About dialog from an AboutInfo: a head of centred text and link rows, a
 * notebook with the usage hints and optional two-column tables, and an OK button, stacked in one
 * vertical sizer. HeadRow assembles a row of the head and ListPage a table. The controls are
 * children of the dialog or its notebook, and the dialog lives on the stack of ShowAboutDialog, so
 * they go away together when it returns. The head is measured only after its rows are in, and the
 * sizes are set before the modal loop starts.
 */
#include "tools_common/about_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace zotools {
namespace {

constexpr const char* kSupportAddress = "https://www.corvel.example/support";
constexpr const char* kMakerAddress = "https://www.corvel.example";
constexpr const char* kToolkitAddress = "https://www.wxwidgets.org";
constexpr int kLastYear = 2024;

// One row of the head: items side by side, without borders.
class HeadRow {
 public:
  // The new sizer has no owner until AddTo hands it to a column, so a chain must end with one
  // AddTo; without it the sizer leaks and its controls are never laid out.
  explicit HeadRow(wxWindow* parent) : m_parent(parent), m_sizer(new wxBoxSizer(wxHORIZONTAL)) {}
  HeadRow& Text(const wxString& text) {
    m_sizer->Add(new wxStaticText(m_parent, wxID_ANY, text));
    return *this;
  }
  HeadRow& Link(const wxString& label, const wxString& url) {
    m_sizer->Add(new wxHyperlinkCtrl(m_parent, wxID_ANY, label, url));
    return *this;
  }
  void AddTo(wxSizer* column) { column->Add(m_sizer, 0, wxALIGN_CENTER | wxALL, 5); }

 private:
  wxWindow* m_parent;
  wxBoxSizer* m_sizer;
};

// The list must be a child of the notebook, because AddPage accepts only its own children as
// pages.
wxWindow* ListPage(wxNotebook* book, const wxString& first, const wxString& second,
                   const std::vector<std::pair<wxString, wxString>>& rows) {
  auto* list = new wxListCtrl(book, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE, wxDefaultValidator, "listCtrl");
  list->InsertColumn(0, first, wxLIST_FORMAT_LEFT);
  list->InsertColumn(1, second, wxLIST_FORMAT_LEFT);
  long index = 0;
  for (const auto& [a, b] : rows) {
    // InsertItem returns the index the row really got, and the second column's text is set through
    // that index.
    const long row = list->InsertItem(index++, a);
    list->SetItem(row, 1, b);
  }
  // wxLIST_AUTOSIZE measures the items present at the time of the call, so the widths are set
  // after the rows are in.
  list->SetColumnWidth(0, wxLIST_AUTOSIZE);
  list->SetColumnWidth(1, wxLIST_AUTOSIZE);
  return list;
}

}  // namespace

void ShowAboutDialog(const AboutInfo& info) {
  wxDialog dialog(info.parent, wxID_ANY, wxString::Format("About %s", info.name), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER, "dialog");
  dialog.SetIcon(info.icon);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* head = new wxBoxSizer(wxVERTICAL);
  // The head is a sizer of its own so that its width can be measured apart from the notebook and
  // the button.
  column->Add(head, 0, wxEXPAND);

  HeadRow(&dialog).Text(info.description).AddTo(head);
  HeadRow(&dialog)
      .Text(wxString::Format("Copyright (C) %u - %d by %s", info.firstYear, kLastYear, kMakerCompany))
      .AddTo(head);
  HeadRow(&dialog).Text(wxString::Format("Version %s", kToolVersion)).AddTo(head);
  HeadRow(&dialog).Text("Support contact: ").Link(kSupportAddress, kSupportAddress).AddTo(head);
  // These numbers are macros from the wxWidgets headers, so they tell the version the tool was
  // compiled against, not the one loaded at run time.
  HeadRow(&dialog)
      .Text("This tool has been written using ")
      .Link("wxWidgets", kToolkitAddress)
      .Text(wxString::Format(" %d.%d.%d.%d.", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER, wxSUBRELEASE_NUMBER))
      .AddTo(head);
  if (info.iconCredit)
    HeadRow(&dialog)
        .Text("This tool uses modified icons downloaded from here ")
        .Link("Icon Archive", "https://icons.example/archive")
        .Text(" and here ")
        .Link("Icon Set", "https://icons.example/set")
        .Text(". The ")
        .Link("Material Design", "https://icons.example/material")
        .Text(" icons are published under ")
        .Link("Apache 2.0 license.", "https://www.apache.org/licenses/LICENSE-2.0")
        .AddTo(head);
  if (info.xmlWrapperCredit)
    HeadRow(&dialog).Text("The expat wrapper class used internally has been written by Ostrand Software").AddTo(head);
  if (info.videoCredit)
    HeadRow(&dialog)
        .Text("The video recording functionality of this application was implemented using libraries from the ")
        .Link("FFmpeg", "https://ffmpeg.org")
        .Text(" project under the LGPLv2.1. These must be installed separately")
        .AddTo(head);
  HeadRow(&dialog)
      .Text("The complete source code belonging to this application can be obtained by contacting ")
      .Link(kMakerCompany, kMakerAddress)
      .AddTo(head);

  column->AddSpacer(10);
  auto* book = new wxNotebook(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
  // The only item with a nonzero proportion: the notebook takes all the extra height when the
  // dialog grows.
  column->Add(book, 5, wxEXPAND);
  column->AddSpacer(10);

  auto* hints = new wxTextCtrl(book, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxBORDER_NONE | wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH, wxDefaultValidator, "text");
  book->AddPage(hints, "Usage Hints", true);
  for (const auto& [text, style] : info.usageHints) {
    // The end position before the append is where the new piece starts, so its style covers that
    // piece alone: a first hint of 10 characters is styled from 0 to 10, and the next starts at
    // 10.
    const long start = hints->GetLastPosition();
    hints->AppendText(text);
    hints->SetStyle(start, hints->GetLastPosition(), style);
    hints->ScrollLines(1);
    hints->ShowPosition(hints->GetLastPosition());
  }
  // The loop leaves the view at the last hint; this brings the reader back to the top.
  hints->ShowPosition(0);
  if (!info.shortcuts.empty())
    book->AddPage(ListPage(book, "Shortcut", "Command", info.shortcuts), "Keyboard Shortcuts", false);
  if (!info.commandLineOptions.empty())
    book->AddPage(ListPage(book, "Command", "Description", info.commandLineOptions), "Available Command Line Options",
                  false);

  // With the stock identifier wxID_OK the button ends the modal loop without a handler of its own.
  auto* ok = new wxButton(&dialog, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
  ok->SetDefault();
  column->Add(ok, 0, wxALIGN_RIGHT | wxALL, 15);
  dialog.SetSizer(column);
  // Wide enough for the widest row of the head (the icon credit is wider than 800 pixels), so that
  // no text is cut off.
  const int headWidth = head->CalcMin().GetWidth() + 20;
  // The head's width includes 20 pixels of slack. A head of 600 gives 620, so the minimum is 720
  // and the first size 800; a head of 900 gives 920 for both.
  dialog.SetMinSize(wxSize(std::max(720, headWidth), 500));
  dialog.SetSize(wxSize(std::max(800, headWidth), 500));
  dialog.ShowModal();
}

}  // namespace zotools
