// DetailedFeatureInfoDlg: names, type, flags, relations, counters and the attributes of each component kind.
#include "propgrid/detailed_info_dlg.h"

#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "propgrid/custom_editor.h"
#include "propgrid/number_text.h"
#include "propgrid/prop_data.h"

namespace {

wxString FeatureList(const zd::Component& component, zd::Component::FeatureFunction function) {
  std::vector<zd::Component> features;
  component.queryFeatures(features, function);
  if (features.empty()) return "NO OTHER FEATURE";
  wxString text = "[";
  for (std::size_t i = 0; i < features.size(); ++i) text += (i ? ", " : "") + FromObj(features[i].name());
  return text + "]";
}

}  // namespace

DetailedFeatureInfoDlg::DetailedFeatureInfoDlg(wxWindow* parent, zd::Component component)
    : OkAndCancelDlg(parent, wxID_ANY, "Detailed Feature Info", wxDefaultPosition, wxDefaultSize,
                     wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX, "OkAndCancelDlg") {
  const wxFont font(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
  m_valueStyle = wxTextAttr(wxColour(0, 0, 255), wxNullColour, font);
  wxFont bold = font;
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  m_labelStyle.SetFont(bold);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  // Owned by the panel from here on: a component that cannot be read ends the constructor with an
  // exception.
  auto* content = new wxBoxSizer(wxVERTICAL);
  panel->SetSizer(content, true);
  m_pInfoText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE, wxDefaultValidator, "text");
  WriteInfoLine("Component Name: ", FromObj(component.compGetStringParam(zd::sqObjName)));
  WriteInfoLine("Component Display Name: ", FromObj(component.compGetStringParam(zd::sqObjDisplayName)));
  WriteInfoLine("Component Description: ", FromObj(component.compGetStringParam(zd::sqObjDocString)));
  WriteInfoLine("Component Type: ", FromObj(component.typeAsString()));
  WriteInfoLine("Component Visibility: ", FromObj(component.visibilityAsString()));
  WriteInfoLine("Component Representation: ", FromObj(component.representationAsString()));
  WriteInfoLine("Component Flags: ", FromObj(component.flagsAsString(" | ")));
  WriteInfoLine("Component Default State: ", component.isDefault() ? "Yes" : "No");
  WriteInfoLine("Component Is Selected By: ", FeatureList(component, &OBJ_GetSelectingFeatures));
  WriteInfoLine("Component Selects: ", FeatureList(component, &OBJ_GetSelectedFeatures));
  WriteInfoLine("Component Handle(HOBJ): ", wxString::Format("0x%08x", unsigned(component.hObj())));
  WriteInfoLine("Component Changed Counter: ", wxString::Format("%d", int(component.changedCounter())));
  WriteInfoLine("Component Changed Counter(Attributes): ", wxString::Format("%d", int(component.changedCounterAttr())));
  const int type = component.type();
  if (type == zd::ctList) {
    WriteInfoLine("List Content Descriptor: ", FromObj(component.compGetStringParam(zd::sqListContentDescriptor)));
    WriteInfoLine("List Size: ", wxString::Format("%d", int(zd::ComponentList(component.hObj()).size())));
  } else if (type == zd::ctMeth) {
    WriteInfoLine("Method Parameter List: ", FromObj(component.compGetStringParam(zd::sqMethParamString)));
    WriteInfoLine("Method Signature: ", BuildMethodPrototype(component.hObj()));
  } else if (type & zd::ctProp) {
    WritePropertyLines(component);
  }
  content->Add(m_pInfoText, 6, wxEXPAND);
  m_pInfoText->ScrollLines(-65536);
  AddButtons(panel, content, false);
  FinalizeLayout(panel, content);
  SetSize(700, 700);
}

void DetailedFeatureInfoDlg::WritePropertyLines(const zd::Component& component) {
  const zd::Property property(component.hObj());
  const bool binary = component.type() == zd::ctPropString && (component.flags() & zd::cfContainsBinaryData);
  WriteInfoLine("Property String Format String: ", FromObj(component.compGetStringParam(zd::sqPropFormatString)));
  const unsigned count = property.valCount();
  WriteInfoLine("Property Value Count: ", wxString::Format("%d", int(count)));
  WriteInfoLine("Property Value Count(max): ", wxString::Format("%u", property.maxValCount()));
  for (unsigned i = 0; i < count; ++i) {
    const wxString label = wxString::Format("Property Value[%d]: ", int(i));
    if (binary) {
      WriteInfoLine(label, wxEmptyString);
      try {
        std::string hex = GroupText(BinaryToHexString(zd::PropertyS(component.hObj()).readBinary(int(i))), 64, 8);
        if (!hex.empty() && (hex.back() == ' ' || hex.back() == '\n')) hex.pop_back();
        WriteInfoLine(wxEmptyString, wxString::FromAscii(hex.c_str()));
      } catch (const zd::OrvantDuzudavException& e) {
        WriteErrorInfoLine(wxEmptyString, e);
      }
      WriteInfoLine(wxString::Format("Property Value Binary Buffer Size[%d]: ", int(i)),
                    wxString::Format("%u", zd::PropertyS(component.hObj()).binaryDataBufferSize(int(i))));
      continue;
    }
    try {
      const bool combinations = (component.flags() & zd::cfAllowValueCombinations) != 0;
      WriteInfoLine(label, FromObj(property.readS(int(i), combinations ? "\"%s\" " : "")));
    } catch (const zd::OrvantDuzudavException& e) {
      WriteErrorInfoLine(label, e);
    }
  }
  const std::pair<int, const char*> limits[] = {
      {-2, "Property Value(min): "}, {-1, "Property Value(max): "}, {-3, "Property Value(inc): "}};
  for (const auto& [index, label] : limits) {
    try {
      unsigned defined = 0;
      const int rc = OBJ_IsConstantDefined(component.hObj(), index, &defined);
      if (rc != 0) zd::ExceptionFactory::raiseException("Property::isConstDefinedInternal", __LINE__, rc, component.hObj());
      WriteInfoLine(label, defined ? FromObj(property.readS(index)) : wxString("NOT DEFINED"));
    } catch (const zd::OrvantDuzudavException& e) {
      WriteErrorInfoLine(label, e);
    }
  }
  if (binary)
    WriteInfoLine("Property Value Binary Buffer Size(max): ",
                  wxString::Format("%u", zd::PropertyS(component.hObj()).binaryDataBufferMaxSize()));
  if (property.dictSize() > 0) WriteDictionaryLines(component);
}

void DetailedFeatureInfoDlg::WriteDictionaryLines(const zd::Component& component) {
  // The format comes from the device: it only shapes the number, through our own checked formatting.
  const std::string format = component.compGetStringParam(zd::sqPropFormatString);
  const int type = component.type();
  try {
    auto line = [&](std::size_t j, const std::string& text, const std::string& value) {
      WriteInfoLine(wxString::Format("Property Translation Dictionary Entry[%u]: ", unsigned(j)),
                    FromObj(text) + "(" + FromObj(value) + ")");
    };
    if (type == zd::ctPropInt) {
      std::vector<std::pair<std::string, int>> dict;
      zd::PropertyI(component.hObj()).getTranslationDict(dict);
      for (std::size_t j = 0; j < dict.size(); ++j)
        line(j, dict[j].first, propgrid::FormatNumberText(propgrid::nvtInt32, dict[j].second, format));
    } else if (type == zd::ctPropInt64) {
      std::vector<std::pair<std::string, int64_t>> dict;
      zd::PropertyI64(component.hObj()).getTranslationDict(dict);
      for (std::size_t j = 0; j < dict.size(); ++j) line(j, dict[j].first, propgrid::FormatInt64Text(dict[j].second, format));
    } else if (type == zd::ctPropFloat) {
      std::vector<std::pair<std::string, double>> dict;
      zd::PropertyF(component.hObj()).getTranslationDict(dict);
      for (std::size_t j = 0; j < dict.size(); ++j)
        line(j, dict[j].first, propgrid::FormatNumberText(propgrid::nvtDouble, dict[j].second, format));
    }
  } catch (const zd::OrvantDuzudavException& e) {
    WriteErrorInfoLine("Property Translation Dictionary: ", e);
  }
}

void DetailedFeatureInfoDlg::Append(const wxString& text, const wxTextAttr& style) {
  const long from = m_pInfoText->GetLastPosition();
  m_pInfoText->AppendText(text);
  m_pInfoText->SetStyle(from, m_pInfoText->GetLastPosition(), style);
  m_pInfoText->ScrollLines(1);
  m_pInfoText->ShowPosition(m_pInfoText->GetLastPosition());
}

void DetailedFeatureInfoDlg::WriteInfoLine(const wxString& label, const wxString& value) {
  Append(label, m_labelStyle);
  if (!label.empty() && label.Last() != ' ') Append(" ", m_valueStyle);
  Append(value, m_valueStyle);
  Append("\n", wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
}

void DetailedFeatureInfoDlg::WriteErrorInfoLine(const wxString& label, const zd::OrvantDuzudavException& e) {
  WriteInfoLine(label, wxString::Format("There was a problem reading this value: %s(%d(%s))", FromObj(e.what()),
                                        e.getErrorCode(), FromObj(DMR_ErrorCodeToString(e.getErrorCode()))));
}
