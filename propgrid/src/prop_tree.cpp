// PropTree: creates rows for new components, removes rows of gone or renamed ones, descends into changed lists.
#include "propgrid/prop_tree.h"

#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>

#include "propgrid/prop_data.h"

// Keeps a property grid page in step with a tree of components. Draw fetches the root row, lets
// UpdateRows clear out stale rows, then has CreateChildRows add or refresh the rest, going down
// into lists whose change counters moved. Two maps tie a component handle to its PropData and
// back, and an entry is made in both and erased from both together. Element rows of a vector share
// the vector's handle and stay out of the maps.
PropTree::PropTree(HOBJ list, const char* title, wxPropertyGridPage* page, int displayOptions)
    : m_list(list), m_page(page), m_title(title ? title : ""), m_displayOptions(displayOptions) {}

PropTree::~PropTree() {
  wxPropertyGrid* grid = m_page ? m_page->GetGrid() : nullptr;
  if (grid) grid->Freeze();
  // Rows lose their client data before the PropData is deleted, so a grid callback during
  // DeleteProperty finds null and not a dangling pointer.
  for (auto& [handle, data] : m_rowsByHandle) {
    if (data && data->m_pGridProperty) data->m_pGridProperty->SetClientData(nullptr);
    delete data;
  }
  m_rowsByHandle.clear();
  m_handlesByRow.clear();
  if (m_rootRow && m_page) m_page->DeleteProperty(m_rootRow);
  m_rootRow = nullptr;
  if (grid && grid->IsFrozen()) grid->Thaw();
}

PropData* PropTree::FindRowData(HOBJ component) const {
  const auto it = m_rowsByHandle.find(component);
  return it == m_rowsByHandle.end() ? nullptr : it->second;
}

wxPGProperty* PropTree::FirstChildRow(wxPGProperty* row) {
  // The children of an aggregate row are parts of one composite value, not rows of components, so
  // a tree walk must not enter them.
  if (!row || row->GetChildCount() == 0 || row->HasFlag(wxPG_PROP_AGGREGATE)) return nullptr;
  return row->Item(0);
}

// valueIndex is -1 for a whole component and 0 or higher for one element of a vector. The result
// is null for a type without a row and for an element whose vector is not in the map.
wxPGProperty* PropTree::CreateOrUpdateRow(HOBJ component, wxPGProperty* parentRow, int valueIndex, bool* created,
                                          const char* title) {
  if (created) *created = false;
  PropData* data = nullptr;
  const auto found = m_rowsByHandle.find(component);
  if (found != m_rowsByHandle.end() && found->second) {
    data = found->second;
    if (valueIndex >= 0) {
      // Elements share the vector's handle, so the map yields the vector first and the index then
      // picks the element.
      auto* vector = dynamic_cast<VectorPropertyObject*>(data);
      if (!vector) return nullptr;
      try {
        vector->SyncElementCount();
      } catch (const zd::OrvantDuzudavException&) {
      }
      data = vector->GetElement(std::size_t(valueIndex));
    }
  } else {
    const zd::Component access(component);
    const int type = access.type();
    switch (type) {
      case zd::ctPropInt:
      case zd::ctPropFloat:
      case zd::ctPropPtr:
      case zd::ctPropString:
      case zd::ctPropInt64:
        if (valueIndex == -1 && (access.flags() & zd::cfShouldBeDisplayedAsList))
          data = new VectorPropertyObject(component);
        else
          data = new PropertyObject(component, valueIndex);
        break;
      case zd::ctList:
        data = new ListObject(component, title);
        break;
      case zd::ctMeth:
        data = new MethodObject(component);
        break;
      default:
        return nullptr;
    }
    data->m_rootList = m_list.hObj();
    if (valueIndex >= 0) {
      // An element row asked for before its vector row exists has no owner: keep it out of the maps
      // but let nothing leak.
      delete data;
      return nullptr;
    }
    // The maps must be filled before UpdateRow runs: a vector's refresh calls back into this
    // method for its elements and has to find the vector under the same handle.
    m_rowsByHandle.emplace(component, data);
    m_handlesByRow.emplace(data, component);
  }
  try {
    data->CreateGridProperty(this, parentRow, m_displayOptions, created);
    // UpdateRow writes the flag last, so on return created tells whether a change counter differs
    // from the one last shown. CreateChildRows relies on that to decide whether to descend.
    data->UpdateRow(this, m_displayOptions, created);
  } catch (const zd::OrvantDuzudavException&) {
    // The row is tried again at the next redraw.
  }
  return data->m_pGridProperty;
}

int PropTree::Draw(bool force) {
  if (!m_list.isValid()) return 0;
  bool created = false;
  m_rootRow = CreateOrUpdateRow(m_list.hObj(), nullptr, -1, &created, m_title.empty() ? nullptr : m_title.c_str());
  if (m_rootRow) {
    // Stale rows go first. UpdateRow stores the new counters, after which UpdateRows would take a
    // changed list for an unchanged one and not look inside it. Removing a renamed row also frees
    // its handle, so that CreateChildRows builds it anew.
    UpdateRows(FirstChildRow(m_rootRow), false, false);
    CreateChildRows(m_list.firstChild(), m_rootRow, force);
  }
  return m_list.isValid() ? int(m_list.changedCounter()) : 0;
}

void PropTree::CreateChildRows(zd::Component component, wxPGProperty* parentRow, bool force) {
  for (; component.isValid(); ++component) {
    bool created = false;
    wxPGProperty* row = CreateOrUpdateRow(component.hObj(), parentRow, -1, &created, nullptr);
    if (component.isList() && row && row->GetClientData() && (created || force))
      CreateChildRows(component.firstChild(), row, force);
  }
}

void PropTree::UpdateRows(wxPGProperty* row, bool force, bool forceChildren) {
  while (row) {
    wxPGProperty* parent = row->GetParent();
    auto* data = static_cast<PropData*>(row->GetClientData());
    bool remove = false;
    if (data) {
      const wxString currentName = row->GetName();
      const zd::Component& component = data->m_component;
      const bool valid = component.isValid();
      if (valid) {
        const wxString newName = data->GetPath();
        if (newName != currentName) {
          std::vector<zd::Component> selecting;
          const unsigned count = component.queryFeatures(selecting, &OBJ_GetSelectingFeatures);
          // A selected feature can be shown below its selector, which makes the row name longer
          // than the path. A row named "A.B.C" is kept for the path "B.C".
          if (!(count > 0 && currentName.Contains(newName))) force = true;
        }
      }
      if (!force && valid) {
        // An unchanged list is not entered unless forceChildren is set.
        if (component.isList() && (component.changedCounter() != data->m_lastChangedCounter || forceChildren)) {
          UpdateRows(FirstChildRow(row), false, forceChildren);
        } else if (m_displayOptions & doSelectedFeatures) {
          std::vector<zd::Component> selected;
          if (component.queryFeatures(selected, &OBJ_GetSelectedFeatures) > 0 && row->GetChildCount() > 0)
            UpdateRows(FirstChildRow(row), false, forceChildren);
        }
      } else {
        // Child rows are handled while they still exist, since deleting the parent row takes them
        // along and would leave their PropData in the maps. The data of vector elements was never
        // entered there.
        if (row->GetChildCount() > 0 && !dynamic_cast<VectorPropertyObject*>(data))
          UpdateRows(FirstChildRow(row), true, forceChildren);
        const auto it = m_handlesByRow.find(data);
        if (it != m_handlesByRow.end()) {
          m_rowsByHandle.erase(it->second);
          m_handlesByRow.erase(it);
        }
        row->SetClientData(nullptr);
        delete data;
        remove = true;
      }
    }
    const unsigned index = row->GetIndexInParent();
    // The next sibling is fetched before the deletion, which would shift the indices and
    // invalidate row.
    wxPGProperty* next = parent && index + 1 < parent->GetChildCount() ? parent->Item(index + 1) : nullptr;
    if (remove) {
      if (row == m_rootRow) m_rootRow = nullptr;
      m_page->DeleteProperty(row);
    }
    row = next;
  }
}

void PropTree::RefreshAllRows() {
  // Looks into unchanged lists too, but creates no rows.
  if (m_rootRow) UpdateRows(FirstChildRow(m_rootRow), false, true);
}
