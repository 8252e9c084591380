// PropGridFrameBase: grid events, value changes, method execution and row selection.
#include "propgrid/prop_grid_frame.h"

#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "propgrid/prop_data.h"
#include "propgrid/value_dialogs.h"

wxBEGIN_EVENT_TABLE(PropGridFrameBase, wxFrame)
  EVT_TIMER(wxID_ANY, PropGridFrameBase::OnTimer)
  EVT_MENU(idPopUpPropForceRefresh, PropGridFrameBase::OnPopUpPropForceRefresh)
  EVT_MENU(idPopUpPropCopyToClipboard, PropGridFrameBase::OnPopUpPropCopyToClipboard)
  EVT_MENU(idPopUpPropSetFromClipboard, PropGridFrameBase::OnPopUpPropSetFromClipboard)
  EVT_MENU(idPopUpPropRestoreDefault, PropGridFrameBase::OnPopUpPropRestoreDefault)
  EVT_MENU(idPopUpPropReadFromFile, PropGridFrameBase::OnPopUpPropReadFromFile)
  EVT_MENU(idPopUpPropWriteToFile, PropGridFrameBase::OnPopUpPropWriteToFile)
  EVT_MENU(idPopUpPropOpenWizard, PropGridFrameBase::OnPopUpPropOpenWizard)
  EVT_MENU(idPopUpPropAttachCallback, PropGridFrameBase::OnPopUpPropAttachCallback)
  EVT_MENU(idPopUpPropDetachCallback, PropGridFrameBase::OnPopUpPropDetachCallback)
  EVT_MENU(idPopUpPropPlotInFeatureVsTimePlot, PropGridFrameBase::OnPopUpPropPlotInFeatureVsTimePlot)
  EVT_MENU(idPopUpPropAppendValue, PropGridFrameBase::OnPopUpPropAppendValue)
  EVT_MENU(idPopUpPropDeleteLastValue, PropGridFrameBase::OnPopUpPropDeleteLastValue)
  EVT_MENU(idPopUpPropSetMultiple_FixedValue, PropGridFrameBase::OnPopUpPropSetMultiple_FixedValue)
  EVT_MENU(idPopUpPropSetMultiple_FromToRange, PropGridFrameBase::OnPopUpPropSetMultiple_FromToRange)
  EVT_MENU(idPopUpPropSetParameterDelimiter, PropGridFrameBase::OnPopUpPropSetParameterDelimiter)
  EVT_MENU(idPopUpPropExecute, PropGridFrameBase::OnPopUpPropExecute)
  EVT_MENU(idPopUpPropDetailedInfo, PropGridFrameBase::OnPopUpPropDetailedInfo)
wxEND_EVENT_TABLE()

namespace {

const char kParameterHint[] =
    "\n\nWhen executing methods please make sure you have specified the correct amount of parameters with the "
    "appropriate types. The following parameter types are available:\n  'void': This function either doesn't "
    "expect parameters or does not return a value\n  'void*': An arbitrary pointer\n  'int': A 32-bit integer "
    "value\n  'int64': A 64-bit integer value\n  'float': A double precision floating type value\n  'char*': A "
    "C-type string\nTherefore a function 'int foobar(float, char*) will expect one floating point value and one "
    "C-type string(in this order) and will return an integer value. Before executing a method the desired "
    "parameters must be confirmed by pressing [ENTER] in the edit box.\n\n";

}  // namespace

void PropGridFrameBase::Guarded(const char* where, const std::function<void()>& body) {
  try {
    body();
  } catch (const zoORVANT::duzudav::OrvantDuzudavException& e) {
    propgrid::ShowMessage(wxString::Format("%s: %s(%s)", where, FromObj(e.getErrorString()),
                                           FromObj(e.getErrorCodeAsString())),
                          "Error", wxOK | wxICON_INFORMATION);
  } catch (const std::exception& e) {
    propgrid::ShowMessage(wxString::Format("%s: %s", where, FromObj(e.what())), "Error", wxOK | wxICON_INFORMATION);
  }
}

PropGridFrameBase::PropGridFrameBase(wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, id, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"), m_timer(this, 0) {
  Bind(wxEVT_PG_CHANGED, &PropGridFrameBase::OnPropertyChanged, this, idPropGridManager);
  Bind(wxEVT_PG_RIGHT_CLICK, &PropGridFrameBase::OnPropertyRightClick, this, idPropGridManager);
  Bind(wxEVT_PG_SELECTED, &PropGridFrameBase::OnPropertySelected, this, idPropGridManager);
  Bind(wxEVT_PG_ITEM_COLLAPSED, &PropGridFrameBase::OnPropertyExpandedOrCollapsed, this, idPropGridManager);
  Bind(wxEVT_PG_ITEM_EXPANDED, &PropGridFrameBase::OnPropertyExpandedOrCollapsed, this, idPropGridManager);
  Bind(wxEVT_BUTTON, &PropGridFrameBase::OnButton, this);
  m_stopWatch.Start();
}

PropGridFrameBase::~PropGridFrameBase() {
  if (m_timer.IsRunning()) m_timer.Stop();
}

wxTextAttr PropGridFrameBase::LogStyle() const { return wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)); }

PropData* PropGridFrameBase::SelectedData() const {
  wxPGProperty* row = m_pGridManager ? m_pGridManager->GetSelection() : nullptr;
  return row ? static_cast<PropData*>(row->GetClientData()) : nullptr;
}

void PropGridFrameBase::OnTimerImpl(wxTimerEvent& event) {
  if (event.GetId() == 0) UpdateGrid();
}

void PropGridFrameBase::OnTimer(wxTimerEvent& event) {
  try {
    OnTimerImpl(event);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException& e) {
    WriteLogMessage(wxString::Format("%s: An exception was generated while updating the state of the property grid: "
                                     "%s(%s)\n",
                                     "PropGridFrameBase::OnTimer", FromObj(e.getErrorString()),
                                     FromObj(e.getErrorCodeAsString())),
                    LogStyle());
  }
}

void PropGridFrameBase::OnPropertyChanged(wxPropertyGridEvent& event) {
  Guarded("PropGridFrameBase::OnPropertyChanged", [&] {
    wxPGProperty* row = event.GetProperty();
    auto* data = row ? static_cast<PropData*>(row->GetClientData()) : nullptr;
    if (data) {
      m_stopWatch.Start();
      wxString errorText;
      data->WriteToComponent(errorText);
      const long elapsed = m_stopWatch.Time();
      if (!errorText.empty()) propgrid::ShowMessage(errorText, "Error", wxOK | wxICON_INFORMATION);
      if (LogPropertyChangeTimes())
        WriteLogMessage(wxString::Format("Changing feature '%s' took %ld ms.\n", data->GetLabel(GetDisplayOptions()), elapsed),
                        LogStyle());
    }
  });
  AfterPropertyChanged(event);
}

void PropGridFrameBase::OnPropertySelected(wxPropertyGridEvent& event) {
  if (m_pGridManager) m_pGridManager->GetGrid()->SetFocus();
  AfterSelection(event);
}

void PropGridFrameBase::OnPropertyExpandedOrCollapsed(wxPropertyGridEvent& event) {
  if (m_pGridManager) m_pGridManager->GetGrid()->SetFocus();
  wxPGProperty* row = event.GetProperty();
  if (auto* data = row ? static_cast<PropData*>(row->GetClientData()) : nullptr) data->StoreExpandedState();
}

void PropGridFrameBase::OnPropertyRightClick(wxPropertyGridEvent& event) {
  wxPGProperty* row = event.GetProperty();
  if (!row) return;
  Guarded("PropGridFrameBase::OnPropertyRightClick", [&] {
    if (wxMenu* menu = BuildPopupMenu(row)) {
      // A hidden frame hosts its grid elsewhere: the menu opens over the grid.
      wxWindow* owner = IsShown() || !m_pGridManager ? static_cast<wxWindow*>(this) : m_pGridManager;
      owner->PopupMenu(menu);
      delete menu;
    }
  });
  AfterRightClick(event);
}

// The grid passes the button of a method row on as a button event of its own id (6000).
void PropGridFrameBase::OnButton(wxCommandEvent& event) {
  if (event.GetId() == idPropGridManager) {
    OnPopUpPropExecute(event);
    return;
  }
  auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
  for (wxWindow* w = window; w; w = w->GetParent()) {
    if (w == m_pGridManager) {
      OnPopUpPropExecute(event);
      return;
    }
  }
  event.Skip();
}

void PropGridFrameBase::ExecuteMethod(wxPGProperty* row, MethodObject* data) {
  int resultCode = 0;
  wxString errorMessage;
  const wxString params = row->GetValueAsString();
  long elapsed = 0;
  {
    wxBusyCursor busy;
    wxStopWatch watch;
    try {
      const zd::Method method(data->GetHandle());
      resultCode = method.call(ToObj(params), ToObj(data->m_paramDelimiters));
      elapsed = watch.Time();
    } catch (const zd::OrvantDuzudavException& e) {
      elapsed = watch.Time();
      resultCode = e.getErrorCode();
      errorMessage = wxString::Format(
          "Method Execution Failed!\n\nAn error occurred while executing function '%s'(actual driver feature name: "
          "'%s'):\n\n%s(numerical error representation: %d (%s)).",
          data->m_prototype, FromObj(data->m_component.name()), FromObj(e.getErrorString()), e.getErrorCode(),
          FromObj(e.getErrorCodeAsString()));
      if (e.getErrorCode() == -2032 || e.getErrorCode() == -2029) errorMessage += kParameterHint;
      errorMessage += "Error origin: " + FromObj(e.getErrorOrigin());
    }
    wxString callInfo = wxString::Format("Last call info: %s%s%s%s", data->m_prototype, params.empty() ? "" : "( ",
                                         params, params.empty() ? "" : " )");
    const std::string signature = data->m_component.compGetStringParam(zd::sqMethParamString);
    if (!signature.empty() && signature[0] == 'v')
      resultCode = 0;
    else
      callInfo += wxString::Format(" returned %s(%d)", FromObj(DMR_ErrorCodeToString(resultCode)), resultCode);
    callInfo += wxString::Format(", execution time: %ld ms", elapsed);
    ReportMethodResult(callInfo, errorMessage, resultCode, data->m_prototype);
  }
}

void PropGridFrameBase::ReportMethodResult(const wxString& callInfo, const wxString& errorMessage, int resultCode,
                                           const wxString& prototype) {
  WriteLogMessage(callInfo + "\n", LogStyle());
  if (!errorMessage.empty()) {
    propgrid::ShowMessage(errorMessage, "Method Execution Failed", wxOK | wxICON_INFORMATION);
  } else if (resultCode != 0 && ReportMethodErrorCodes()) {
    const wxString message = wxString::Format(
        "Method Execution Failed!\n\nAn error occurred while executing function '%s':\n\nError string: %s\nError "
        "code: %d(%s)).",
        prototype, errorMessage, resultCode, FromObj(DMR_ErrorCodeToString(resultCode)));
    OnMethodExecutionFailed(message);
    propgrid::ShowMessage(message, "Method Execution Failed", wxOK | wxICON_INFORMATION);
  }
}

void PropGridFrameBase::ExpandParents(wxPGProperty* row) {
  std::vector<wxPGProperty*> parents;
  for (wxPGProperty* p = row->GetParent(); p && !p->IsRoot(); p = p->GetParent()) parents.push_back(p);
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) m_pGridManager->Expand(*it);
}

void PropGridFrameBase::SelectRow(PropData* data) {
  if (!data || !m_pGridManager || !data->m_pGridProperty || !data->m_pPage || !m_pGridManager->GetCurrentPage()) return;
  if (data->m_pPage != m_pGridManager->GetCurrentPage()) {
    const int index = m_pGridManager->GetPageByState(data->m_pPage);
    if (index >= 0) m_pGridManager->SelectPage(index);
  }
  ExpandParents(data->m_pGridProperty);
  m_pGridManager->Expand(data->m_pGridProperty);
  m_pGridManager->GetGrid()->SelectProperty(data->m_pGridProperty, true);
}

void PropGridFrameBase::SelectCameraSettings() {
  if (!m_pGridManager || !m_pGridManager->GetGrid()) return;
  wxPGProperty* row = m_pGridManager->GetGrid()->GetPropertyByName(
      "Setting.Setting/Base.Setting/Base/Camera.Setting/Base/Camera/GenICam");
  if (!row) row = m_pGridManager->GetGrid()->GetPropertyByName("Setting.Setting/Base.Setting/Base/Camera");
  if (row) SelectRow(static_cast<PropData*>(row->GetClientData()));
}
