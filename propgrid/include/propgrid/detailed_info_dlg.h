// DetailedFeatureInfoDlg: every attribute the object model keeps for one component, as read-only text.
#pragma once

#include <wx/textctrl.h>

#include "propgrid/value_dialogs.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

class DetailedFeatureInfoDlg : public OkAndCancelDlg {
 public:
  // Builds the whole text; wrapper exceptions of the unguarded reads leave the constructor.
  DetailedFeatureInfoDlg(wxWindow* parent, zoORVANT::duzudav::Component component);
  wxString GetInfoText() const { return m_pInfoText->GetValue(); }

 private:
  void WriteInfoLine(const wxString& label, const wxString& value);
  void WriteErrorInfoLine(const wxString& label, const zoORVANT::duzudav::OrvantDuzudavException& e);
  void Append(const wxString& text, const wxTextAttr& style);
  void WritePropertyLines(const zoORVANT::duzudav::Component& component);
  void WriteDictionaryLines(const zoORVANT::duzudav::Component& component);

  wxTextCtrl* m_pInfoText = nullptr;
  wxTextAttr m_valueStyle;
  wxTextAttr m_labelStyle;
};
