// The popup menu of a grid row and its commands.
#include <cmath>

#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/spinctrl.h>

#include "propgrid/detailed_info_dlg.h"
#include "propgrid/prop_data.h"
#include "propgrid/prop_grid_frame.h"
#include "propgrid/value_dialogs.h"

namespace {

constexpr long kInfoStyle = wxOK | wxICON_INFORMATION;

void ClearModified(wxPGProperty* row) {
  if (row) row->SetFlagRecursively(wxPG_PROP_MODIFIED, false);
}

}  // namespace

wxMenu* PropGridFrameBase::BuildPopupMenu(wxPGProperty* row) {
  auto* data = static_cast<PropData*>(row->GetClientData());
  if (!data) return nullptr;
  const zd::Component& component = data->m_component;
  const int type = component.type();
  const bool isProperty = (type & zd::ctProp) != 0, isList = type == zd::ctList;
  if (isProperty || isList) {
    auto* menu = new wxMenu(wxEmptyString);
    menu->Append(idPopUpPropForceRefresh, "&Force Refresh")->Enable(isProperty);
    menu->Append(idPopUpPropCopyToClipboard, "&Copy To Clipboard")->Enable(isProperty);
    menu->Append(idPopUpPropSetFromClipboard, "&Set From Clipboard")->Enable(isProperty);
    const bool writeable = component.isWriteable();
    menu->Append(idPopUpPropRestoreDefault, "&Restore Default")->Enable(writeable);
    menu->Append(idPopUpPropDetailedInfo, "Detailed Feature Information");
    menu->AppendSeparator();
    if (SupportsWizards()) {
      menu->Append(idPopUpPropOpenWizard, "Open Wizard")->Enable(HasWizard(component));
      menu->AppendSeparator();
    }
    const bool callbacks = CanAttachCallbacks();
    if (callbacks) {
      const bool attached = HasCallbackAttached(component);
      menu->Append(idPopUpPropAttachCallback, "Attach Callback")->Enable(!attached);
      menu->Append(idPopUpPropDetachCallback, "Detach Callback")->Enable(attached);
    }
    if (CanPlotFeatures() && (type == zd::ctPropInt || type == zd::ctPropFloat || type == zd::ctPropInt64)) {
      menu->Append(idPopUpPropPlotInFeatureVsTimePlot, "Plot In Feature vs. Time Plot")->Enable(isProperty);
      menu->AppendSeparator();
    } else if (callbacks) {
      menu->AppendSeparator();
    }
    const bool fileCapable = type == zd::ctPropString && (component.flags() & zd::cfContainsBinaryData);
    menu->Append(idPopUpPropReadFromFile, "Read File Into Property Value")->Enable(fileCapable);
    menu->Append(idPopUpPropWriteToFile, "Write Property Value To File")->Enable(fileCapable);
    bool canAppend = false, canDelete = false, canFixed = false, canRange = false;
    wxPGProperty* selected = m_pGridManager ? m_pGridManager->GetSelection() : row;
    auto* selectedData = selected ? static_cast<PropData*>(selected->GetClientData()) : nullptr;
    if (auto* vector = dynamic_cast<VectorPropertyObject*>(selectedData)) {
      const zd::Property property(vector->GetHandle());
      if (!(property.flags() & zd::cfFixedSize)) {
        const unsigned count = property.valCount(), maximum = property.maxValCount();
        canAppend = count < maximum && writeable;
        canDelete = count > 1 && writeable;
      }
      if (property.type() == zd::ctPropInt) {
        canFixed = writeable;
        canRange = writeable && property.dictSize() == 0;
      }
    }
    menu->Append(idPopUpPropAppendValue, "&Append Value")->Enable(canAppend);
    menu->Append(idPopUpPropDeleteLastValue, "&Delete Last Value")->Enable(canDelete);
    auto* sub = new wxMenu(wxEmptyString);
    sub->Append(idPopUpPropSetMultiple_FixedValue, "&To A Constant Value")->Enable(canFixed);
    sub->Append(idPopUpPropSetMultiple_FromToRange, "Via A User Defined &Value Range")->Enable(canRange);
    menu->AppendSubMenu(sub, "Set Multiple Elements");
    return menu;
  }
  if (type == zd::ctMeth) {
    auto* menu = new wxMenu(wxEmptyString);
    menu->Append(idPopUpPropExecute, "&Execute");
    menu->Append(idPopUpPropSetParameterDelimiter, "Set Parameter Delimiter");
    menu->Append(idPopUpPropDetailedInfo, "Detailed Feature Information");
    return menu;
  }
  return nullptr;
}

void PropGridFrameBase::OnPopUpPropForceRefresh(wxCommandEvent&) {
  PropData* data = SelectedData();
  if (!data) return;
  const zd::Component& c = data->m_component;
  try {
    const HOBJ h = c.hObj();
    const int type = c.type();
    const bool known = type == zd::ctPropInt || type == zd::ctPropFloat || type == zd::ctPropPtr ||
                       type == zd::ctPropString || type == zd::ctPropInt64;
    if (!known) {
      WriteLogMessage(wxString::Format("Unhandled data type in function %s detected. Component %s is of type %s.\n",
                                       "PropGridFrameBase::OnPopUpPropForceRefresh", data->GetLabel(GetDisplayOptions()),
                                       FromObj(c.typeAsString())));
    } else {
      const unsigned n = zd::Property(h).valCount();
      for (unsigned i = 0; i < n; ++i) {
        const int index = int(i);
        if (type == zd::ctPropInt) (void)zd::PropertyI(h).read(index);
        if (type == zd::ctPropFloat) (void)zd::PropertyF(h).read(index);
        if (type == zd::ctPropPtr) (void)zd::PropertyPtr(h).read(index);
        if (type == zd::ctPropString) (void)zd::PropertyS(h).read(index);
        if (type == zd::ctPropInt64) (void)zd::PropertyI64(h).read(index);
      }
    }
    if (c.isDefault()) ClearModified(data->m_pGridProperty);
  } catch (const zd::OrvantDuzudavException& e) {
    propgrid::ShowMessage(wxString::Format("Can't read value from feature %s(Error: %s(%s))!", FromObj(c.name()),
                                           FromObj(e.getErrorString()), FromObj(e.getErrorCodeAsString())),
                          "Refreshing Property Failed", kInfoStyle);
  }
}

void PropGridFrameBase::OnPopUpPropCopyToClipboard(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropCopyToClipboard", [&] {
    PropData* data = SelectedData();
    if (!data) return;
    const zd::Property property(data->GetHandle());
    if (!wxTheClipboard->Open()) return;
    try {
      const wxString text = FromObj(property.readSArray("", "\n", 0, 2147483647, 0));
      wxTheClipboard->SetData(new wxTextDataObject(text));
      wxTheClipboard->Flush();
    } catch (const zd::OrvantDuzudavException& e) {
      propgrid::ShowMessage(wxString::Format("Failed to copy data from feature '%s' into the clipboard(Error: %s(%s))",
                                             FromObj(property.name()), FromObj(e.getErrorString()),
                                             FromObj(e.getErrorCodeAsString())),
                            "Error", kInfoStyle);
    }
    wxTheClipboard->Close();
  });
}

void PropGridFrameBase::OnPopUpPropSetFromClipboard(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropSetFromClipboard", [&] {
    PropData* data = SelectedData();
    if (!data || !wxTheClipboard->Open()) return;
    wxTextDataObject text;
    if (!wxTheClipboard->GetData(text)) {
      propgrid::ShowMessage("Failed to get text data from clipboard", "Error", kInfoStyle);
    } else {
      const zd::Property property(data->GetHandle());
      wxArrayString pieces = wxSplit(text.GetText(), ' ', '\\');
      if (pieces.size() < 2) pieces = wxSplit(text.GetText(), '\n', '\\');
      std::vector<std::string> values;
      for (const wxString& piece : pieces) values.push_back(ToObj(piece));
      int start = 0;
      if (auto* p = dynamic_cast<PropertyObject*>(data)) start = p->m_isElement ? std::max(0, p->m_valueIndex) : 0;
      try {
        property.writeS(values, start);
      } catch (const zd::OrvantDuzudavException& e) {
        propgrid::ShowMessage(wxString::Format("Failed to copy data from the clipboard to feature '%s'(Error: %s(%s))",
                                               FromObj(property.name()), FromObj(e.getErrorString()),
                                               FromObj(e.getErrorCodeAsString())),
                              "Error", kInfoStyle);
      }
    }
    wxTheClipboard->Close();
  });
}

void PropGridFrameBase::OnPopUpPropRestoreDefault(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropRestoreDefault", [&] {
    PropData* data = SelectedData();
    if (!data) return;
    const zd::Component& c = data->m_component;
    if (c.type() == zd::ctList &&
        propgrid::ShowMessage(wxString::Format("All properties in the list '%s' will be set to default.\n",
                                               data->GetLabel(GetDisplayOptions())),
                              "Warning", wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION) != wxID_YES)
      return;
    if (!c.isDefault()) {
      try {
        c.restoreDefault();
      } catch (const zd::OrvantDuzudavException& e) {
        propgrid::ShowMessage(wxString::Format("Failed to restore the default for feature '%s'(Error: %s(%s))",
                                               FromObj(c.name()), FromObj(e.getErrorString()),
                                               FromObj(e.getErrorCodeAsString())),
                              "Error", kInfoStyle);
      }
    } else {
      WriteLogMessage(wxString::Format("Element '%s' is already set to the default value.\n",
                                       data->GetLabel(GetDisplayOptions())),
                      LogStyle());
    }
    ClearModified(data->m_pGridProperty);
  });
}

void PropGridFrameBase::OnPopUpPropDetailedInfo(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropDetailedInfo", [&] {
    PropData* data = SelectedData();
    if (!data) return;
    DetailedFeatureInfoDlg dialog(this, data->m_component);
    propgrid::RunModal(dialog);
  });
}

void PropGridFrameBase::OnPopUpPropAppendValue(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropAppendValue", [&] {
    auto* vector = dynamic_cast<VectorPropertyObject*>(SelectedData());
    if (!vector) return;
    const zd::Property property(vector->GetHandle());
    property.resizeValArray(property.valCount() + 1);
  });
}

void PropGridFrameBase::OnPopUpPropDeleteLastValue(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropDeleteLastValue", [&] {
    auto* vector = dynamic_cast<VectorPropertyObject*>(SelectedData());
    if (!vector) return;
    const unsigned count = zd::Property(vector->GetHandle()).valCount();
    if (count > 0) vector->RemoveElement(count - 1);
  });
}

void PropGridFrameBase::OnPopUpPropExecute(wxCommandEvent&) {
  Guarded("PropGridFrameBase::OnPopUpPropExecute", [&] {
    wxPGProperty* row = m_pGridManager ? m_pGridManager->GetSelection() : nullptr;
    auto* method = dynamic_cast<MethodObject*>(row ? static_cast<PropData*>(row->GetClientData()) : nullptr);
    if (!method) return;
    if (method->m_component.isMethod())
      ExecuteMethod(row, method);
    else
      WriteLogMessage("Invalid method object.\n", LogStyle());
  });
}

void PropGridFrameBase::OnPopUpPropSetParameterDelimiter(wxCommandEvent&) {
  auto* method = dynamic_cast<MethodObject*>(SelectedData());
  if (!method) return;
  const wxString delimiters = propgrid::GetTextFromUser(
      "Enter the new parameter delimiter for this method. The default value is\na single whitespace. The new value "
      "will stay active until the end of this session.",
      "Set New Parameter Delimiter", method->m_paramDelimiters, this);
  if (!delimiters.empty()) method->m_paramDelimiters = delimiters;
}

void PropGridFrameBase::OnPopUpPropSetMultiple_FixedValue(wxCommandEvent&) { SetMultiple(false); }
void PropGridFrameBase::OnPopUpPropSetMultiple_FromToRange(wxCommandEvent&) { SetMultiple(true); }

// The ramp of "Via A User Defined Value Range": fractions above one half round up, others truncate.
std::vector<int> RampValues(int first, int last, int start, int end) {
  const int n = last - first + 1;
  std::vector<int> values;
  if (n <= 0) return values;
  if (n == 1) return {start};
  const double step = double(end - start) / double(last - first);
  for (int i = 0; i < n; ++i) {
    const double p = i * step;
    const double t = std::trunc(p);
    values.push_back(start + int(t) + (p - t > 0.5 ? 1 : 0));
  }
  return values;
}

void PropGridFrameBase::SetMultiple(bool range) {
  const char* name = range ? "PropGridFrameBase::OnPopUpPropSetMultiple_FromToRange"
                           : "PropGridFrameBase::OnPopUpPropSetMultiple_FixedValue";
  const int lines[4] = {range ? 782 : 685, range ? 777 : 680, range ? 771 : 674, range ? 756 : 660};
  wxPGProperty* row = m_pGridManager ? m_pGridManager->GetSelection() : nullptr;
  if (!row) return WriteLogMessage(wxString::Format("%s(%d): No item selected!\n", name, lines[0]));
  auto* data = static_cast<PropData*>(row->GetClientData());
  if (!data) return WriteLogMessage(wxString::Format("%s(%d): Invalid client data detected!\n", name, lines[1]));
  std::vector<ValueData*> records;
  try {
    auto* vector = dynamic_cast<VectorPropertyObject*>(data);
    if (!vector || vector->m_component.type() != zd::ctPropInt)
      return WriteLogMessage(wxString::Format("%s(%d): Element '%s' doesn't seem to be a vector property!\n", name,
                                              lines[2], data->GetLabel(GetDisplayOptions())));
    const zd::PropertyI property(vector->GetHandle());
    const int count = int(property.valCount());
    const int minimum = property.hasMinValue() ? property.getMinValue() : -2147483647 - 1;
    const int maximum = property.hasMaxValue() ? property.getMaxValue() : 2147483647;
    const int step = property.hasStepWidth() ? property.getStepWidth() : 1;
    records.push_back(new ValueRangeData("First value to set", 0, count - 1, 1, 0));
    records.push_back(new ValueRangeData("Last value to set", 0, count - 1, 1, count - 1));
    std::vector<std::pair<std::string, int>> dict;
    if (!range) {
      if (property.hasDict()) {
        property.getTranslationDict(dict);
        wxArrayString choices;
        for (const auto& entry : dict) choices.Add(FromObj(entry.first));
        records.push_back(new ValueChoiceData("Value", choices));
      } else {
        records.push_back(new ValueRangeData("Value", minimum, maximum, step, minimum));
      }
    } else {
      records.push_back(new ValueRangeData("Start value", minimum, maximum, step, minimum));
      records.push_back(new ValueRangeData("End value", minimum, maximum, step, maximum));
    }
    ValuesFromUserDlg dialog(this, "Select the value and range to apply", records);
    const bool ok = propgrid::RunModal(dialog) == wxID_OK;
    if (ok) {
      const auto& controls = dialog.GetUserInputControls();
      auto spin = [&](std::size_t i) { return static_cast<wxSpinCtrl*>(controls[i])->GetValue(); };
      const int first = spin(0), last = spin(1);
      if (last < first) {
        WriteLogMessage(wxString::Format("%s(%d): Invalid input data!\n", name, lines[3]));
      } else {
        const int n = last - first + 1;
        try {
          if (!range && !dict.empty()) {
            const std::string text = ToObj(static_cast<wxComboBox*>(controls[2])->GetValue());
            property.writeS(std::vector<std::string>(std::size_t(n), text), first);
          } else if (!range) {
            property.write(std::vector<int>(std::size_t(n), spin(2)), true, first);
          } else {
            property.write(RampValues(first, last, spin(2), spin(3)), true, first);
          }
        } catch (const zd::OrvantDuzudavException& e) {
          propgrid::ShowMessage(wxString::Format("Couldn't set value range(Error: %s(%s))", FromObj(e.getErrorString()),
                                                 FromObj(e.getErrorCodeAsString())),
                                "Error", kInfoStyle);
        }
      }
    }
  } catch (const zd::OrvantDuzudavException& e) {
    propgrid::ShowMessage(wxString::Format("Internal problem(Error: %s(%s))", FromObj(e.getErrorString()),
                                           FromObj(e.getErrorCodeAsString())),
                          "Error", kInfoStyle);
  }
  for (ValueData* record : records) delete record;
}
