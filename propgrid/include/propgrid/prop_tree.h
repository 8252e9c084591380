// PropTree: one list of a device's component tree shown as rows on a property grid page.
#pragma once

#include <map>
#include <string>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

class PropData;
class wxPGProperty;
class wxPropertyGridPage;

// Owns the row data of every component it shows. Bound to the GUI thread.
class PropTree {
 public:
  PropTree(HOBJ list, const char* title, wxPropertyGridPage* page, int displayOptions);
  virtual ~PropTree();
  PropTree(const PropTree&) = delete;
  PropTree& operator=(const PropTree&) = delete;

  // Creates or refreshes the rows; the list's change counter, 0 when the list is gone.
  int Draw(bool force);
  wxPGProperty* CreateOrUpdateRow(HOBJ component, wxPGProperty* parentRow, int valueIndex, bool* created,
                                  const char* title);
  void RefreshAllRows();

  wxPropertyGridPage* GetPage() const { return m_page; }
  int GetDisplayOptions() const { return m_displayOptions; }
  wxPGProperty* GetRootRow() const { return m_rootRow; }
  HOBJ GetList() const { return m_list.hObj(); }
  PropData* FindRowData(HOBJ component) const;
  std::size_t RowDataCount() const { return m_rowsByHandle.size(); }

 private:
  void CreateChildRows(zoORVANT::duzudav::Component first, wxPGProperty* parentRow, bool force);
  void UpdateRows(wxPGProperty* first, bool force, bool forceChildren);
  static wxPGProperty* FirstChildRow(wxPGProperty* row);

  zoORVANT::duzudav::Component m_list;
  wxPropertyGridPage* m_page;
  wxPGProperty* m_rootRow = nullptr;
  std::string m_title;
  std::map<HOBJ, PropData*> m_rowsByHandle;
  std::map<PropData*, HOBJ> m_handlesByRow;
  int m_displayOptions;
};
