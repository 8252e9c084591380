// Row data of the property grid: one object per shown list, method, property or property value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/propgrid/props.h>
#include <wx/propgrid/advprops.h>
#include <wx/string.h>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

class PropTree;
class wxPropertyGridPage;
class wxPGChoices;

namespace zd = zoORVANT::duzudav;

// Display option bits.
enum TDisplayOption : int {
  doDebugInfo = 0x01,
  doHexIndex = 0x02,
  doShowInvisible = 0x04,
  doDisplayNames = 0x08,
  doSelectedFeatures = 0x10,
  doMethodNames = 0x20
};

// Row kinds of a property row.
enum TRowKind : int {
  rkNone = 0,
  rkNumber = 1,
  rkText = 2,
  rkEnum = 3,
  rkMultiChoice = 4,
  rkFileName = 5,
  rkDirectoryName = 6,
  rkBinary = 7,
  rkBoolean = 8
};

// Row colours by colour kind; one per process, bound to the GUI thread.
class PropGridColours {
 public:
  static PropGridColours& instance();
  wxColour colourFor(int kind) const;
  int visibilityThreshold = 0;
  bool colourByVisibility = false;

 private:
  PropGridColours();
  wxColour m_colours[6];
};

class PropData {
 public:
  explicit PropData(HOBJ hObj);
  virtual ~PropData() = default;
  PropData(const PropData&) = delete;
  PropData& operator=(const PropData&) = delete;

  virtual wxString GetPath() const;
  virtual void CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) = 0;
  virtual wxString GetLabel(int options) const;
  virtual void StoreExpandedState() {}
  virtual void OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) = 0;
  virtual void WriteToComponent(wxString& /*errorText*/) {}
  virtual bool IsWriteable();

  // Refreshes the row when its component's change counters moved (and its visibility and colours).
  void UpdateRow(PropTree* tree, int options, bool* changed);
  wxPGProperty* GetGridProperty() const { return m_pGridProperty; }
  const zd::Component& GetComponent() const { return m_component; }
  HOBJ GetHandle() const { return m_component.hObj(); }

  wxPGProperty* m_pGridProperty = nullptr;
  uint32_t m_lastChangedCounter = 0xFFFFFFFF;
  uint32_t m_lastChangedCounterAttr = 0xFFFFFFFF;
  // A change of the counters that a selected row skipped: refreshed at the next update that runs.
  bool m_changeNotShown = false;
  wxPropertyGridPage* m_pPage = nullptr;
  int m_rowKind = 0;
  zd::Component m_component;
  HOBJ m_rootList = 0;

 protected:
  void AddToGrid(wxPGProperty* property, wxPGProperty* parent);
  void UpdateLabelAndColour(int options, unsigned cc, unsigned ca);
  void SetLabelAndHelp(int options, wxString label);
  void UpdateModifiedState();
  void ApplyVisibility(bool hidden, bool visible);
  // Text colour of the row's first cell.
  wxColour GetRowTextColour() const;
  void SetTextColour(const wxColour& colour);
  void SetBackground(const wxColour& colour);
  void FreezeGrid(bool freeze);
};

class ListObject : public PropData {
 public:
  ListObject(HOBJ hList, const char* title);
  void CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) override;
  void StoreExpandedState() override;
  void OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) override;
  void UpdateListAppearance();

  bool m_expanded = false;
  wxString m_title;
};

class MethodObject : public PropData {
 public:
  explicit MethodObject(HOBJ hMethod);
  void CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) override;
  void OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) override;
  void WriteToComponent(wxString& errorText) override;
  wxString GetMethodLabel(int options) const;

  wxString m_paramText;
  wxString m_paramDelimiters = " ";
  wxString m_prototype;
};

class PropertyObject : public PropData {
 public:
  PropertyObject(HOBJ hProp, int valueIndex);
  wxString GetPath() const override;
  void CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) override;
  void OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) override;
  void WriteToComponent(wxString& errorText) override;
  bool IsWriteable() override;
  void FillChoices(wxPGChoices& choices);
  void WriteText(const std::string& text);
  void ClipToLimit(int limitIndex);
  wxString GetValueText() const;

  int m_valueIndex = 0;
  bool m_isElement = false;
  std::string m_zeroValueText;
};

class VectorPropertyObject : public PropData {
 public:
  explicit VectorPropertyObject(HOBJ hProp);
  ~VectorPropertyObject() override;
  void CreateGridProperty(PropTree* tree, wxPGProperty* parent, int options, bool* created) override;
  void StoreExpandedState() override;
  void OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) override;
  void SyncElementCount();
  PropertyObject* GetElement(std::size_t index);
  void DeleteElementRow(std::size_t index);
  void RemoveElement(std::size_t index);
  std::size_t ElementCount() const { return m_elements.size(); }

  bool m_expanded = false;
  std::vector<PropertyObject*> m_elements;
};

// A long-string row holding binary data as hex text; edited in BinaryDataDlg.
class wxBinaryDataProperty : public wxLongStringProperty {
 public:
  wxBinaryDataProperty(const wxString& label, const wxString& name, const wxString& value = wxEmptyString);
  wxValidator* DoGetValidator() const override;
  bool DisplayEditorDialog(wxPropertyGrid* pg, wxVariant& value) override;
};

wxValidator* GetHexValidator();

// Free helpers of the row model.
wxString BuildComponentPath(const zd::Component& component, HOBJ root);
wxString BuildMethodPrototype(HOBJ method);
int DetermineRowKind(const zd::Component& component, const wxString& label);
std::string BuildChoicesFromDictionary(const zd::Component& component, wxPGChoices& choices);
wxString FormatComponentValue(const zd::Component& component, int kind, int index);
void AppendComponentInfo(const zd::Component& component, wxString& text, unsigned cc, unsigned ca);
bool IsComponentVisible(const zd::Component& component);
// Writes one value from its text; throws the wrapper's exceptions (invalid addresses as EInvalidInputParameter).
void WriteComponentFromText(const std::string& text, const zd::Component& component, int index,
                            const std::string& zeroText);
// The 48-bit value of "12:34:56:78:9a:bc"; false when the text is no MAC address.
bool ParseMACAddress(const std::string& text, int64_t& value);
// The address in host order of a dotted IPv4 text; false when the text is no address.
bool ParseIPv4Address(const std::string& text, uint32_t& value);
// "(Error: text(code name))" pieces of the grid's messages.
wxString ErrorPieces(const zd::OrvantDuzudavException& e);

inline wxString FromObj(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
inline std::string ToObj(const wxString& s) { return std::string(s.utf8_str()); }
