// PropGridFrameBase: the frame around a property grid manager; events, popup commands, method calls.
#pragma once

#include <functional>
#include <vector>

#include <wx/frame.h>
#include <wx/propgrid/manager.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

class PropData;
class MethodObject;

enum TPropGridIds : int {
  idPropGridManager = 6000,
  idPopUpPropExecute = 6001,
  idPopUpPropSetParameterDelimiter,
  idPopUpPropForceRefresh,
  idPopUpPropCopyToClipboard,
  idPopUpPropSetFromClipboard,
  idPopUpPropRestoreDefault,
  idPopUpPropReadFromFile,
  idPopUpPropWriteToFile,
  idPopUpPropAttachCallback,
  idPopUpPropDetachCallback,
  idPopUpPropPlotInFeatureVsTimePlot,
  idPopUpPropAppendValue,
  idPopUpPropDeleteLastValue,
  idPopUpPropSetMultiple_FixedValue = 6015,
  idPopUpPropSetMultiple_FromToRange,
  idPopUpPropDetailedInfo,
  idPopUpPropOpenWizard
};

// Abstract: a subclass creates the grid manager (id 6000) and its pages and provides UpdateGrid and the
// log outputs. Everything runs on the GUI thread; no exception leaves a handler (it becomes a message).
class PropGridFrameBase : public wxFrame {
 public:
  PropGridFrameBase(wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize);
  ~PropGridFrameBase() override;

  virtual void OnMethodExecutionFailed(const wxString&) {}
  virtual void ExecuteMethod(wxPGProperty* row, MethodObject* data);
  virtual bool CanAttachCallbacks() const { return false; }
  virtual bool CanPlotFeatures() const { return false; }
  virtual bool HasCallbackAttached(zoORVANT::duzudav::Component) const { return false; }
  virtual bool HasWizard(zoORVANT::duzudav::Component) const { return false; }
  virtual int GetDisplayOptions() const { return 0; }
  virtual void OnPopUpPropReadFromFile(wxCommandEvent&) {}
  virtual void OnPopUpPropWriteToFile(wxCommandEvent&) {}
  virtual void OnPopUpPropAttachCallback(wxCommandEvent&) {}
  virtual void OnPopUpPropDetachCallback(wxCommandEvent&) {}
  virtual void OnPopUpPropPlotInFeatureVsTimePlot(wxCommandEvent&) {}
  virtual void OnPopUpPropOpenWizard(wxCommandEvent&) {}
  virtual void AfterPropertyChanged(wxPropertyGridEvent&) {}
  virtual void UpdateGrid() = 0;
  virtual void AfterRightClick(wxPropertyGridEvent&) {}
  virtual void AfterSelection(wxPropertyGridEvent&) {}
  virtual void OnTimerImpl(wxTimerEvent& event);
  virtual bool LogPropertyChangeTimes() const { return false; }
  virtual bool ReportMethodErrorCodes() const { return true; }
  virtual bool SupportsWizards() const { return false; }
  virtual void WriteLogMessage(const wxString& text) = 0;
  virtual void WriteLogMessage(const wxString& text, const wxTextAttr& style) = 0;

  void SelectRow(PropData* data);
  void SelectCameraSettings();
  wxPropertyGridManager* GetGridManager() const { return m_pGridManager; }
  // The popup menu a right click on row would show; the caller owns it. Null when none.
  wxMenu* BuildPopupMenu(wxPGProperty* row);

  // Command handlers; also reachable by menu events of the ids above.
  void OnPopUpPropForceRefresh(wxCommandEvent& e);
  void OnPopUpPropCopyToClipboard(wxCommandEvent& e);
  void OnPopUpPropSetFromClipboard(wxCommandEvent& e);
  void OnPopUpPropRestoreDefault(wxCommandEvent& e);
  void OnPopUpPropDetailedInfo(wxCommandEvent& e);
  void OnPopUpPropAppendValue(wxCommandEvent& e);
  void OnPopUpPropDeleteLastValue(wxCommandEvent& e);
  void OnPopUpPropExecute(wxCommandEvent& e);
  void OnPopUpPropSetParameterDelimiter(wxCommandEvent& e);
  void OnPopUpPropSetMultiple_FixedValue(wxCommandEvent& e);
  void OnPopUpPropSetMultiple_FromToRange(wxCommandEvent& e);

 protected:
  wxTimer m_timer;
  wxPropertyGridManager* m_pGridManager = nullptr;
  wxStopWatch m_stopWatch;

 private:
  void OnTimer(wxTimerEvent& e);
  void OnPropertyChanged(wxPropertyGridEvent& e);
  void OnPropertyRightClick(wxPropertyGridEvent& e);
  void OnPropertySelected(wxPropertyGridEvent& e);
  void OnPropertyExpandedOrCollapsed(wxPropertyGridEvent& e);
  // Expands every ancestor row of row, outermost first.
  void ExpandParents(wxPGProperty* row);
  void OnButton(wxCommandEvent& e);
  void ReportMethodResult(const wxString& callInfo, const wxString& errorMessage, int resultCode,
                          const wxString& prototype);
  void SetMultiple(bool range);
  // Runs a handler body; a wrapper or other exception becomes a message instead of leaving the handler.
  void Guarded(const char* where, const std::function<void()>& body);
  PropData* SelectedData() const;
  wxTextAttr LogStyle() const;

  wxDECLARE_EVENT_TABLE();
};

// Values of a ramp from start to end over the element indices first .. last.
std::vector<int> RampValues(int first, int last, int start, int end);
