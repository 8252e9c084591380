// Row data: construction, naming, method prototypes, row kinds, choices and grid-property creation.
#include "propgrid/prop_data.h"

#include <algorithm>

#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>

#include "propgrid/custom_editor.h"
#include "propgrid/prop_tree.h"

// ---- colours

PropGridColours& PropGridColours::instance() {
  static PropGridColours* colours = new PropGridColours();
  return *colours;
}

PropGridColours::PropGridColours() {
  m_colours[0] = wxColour(200, 255, 200);
  m_colours[1] = wxColour(255, 200, 200);
  m_colours[2] = wxColour(255, 180, 70);
  m_colours[3] = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
  m_colours[4] = wxColour(5, 165, 5);
  m_colours[5] = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
}

wxColour PropGridColours::colourFor(int kind) const { return kind >= 0 && kind <= 5 ? m_colours[kind] : m_colours[4]; }

// ---- naming

wxString BuildComponentPath(const zd::Component& component, HOBJ root) {
  wxString path = FromObj(component.name());
  zd::Component current = component;
  while (current.hObj() != root) {
    const zd::Component parent = current.parent();
    if (!parent.isValid()) break;
    path = FromObj(parent.name()) + "/" + path;
    current = parent;
  }
  return path;
}

wxString BuildMethodPrototype(HOBJ method) {
  wxString text;
  try {
    const zd::Method m(method);
    std::string name = m.name();
    const std::size_t at = name.find('@');
    if (at != std::string::npos) name.erase(at);
    const std::string signature = m.paramList();
    text = FromObj(zd::TypeCharToName(signature.empty() ? 'v' : signature[0])) + " " + FromObj(name);
    if (signature.size() <= 1) {
      text += "( void )";
    } else {
      for (std::size_t i = 1; i < signature.size(); ++i)
        text += (i == 1 ? "( " : ", ") + FromObj(zd::TypeCharToName(signature[i]));
      text += " )";
    }
  } catch (const zd::OrvantDuzudavException&) {
  }
  return text;
}

int DetermineRowKind(const zd::Component& component, const wxString& label) {
  const int type = component.type();
  const int representation = component.representation();
  switch (type) {
    case zd::ctPropPtr:
      return rkText;
    case zd::ctPropString: {
      const wxString lower = label.Lower();
      if (representation == 9 || lower.Contains("directory")) return rkDirectoryName;
      if (representation == 8 || lower.Contains("filename")) return rkFileName;
      return (component.flags() & zd::cfContainsBinaryData) ? rkBinary : rkText;
    }
    case zd::ctPropInt:
    case zd::ctPropFloat:
    case zd::ctPropInt64: {
      const int flags = component.flags();
      const bool hasDict = zd::Property(component.hObj()).dictSize() != 0;
      if (!(flags & zd::cfShouldBeDisplayedAsEnumeration) && !hasDict) {
        if (representation == 3) return rkBoolean;
        if (representation == 6 || representation == 7) return rkText;
        return rkNumber;
      }
      if (flags & zd::cfAllowValueCombinations) return rkMultiChoice;
      return representation == 3 ? rkBoolean : rkEnum;
    }
    default:
      return rkNone;
  }
}

std::string BuildChoicesFromDictionary(const zd::Component& component, wxPGChoices& choices) {
  std::string zeroText;
  const int type = component.type();
  const bool combinations = (component.flags() & zd::cfAllowValueCombinations) != 0;
  if (type == zd::ctPropInt) {
    std::vector<std::pair<std::string, int>> dict;
    zd::PropertyI(component.hObj()).getTranslationDict(dict);
    for (const auto& [text, value] : dict) {
      if (!combinations || value != 0)
        choices.Add(FromObj(text), value);
      else
        zeroText = text;
    }
  } else if (type == zd::ctPropInt64) {
    std::vector<std::pair<std::string, int64_t>> dict;
    zd::PropertyI64(component.hObj()).getTranslationDict(dict);
    for (const auto& [text, value] : dict) {
      if (!combinations || value != 0)
        choices.Add(FromObj(text), static_cast<int>(static_cast<uint32_t>(value & 0xffffffff)));
      else
        zeroText = text;
    }
  } else if (type == zd::ctPropFloat) {
    std::vector<std::pair<std::string, double>> dict;
    zd::PropertyF(component.hObj()).getTranslationDict(dict);
    int position = 0;
    for (const auto& entry : dict) choices.Add(FromObj(entry.first), position++);
  }
  return zeroText;
}

// ---- PropData

PropData::PropData(HOBJ hObj) : m_component(hObj) {}

wxString PropData::GetPath() const { return BuildComponentPath(m_component, m_rootList); }

wxString PropData::GetLabel(int options) const {
  if (options & doDisplayNames) {
    const std::string display = m_component.displayName();
    if (!display.empty()) return FromObj(display);
  }
  return FromObj(m_component.name());
}

bool PropData::IsWriteable() { return m_component.isWriteable(); }

void PropData::AddToGrid(wxPGProperty* property, wxPGProperty* parent) {
  m_pGridProperty = parent ? m_pPage->AppendIn(parent, property) : m_pPage->Append(property);
}

void PropData::FreezeGrid(bool freeze) {
  wxPropertyGrid* grid = m_pPage ? m_pPage->GetGrid() : nullptr;
  if (!grid) return;
  if (freeze)
    grid->Freeze();
  else if (grid->IsFrozen())
    grid->Thaw();
}

// ---- ListObject

ListObject::ListObject(HOBJ hList, const char* title) : PropData(hList), m_title(title ? FromObj(title) : wxString()) {}

void ListObject::CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) {
  if (m_pGridProperty) return;
  m_pPage = tree->GetPage();
  AddToGrid(new wxPropertyCategory(GetLabel(options), GetPath()), parent);
  m_rowKind = 0;
  m_pGridProperty->SetClientData(this);
  m_pGridProperty->ChangeFlag(wxPG_PROP_COLLAPSED, true);
  UpdateListAppearance();
  if (created) *created = true;
}

void ListObject::StoreExpandedState() {
  if (m_pGridProperty) m_expanded = m_pGridProperty->IsExpanded();
}

// ---- MethodObject

MethodObject::MethodObject(HOBJ hMethod) : PropData(hMethod), m_prototype(BuildMethodPrototype(hMethod)) {}

wxString MethodObject::GetMethodLabel(int options) const {
  return (options & doMethodNames) ? FromObj(m_component.name()) : m_prototype;
}

void MethodObject::CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) {
  if (m_pGridProperty) return;
  m_pPage = tree->GetPage();
  AddToGrid(new wxStringProperty(GetMethodLabel(options), GetPath(), wxEmptyString), parent);
  if (wxPGEditor_TextCtrlAndButton) m_pGridProperty->SetEditor(wxPGEditor_TextCtrlAndButton);
  m_pGridProperty->SetClientData(this);
  m_pGridProperty->ChangeFlag(wxPG_PROP_COLLAPSED, true);
  m_rowKind = 2;
  if (created) *created = true;
}

void MethodObject::WriteToComponent(wxString&) {
  if (m_pGridProperty) m_paramText = m_pGridProperty->GetValueAsString();
}

// ---- PropertyObject

PropertyObject::PropertyObject(HOBJ hProp, int valueIndex)
    : PropData(hProp), m_valueIndex(valueIndex < 0 ? 0 : valueIndex), m_isElement(valueIndex >= 0) {}

wxString PropertyObject::GetPath() const {
  wxString path = PropData::GetPath();
  if (m_isElement) path += wxString::Format("[%d]", m_valueIndex);
  return path;
}

void PropertyObject::FillChoices(wxPGChoices& choices) { m_zeroValueText = BuildChoicesFromDictionary(m_component, choices); }

void PropertyObject::CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) {
  if (m_pGridProperty) return;
  m_pPage = tree->GetPage();
  const wxString label = GetLabel(options);
  m_rowKind = DetermineRowKind(m_component, label);
  std::vector<zd::Component> selected;
  const bool selects = m_component.queryFeatures(selected, &OBJ_GetSelectedFeatures) > 0;
  const wxString name = GetPath();
  if (m_pPage->GetPropertyByName(name)) tree->RefreshAllRows();
  wxPGProperty* property = nullptr;
  switch (m_rowKind) {
    case rkNumber:
      property = new wxStringProperty(label, name, wxEmptyString);
      break;
    case rkEnum: {
      wxPGChoices choices;
      FillChoices(choices);
      property = new wxEnumProperty(label, name, choices, 0);
      break;
    }
    case rkMultiChoice: {
      wxPGChoices choices;
      FillChoices(choices);
      property = new wxMultiChoiceProperty(label, name, choices, wxArrayString());
      break;
    }
    case rkFileName:
      property = new wxFileProperty(label, name, wxEmptyString);
      break;
    case rkDirectoryName:
      property = new wxDirProperty(label, name, wxEmptyString);
      break;
    case rkBinary:
      property = new wxBinaryDataProperty(label, name, wxEmptyString);
      break;
    case rkBoolean:
      property = new wxBoolProperty(label, name, false);
      break;
    default:
      property = new wxLongStringProperty(label, name, wxEmptyString);
      break;
  }
  AddToGrid(property, parent);
  if (m_rowKind == rkNumber) m_pGridProperty->SetEditor(GetCustomSpinEditor()->registeredEditor);
  if (m_rowKind == rkFileName) m_pGridProperty->SetAttribute("ShowFullPath", 1);
  if (m_rowKind == rkBinary) m_pGridProperty->SetValidator(*GetHexValidator());
  if (m_rowKind == rkBoolean) m_pGridProperty->SetAttribute("UseCheckbox", 1);
  m_pGridProperty->SetClientData(this);
  m_pGridProperty->ChangeFlag(wxPG_PROP_COLLAPSED, true);
  if (created) *created = true;
  if ((tree->GetDisplayOptions() & doSelectedFeatures) && selects) {
    for (const zd::Component& feature : selected) {
      if (feature.isList()) continue;
      tree->CreateOrUpdateRow(feature.hObj(), m_pGridProperty, -1, nullptr, nullptr);
    }
  }
}

// ---- VectorPropertyObject

VectorPropertyObject::VectorPropertyObject(HOBJ hProp) : PropData(hProp) {}

VectorPropertyObject::~VectorPropertyObject() {
  FreezeGrid(true);
  for (std::size_t i = 0; i < m_elements.size(); ++i) DeleteElementRow(i);
  FreezeGrid(false);
}

void VectorPropertyObject::CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) {
  if (!m_pGridProperty) {
    m_pPage = tree->GetPage();
    AddToGrid(new wxPropertyCategory(GetLabel(options), GetPath()), parent);
    m_rowKind = 0;
    m_pGridProperty->SetClientData(this);
    m_pGridProperty->ChangeFlag(wxPG_PROP_COLLAPSED, true);
    m_pPage->EnableProperty(m_pGridProperty, false);
    if (created) *created = true;
  }
  const unsigned cc = m_component.changedCounter(), ca = m_component.changedCounterAttr();
  if (cc == m_lastChangedCounter && ca == m_lastChangedCounterAttr) return;
  const unsigned n = zd::Property(m_component.hObj()).valCount();
  const bool freeze = n != m_elements.size();
  if (freeze) FreezeGrid(true);
  for (unsigned i = 0; i < n; ++i) tree->CreateOrUpdateRow(m_component.hObj(), m_pGridProperty, int(i), nullptr, nullptr);
  if (freeze) FreezeGrid(false);
}

void VectorPropertyObject::StoreExpandedState() {
  if (m_pGridProperty) m_expanded = m_pGridProperty->IsExpanded();
}

void VectorPropertyObject::SyncElementCount() {
  const std::size_t n = zd::Property(m_component.hObj()).valCount();
  if (n < m_elements.size()) {
    FreezeGrid(true);
    for (std::size_t i = n; i < m_elements.size(); ++i) DeleteElementRow(i);
    m_elements.resize(n);
    FreezeGrid(false);
  } else if (n > m_elements.size()) {
    FreezeGrid(true);
    for (std::size_t i = m_elements.size(); i < n; ++i) m_elements.push_back(new PropertyObject(m_component.hObj(), int(i)));
    FreezeGrid(false);
  }
}

PropertyObject* VectorPropertyObject::GetElement(std::size_t index) {
  while (m_elements.size() <= index) m_elements.push_back(new PropertyObject(m_component.hObj(), int(m_elements.size())));
  if (!m_elements[index]) m_elements[index] = new PropertyObject(m_component.hObj(), int(index));
  return m_elements[index];
}

void VectorPropertyObject::DeleteElementRow(std::size_t index) {
  PropertyObject*& element = m_elements.at(index);
  if (!element) return;
  if (element->m_pGridProperty && m_pPage) {
    element->m_pGridProperty->SetClientData(nullptr);
    m_pPage->DeleteProperty(element->m_pGridProperty);
  }
  delete element;
  element = nullptr;
}

void VectorPropertyObject::RemoveElement(std::size_t index) {
  const zd::Property property(m_component.hObj());
  if (index >= property.valCount() || index >= m_elements.size() || m_elements.size() < 2) return;
  property.removeValue(int(index));
  DeleteElementRow(index);
  m_elements.erase(m_elements.begin() + std::ptrdiff_t(index));
}

// ---- binary rows

wxBinaryDataProperty::wxBinaryDataProperty(const wxString& label, const wxString& name, const wxString& value)
    : wxLongStringProperty(label, name, value) {}

wxValidator* wxBinaryDataProperty::DoGetValidator() const { return GetHexValidator(); }

bool wxBinaryDataProperty::DisplayEditorDialog(wxPropertyGrid* pg, wxVariant& value) {
  BinaryDataDlg dialog(pg, GetLabel(), value.GetString());
  if (propgrid::RunModal(dialog) != wxID_OK) return false;
  value = dialog.GetHexText();
  return true;
}

wxValidator* GetHexValidator() {
  static HEXStringValidator* validator = nullptr;
  if (!validator) {
    validator = new HEXStringValidator();
    wxPGGlobalVars->m_arrValidators.push_back(validator);
  }
  return validator;
}

wxString ErrorPieces(const zd::OrvantDuzudavException& e) {
  return wxString::Format("(Error: %s(%s))", FromObj(e.getErrorString()), FromObj(e.getErrorCodeAsString()));
}
