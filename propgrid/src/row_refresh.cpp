// Row refresh: labels, values, choices, enabled state, visibility, colours and the modified mark.
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>

#include "propgrid/prop_data.h"
#include "propgrid/prop_tree.h"
#include "propgrid/value_dialogs.h"

namespace {

// Two features A and B give "[A, B]", and an empty vector gives "[]".
wxString FeatureNames(const std::vector<zd::Component>& features) {
  wxString text = "[";
  for (std::size_t i = 0; i < features.size(); ++i) text += (i ? ", " : "") + FromObj(features[i].name());
  return text + "]";
}

}  // namespace

bool IsComponentVisible(const zd::Component& component) {
  if (component.flags() & zd::cfInvisible) return false;
  const PropGridColours& colours = PropGridColours::instance();
  // A higher number means less visible: with a threshold of 2, visibility 2 is shown and 3 is not.
  // The threshold counts only while colourByVisibility is on.
  return !(colours.colourByVisibility && component.visibility() > colours.visibilityThreshold);
}

// Special representations are tried first, and whatever matches none of them falls through to the
// component's own string form. The reads may throw, which the callers in the row classes catch.
wxString FormatComponentValue(const zd::Component& component, int kind, int index) {
  const int type = component.type();
  const int representation = component.representation();
  if (representation == 3 && type == zd::ctPropInt) return zd::PropertyI(component.hObj()).read(index) ? "True" : "False";
  if (representation == 6 && (type == zd::ctPropInt || type == zd::ctPropInt64)) {
    // A 64-bit value is cut to its low 32 bits. The highest byte is printed first, so 0x01020304
    // gives 1, 2, 3 and 4 joined by dots.
    const uint32_t v = type == zd::ctPropInt ? static_cast<uint32_t>(zd::PropertyI(component.hObj()).read(index))
                                             : static_cast<uint32_t>(zd::PropertyI64(component.hObj()).read(index));
    return wxString::Format("%u.%u.%u.%u", (v >> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
  }
  if (representation == 7 && type == zd::ctPropInt64) {
    const uint64_t v = static_cast<uint64_t>(zd::PropertyI64(component.hObj()).read(index));
    // Prints the low 48 bits, highest byte first, and drops the upper 16: 0x010203040506 gives
    // "01:02:03:04:05:06".
    return wxString::Format("%02x:%02x:%02x:%02x:%02x:%02x", unsigned(v >> 40) & 0xff, unsigned(v >> 32) & 0xff,
                            unsigned(v >> 24) & 0xff, unsigned(v >> 16) & 0xff, unsigned(v >> 8) & 0xff,
                            unsigned(v) & 0xff);
  }
  if (type == zd::ctPropString && (component.flags() & zd::cfContainsBinaryData))
    return wxString::FromAscii(BinaryToHexString(zd::PropertyS(component.hObj()).readBinary(index)).c_str());
  // For multi-choice rows the format puts quotes around the text, so that an entry containing a
  // blank stays one entry.
  return FromObj(zd::Property(component.hObj()).readS(index, kind == rkMultiChoice ? "\"%s\" " : ""));
}

void AppendComponentInfo(const zd::Component& component, wxString& text, unsigned cc, unsigned ca) {
  std::vector<zd::Component> selecting, selected;
  component.queryFeatures(selecting, &OBJ_GetSelectingFeatures);
  component.queryFeatures(selected, &OBJ_GetSelectedFeatures);
  wxString info;
  // Both brackets are written as soon as one of them has content, so their position tells them
  // apart: "[A][]" means selected by A and selecting nothing.
  if (!selecting.empty() || !selected.empty()) info += FeatureNames(selecting) + FeatureNames(selected);
  const std::string visibility = component.visibilityAsString();
  info += "[" + FromObj(visibility.substr(0, 1)) + "]";
  text += info;
  text += wxString::Format(", hObj: 0x%08x, cc(%d/%d), type: %s, flags: %s", unsigned(component.hObj()), int(cc), int(ca),
                           FromObj(component.typeAsString()), FromObj(component.flagsAsString(" | ")));
  if (component.type() & zd::ctProp) {
    const zd::Property property(component.hObj());
    // Negative indices address the constants of a property through the same readS call that reads
    // its values.
    const std::pair<int, const char*> limits[] = {{-2, ", min: %s"}, {-1, ", max: %s"}, {-3, ", inc: %s"}};
    for (const auto& [index, label] : limits) {
      unsigned defined = 0;
      // The call must succeed and also report the constant as defined; otherwise the limit is left
      // out of the text.
      if (OBJ_IsConstantDefined(component.hObj(), index, &defined) == 0 && defined)
        text += wxString::Format(label, FromObj(property.readS(index)));
    }
  }
}

// Compares the change counters with those last shown, has the subclass redraw its content through
// OnComponentChanged if they differ, and then settles background or visibility. The latter runs
// even without a change, because options and colour settings can change on their own.
void PropData::UpdateRow(PropTree* tree, int options, bool* changed) {
  const unsigned cc = m_component.changedCounter(), ca = m_component.changedCounterAttr();
  const bool counterChanged = cc != m_lastChangedCounter || ca != m_lastChangedCounterAttr;
  if (changed) *changed = counterChanged;
  // The selected row may have an open editor. It is left alone if its enabled state is already
  // right and its text equals the current value; a differing value still gets through.
  if (m_pGridProperty && m_pPage && m_pPage->GetGrid() && m_pPage->GetGrid()->GetSelection() == m_pGridProperty) {
    const bool enabled = m_pGridProperty->IsEnabled();
    if (enabled == IsWriteable()) {
      const bool skip = !(m_component.type() & zd::ctProp) ||
                        m_pGridProperty->GetValueAsString() == FromObj(zd::Property(m_component.hObj()).readS(0));
      // The counters stay as they were, and a restored default can bring back exactly those: remember
      // that this change was not shown yet.
      if (skip) {
        if (counterChanged) m_changeNotShown = true;
        return;
      }
    }
  }
  // Example: 7 is shown, the counter goes to 8 while the row is selected, and a restored default
  // brings back 7. The counters then match, and only the flag causes the redraw.
  if (counterChanged || m_changeNotShown) {
    OnComponentChanged(tree, options, cc, ca);
    // Stored after the refresh, since OnComponentChanged still compares with the old counters.
    // They are read again so that a change caused by the refresh itself does not count as a new
    // one.
    m_lastChangedCounter = m_component.changedCounter();
    m_lastChangedCounterAttr = m_component.changedCounterAttr();
    m_changeNotShown = false;
  }
  if (!m_pGridProperty || !m_pPage) return;
  // In this mode nothing is hidden; the background marks the rows that would be.
  if (options & doShowInvisible) {
    if (m_pGridProperty->HasFlag(wxPG_PROP_HIDDEN)) m_pPage->HideProperty(m_pGridProperty, false);
    const PropGridColours& colours = PropGridColours::instance();
    wxColour background = *wxWHITE;
    const int visibility = m_component.visibility();
    if (m_component.flags() & zd::cfInvisible)
      background = colours.colourFor(1);
    else if (colours.colourByVisibility && visibility > colours.visibilityThreshold)
      background = colours.colourFor(visibility == 1 ? 0 : visibility == 2 ? 2 : 1);
    else if (m_component.isList())
      background = colours.colourFor(3);
    SetBackground(background);
    return;
  }
  const bool hidden = m_pGridProperty->HasFlag(wxPG_PROP_HIDDEN) != 0;
  bool visible = IsComponentVisible(m_component);
  // A list needs at least one visible direct child, so an empty list is hidden. Nested lists are
  // judged by their own flags here, not by their contents.
  if (visible && m_component.isList()) {
    bool anyChild = false;
    for (zd::Component child = m_component.firstChild(); child.isValid(); ++child) {
      if (IsComponentVisible(child)) {
        anyChild = true;
        break;
      }
    }
    visible = anyChild;
  }
  ApplyVisibility(hidden, visible);
}

// Calls the page only when the state really flips, which spares needless layout work at each
// redraw.
void PropData::ApplyVisibility(bool hidden, bool visible) {
  if (!hidden && !visible)
    m_pPage->HideProperty(m_pGridProperty, true);
  else if (hidden && visible)
    m_pPage->HideProperty(m_pGridProperty, false);
}

wxColour PropData::GetRowTextColour() const { return m_pGridProperty->GetCell(0).GetFgCol(); }

void PropData::SetTextColour(const wxColour& colour) {
  // The final 0 leaves out wxPG_RECURSE, so child rows keep their own colours. SetBackground does
  // the same.
  if (GetRowTextColour() != colour) m_pPage->SetPropertyTextColour(m_pGridProperty, colour, 0);
}

void PropData::SetBackground(const wxColour& colour) {
  if (m_pGridProperty->GetCell(0).GetBgCol() != colour) m_pPage->SetPropertyBackgroundColour(m_pGridProperty, colour, 0);
}

void PropData::SetLabelAndHelp(int options, wxString label) {
  const wxString doc = FromObj(m_component.docString());
  // In debug mode a leading "?" marks a component without documentation; its help text falls back
  // to the type name.
  if ((options & doDebugInfo) && doc.empty()) label = "?" + label;
  m_pPage->SetPropertyLabel(m_pGridProperty, label);
  m_pPage->SetPropertyHelpString(m_pGridProperty, doc.empty() ? FromObj(m_component.typeAsString()) : doc);
}

void PropData::UpdateModifiedState() {
  const bool modified = !m_component.isDefault();
  // The flag is also passed on to child rows, so it is touched only when this row's own state
  // differs.
  if ((m_pGridProperty->HasFlag(wxPG_PROP_MODIFIED) != 0) != modified)
    m_pGridProperty->SetFlagRecursively(wxPG_PROP_MODIFIED, modified);
}

void PropData::UpdateLabelAndColour(int options, unsigned cc, unsigned ca) {
  wxString label = GetLabel(options);
  auto* self = dynamic_cast<PropertyObject*>(this);
  // An element shows its index, so index 10 reads "[10]" or "[0xa]". Other properties show their
  // value count, and only from two values on.
  if (self && self->m_isElement) {
    label += wxString::Format((options & doHexIndex) ? "[0x%x]" : "[%d]", self->m_valueIndex);
  } else if (m_component.type() & zd::ctProp) {
    const unsigned n = zd::Property(m_component.hObj()).valCount();
    if (n >= 2) label += wxString::Format("[%d]", int(n));
  }
  if (options & doDebugInfo) AppendComponentInfo(m_component, label, cc, ca);
  SetLabelAndHelp(options, label);
  SetTextColour(IsWriteable() ? PropGridColours::instance().colourFor(4)
                              : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  UpdateModifiedState();
}

void ListObject::OnComponentChanged(PropTree*, int options, unsigned cc, unsigned ca) {
  if (!m_pGridProperty) return;
  // The label depends on the attribute counter. The value counter matters only in debug mode,
  // where the label contains that counter and the list size.
  if (!(((options & doDebugInfo) && cc != m_lastChangedCounter) || ca != m_lastChangedCounterAttr)) return;
  wxString label = m_title.empty() ? GetLabel(options) : m_title;
  if (options & doDebugInfo) {
    label += wxString::Format("[%d]", int(zd::ComponentList(m_component.hObj()).size()));
    AppendComponentInfo(m_component, label, cc, ca);
  }
  SetLabelAndHelp(options, label);
  UpdateListAppearance();
}

void ListObject::UpdateListAppearance() {
  const wxString description = FromObj(m_component.compGetStringParam(zd::sqListContentDescriptor));
  if (!description.empty()) {
    m_pGridProperty->SetValue(wxVariant(description));
    SetTextColour(PropGridColours::instance().colourFor(5));
  } else {
    SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  }
}

// Unlike a list row, a method row is relabelled at any change, without comparing the counters
// again.
void MethodObject::OnComponentChanged(PropTree*, int options, unsigned cc, unsigned ca) {
  wxString label = GetMethodLabel(options);
  if (options & doDebugInfo) AppendComponentInfo(m_component, label, cc, ca);
  if (!m_pGridProperty) return;
  m_pGridProperty->SetValueFromString(m_paramText, wxPG_PROGRAMMATIC_VALUE);
  SetLabelAndHelp(options, label);
}

wxString PropertyObject::GetValueText() const { return FormatComponentValue(m_component, m_rowKind, m_valueIndex); }

void PropertyObject::OnComponentChanged(PropTree*, int options, unsigned cc, unsigned ca) {
  if (!m_pGridProperty) return;
  try {
    const zd::Property property(m_component.hObj());
    // A text row with several values shows them in one line, each followed by a blank: 1, 2 and 3
    // give "1 2 3 ".
    if (m_rowKind == rkText && !m_isElement && property.valCount() >= 2) {
      wxString text;
      for (unsigned i = 0; i < property.valCount(); ++i) text += FromObj(property.readS(int(i))) + " ";
      m_pPage->SetPropertyValueString(m_pGridProperty, text);
    } else {
      // New choices must be in place before the value is set, because the grid looks up the value
      // string among them. They are rebuilt only after an attribute change.
      if (m_rowKind == rkEnum && ca != m_lastChangedCounterAttr) {
        wxPGChoices choices;
        FillChoices(choices);
        m_pGridProperty->SetChoices(choices);
      }
      m_pPage->SetPropertyValueString(m_pGridProperty, GetValueText());
    }
  } catch (const zd::OrvantDuzudavException&) {
  }
  // This part also runs when reading the value threw: the old text stays, but enabled state, label
  // and colour are still brought up to date.
  const bool writeable = IsWriteable();
  const bool enabled = m_pGridProperty->IsEnabled();
  if (writeable && !enabled) m_pPage->EnableProperty(m_pGridProperty, true);
  if (!writeable && enabled) m_pPage->EnableProperty(m_pGridProperty, false);
  UpdateLabelAndColour(options, cc, ca);
}

bool PropertyObject::IsWriteable() {
  bool tooFewEntries = false;
  if (m_rowKind == rkMultiChoice) {
    try {
      // Asking whether a multi-choice row is writeable also writes the current value into the row,
      // so the call is not free of side effects.
      if (m_pGridProperty && m_pPage) m_pPage->SetPropertyValueString(m_pGridProperty, FormatComponentValue(m_component, rkMultiChoice, m_valueIndex));
    } catch (const zd::OrvantDuzudavException&) {
    }
    // With fewer than two entries there is nothing to choose, so the row counts as read-only.
    tooFewEntries = zd::Property(m_component.hObj()).dictSize() < 2;
  }
  return m_component.isWriteable() && !tooFewEntries;
}

void VectorPropertyObject::OnComponentChanged(PropTree* tree, int options, unsigned cc, unsigned ca) {
  if (!m_pGridProperty) return;
  const zd::Property property(m_component.hObj());
  const unsigned n = property.valCount();
  wxString label = GetLabel(options) + wxString::Format("[%d]", int(n));
  if (options & doDebugInfo) AppendComponentInfo(m_component, label, cc, ca);
  m_pPage->SetPropertyLabel(m_pGridProperty, label);
  // The range from 0 to the largest int covers the whole vector, giving text such as "[1, 2, 3]".
  m_pGridProperty->SetValue(wxVariant("[" + FromObj(property.readSArray("", ", ", 0, 2147483647)) + "]"));
  // Asks only for rows of new elements: with 3 known and n at 5, these are 3 and 4. The call finds
  // this vector through the tree's handle map and syncs m_elements itself.
  for (std::size_t i = m_elements.size(); i < n; ++i)
    tree->CreateOrUpdateRow(m_component.hObj(), m_pGridProperty, int(i), nullptr, nullptr);
  UpdateModifiedState();
}
