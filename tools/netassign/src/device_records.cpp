// Device records, the network checks on them, the device list rows and the property panel.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/arrstr.h>

#include "producer_calls.h"

namespace {
// Turns the device records into coloured list rows and a property panel, and judges on the way
// whether a device and its network adapter share a subnet. A row is tied to its record twice: the
// serial number in column 1 leads to the map entry, and the record ID in the item data serves
// sorting. A selection first stores the row index, then makes the frame refill the panel from the
// record of that row. The adapter choice is filled only while it is empty, so selecting another
// device has to clear it before the refill.
NetassignFrame* g_mainFrame = nullptr;

// Walks through the records, since they are keyed by serial number and not by ID. Without a frame
// or a match the result is null.
const DeviceRecord* FindRecordById(wxIntPtr id) {
  if (!g_mainFrame) return nullptr;
  for (const auto& entry : g_mainFrame->devices())
    if (entry.second->recordID_ == id) return entry.second.get();
  return nullptr;
}

// wxWidgets calls this as a plain function with the item data of two rows and one integer, here
// the column, so the frame is reached through g_mainFrame. Rows without a record and columns
// outside 0 to 3 compare as equal.
int wxCALLBACK CompareDeviceListItems(wxIntPtr item1, wxIntPtr item2, wxIntPtr column) {
  const DeviceRecord* a = FindRecordById(item1);
  const DeviceRecord* b = FindRecordById(item2);
  if (!a || !b) return 0;
  auto text = [&](const DeviceRecord* r) -> std::string {
    switch (column) {
      case 0: return r->modelName_;
      case 1: return r->serialNumber_;
      case 2: return r->interfaceInfo_[0].currentIPAddress_;
      case 3: return GetDeviceStatusText(r->status_);
      default: return std::string();
    }
  };
  if (column < 0 || column > 3) return 0;
  const int order = text(a).compare(text(b));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
}  // namespace

bool IsSameSubnet(const std::string& addressA, const std::string& netmaskA, const std::string& addressB,
                  const std::string& netmaskB) {
  auto network = [](const std::string& address, const std::string& netmask) -> uint32_t {
    uint32_t a = 0, m = 0;
    return ParseIPv4(address, a) && ParseIPv4(netmask, m) ? (a & m) : 0;
  };
  return network(addressA, netmaskA) == network(addressB, netmaskB);
}

// Returns string literals, which the caller must not free. Sorting by column 3 goes by these words
// and not by the numeric status.
const char* GetDeviceStatusText(int status) {
  switch (status) {
    case dsNotChecked: return "Not Checked";
    case dsNoIssues: return "None";
    case dsCannotOpen: return "Cannot Access Device. Is It In Use By Another Process?";
    case dsUnicastOutsideSubnet: return "Discovered By A Unicast Device Discovery.";
    case dsPerformanceIssues: return "Issues Detected (Right-Click For Details)";
    case dsMisconfigured: return "Cannot Access Device. Incorrect Network Setup (Device Or Host)?";
    default: return "Unknown Status";
  }
}

// ---------------------------------------------------------------------------------------------
wxBEGIN_EVENT_TABLE(DeviceListCtrl, wxListCtrl)
  EVT_LIST_ITEM_SELECTED(ID_DEVICE_LIST, DeviceListCtrl::OnItemSelected)
  EVT_LIST_ITEM_DESELECTED(ID_DEVICE_LIST, DeviceListCtrl::OnItemDeselected)
  EVT_LIST_COL_CLICK(ID_DEVICE_LIST, DeviceListCtrl::OnColumnClick)
  EVT_LIST_ITEM_RIGHT_CLICK(ID_DEVICE_LIST, DeviceListCtrl::OnItemRightClick)
  EVT_MENU_RANGE(ID_LIST_AUTO_ASSIGN_PERSISTENT, ID_LIST_VIEW_PERFORMANCE_ISSUES, DeviceListCtrl::OnContextCommand)
wxEND_EVENT_TABLE()

DeviceListCtrl::DeviceListCtrl(wxWindow* parent, wxWindowID id, NetassignFrame* owner)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE,
                 wxDefaultValidator, "listCtrl"),
      m_owner(owner) {
  // The sort callback needs the frame and has no other way to it. A null owner leaves an earlier
  // frame in place.
  if (owner) g_mainFrame = owner;
  // The column numbers are a contract: CompareDeviceListItems picks its text by them, and
  // RecordOfRow reads the serial number from column 1.
  InsertColumn(0, "Device Model Name", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
  InsertColumn(1, "Serial", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
  InsertColumn(2, "IP Address(Primary Interface)", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
  InsertColumn(3, "Potential Performance Issues", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
}

void DeviceListCtrl::SortByColumn(int column) {
  // Sorting clears the list's selection: the row of the same device is selected again, so that a
  // command never acts on another device.
  const long selected = m_selectedIndex;
  // The item data moves with the device when the rows are reordered, while the row number does
  // not.
  const wxUIntPtr record = selected >= 0 ? GetItemData(selected) : 0;
  SortItems(CompareDeviceListItems, column);
  m_selectedIndex = -1;
  if (selected < 0) return;
  // Searches by item data from the top; -1 means that the device has no row, and nothing is
  // selected then.
  const long row = FindItem(-1, record);
  if (row >= 0) SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  m_selectedIndex = row;
}

// If the list reports the change during SetItemState, OnItemSelected has already stored the row
// and the check below prevents a second event. A row that was selected before needs none either.
void DeviceListCtrl::SelectDevice(long row) {
  SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  if (m_selectedIndex != row) {
    // A hidden window's list may not report the selection: it is made all the same.
    wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, GetId());
    selected.m_itemIndex = row;
    GetEventHandler()->ProcessEvent(selected);
  }
}

void DeviceListCtrl::OnItemSelected(wxListEvent& event) {
  // Stored first, because DeviceSelected reads the index back through SelectedRecord.
  m_selectedIndex = event.GetIndex();
  if (m_owner) m_owner->DeviceSelected();
}

void DeviceListCtrl::OnItemDeselected(wxListEvent&) {
  m_selectedIndex = -1;
  if (m_owner) m_owner->UpdatePropertyPanel(false);
}

void DeviceListCtrl::OnColumnClick(wxListEvent& event) { SortByColumn(event.GetColumn()); }

// The caller owns the menu. The IDs must lie in the range that the event table sends to
// OnContextCommand, or a command would not arrive there.
std::unique_ptr<wxMenu> DeviceListCtrl::CreateContextMenu() {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(ID_LIST_AUTO_ASSIGN_PERSISTENT, "Auto-Assign &Persistent IPv4 Address");
  menu->Append(ID_LIST_AUTO_ASSIGN_DHCP, "Auto-Assign &DHCP IPv4 Address");
  menu->Append(ID_LIST_AUTO_ASSIGN_TEMPORARY, "Auto-Assign &Temporary IPv4 Address");
  menu->Append(ID_LIST_MANUALLY_ASSIGN_TEMPORARY, "&Manually Assign Temporary IPv4 Address");
  menu->Append(ID_LIST_VIEW_PERFORMANCE_ISSUES, "&View Potential Performance Issues");
  return menu;
}

void DeviceListCtrl::OnItemRightClick(wxListEvent& event) {
  const std::unique_ptr<wxMenu> menu = CreateContextMenu();
  // PopupMenu returns after the menu has closed, so the local menu lives long enough. The commands
  // act on m_selectedIndex and not on the row of this event.
  PopupMenu(menu.get(), event.GetPoint());
}

void DeviceListCtrl::OnContextCommand(wxCommandEvent& event) {
  if (!m_owner) return;
  switch (event.GetId()) {
    case ID_LIST_AUTO_ASSIGN_PERSISTENT: m_owner->AutoAssignPersistentIPOrDHCP(m_selectedIndex, true); break;
    case ID_LIST_AUTO_ASSIGN_DHCP: m_owner->AutoAssignPersistentIPOrDHCP(m_selectedIndex, false); break;
    case ID_LIST_AUTO_ASSIGN_TEMPORARY: m_owner->AutoAssignTemporaryIP(m_selectedIndex); break;
    case ID_LIST_MANUALLY_ASSIGN_TEMPORARY: m_owner->ManuallyAssignTemporaryIP(m_selectedIndex); break;
    case ID_LIST_VIEW_PERFORMANCE_ISSUES: m_owner->ShowPerformanceIssues(m_selectedIndex); break;
  }
}

// ---------------------------------------------------------------------------------------------
bool NetassignFrame::IsUnicastDiscoveryAddress(const std::string& address) const {
  for (const std::string& destination : m_unicastDiscoveryAddresses)
    if (destination == address) return true;
  return false;
}

// Expects the interface IDs found in each network. A set holds an interface once however many
// devices it reported, so two entries mean two interfaces. One message covers all conflicts; an
// empty report shows none.
void NetassignFrame::ReportAdapterSubnetConflicts(const std::map<uint32_t, std::set<std::string>>& adapterNets) {
  wxString report;
  for (const auto& [network, interfaces] : adapterNets) {
    if (interfaces.size() < 2) continue;
    report += wxString::Format("- Net %s is used by the following adapters: ", IPv4ToString(network));
    for (const std::string& id : interfaces) report += wxString(id) + ", ";
    // Takes off the separator after the last name, so "A, B, " becomes "A, B" before the full
    // stop.
    report.RemoveLast(2);
    report += ".\n";
  }
  if (!report.empty())
    ShowMessage("\nSubnet Conflict(s) Detected",
                wxString::Format("More than one adapter resides in the same subnet. This is almost certainly a potential "
                                 "source of routing problems and should be resolved. This is a list of all detected "
                                 "conflicts:\n\n%s",
                                 report),
                wxOK | wxICON_EXCLAMATION, false);
}

// Goes from the row to its serial number and from there to the record. A row of -1, one past the
// end or an unknown serial number gives null. The record belongs to m_devices, so the pointer is
// invalid once UpdateDeviceList has cleared them.
DeviceRecord* NetassignFrame::RecordOfRow(long row) {
  if (row < 0 || row >= m_deviceList->GetItemCount()) return nullptr;
  auto it = m_devices.find(m_deviceList->GetItemText(row, 1).ToStdString());
  return it == m_devices.end() ? nullptr : it->second.get();
}

DeviceRecord* NetassignFrame::SelectedRecord() { return RecordOfRow(m_deviceList->selectedIndex()); }

wxString NetassignFrame::connectedAdapter() const { return m_connectedTo->GetStringSelection(); }

// Rebuilds the rows and gives unreachable devices their final status on the way. The selection is
// dropped, and the last call brings the panel in line with that. logWarnings governs the log texts
// alone; status, colours and m_misconfiguredDeviceFound are set either way.
void NetassignFrame::FillDeviceListRows(bool logWarnings) {
  m_deviceList->DeleteAllItems();
  m_deviceList->ClearSelectionIndex();
  long row = 0;
  const int position = std::max(0, m_connectedTo->GetSelection());
  const bool forced = m_forceAutoPersistent || m_forceAutoDHCP;
  for (auto& entry : m_devices) {
    DeviceRecord& record = *entry.second;
    // A record with fewer adapters than the position chosen for the selected device uses its first one.
    const AdapterEntry& adapter =
        record.adapters_[static_cast<size_t>(position) < record.adapters_.size() ? position : 0];
    const InterfaceInfo& link = record.interfaceInfo_[0];
    bool reachable = false;
    if (adapter.adapterNetmask_ == link.currentSubnetMask_) {
      if (m_fn.TLIZO_DoAddressesMatch) {
        reachable = m_fn.TLIZO_DoAddressesMatch(adapter.adapterIPAddress_.c_str(), adapter.adapterNetmask_.c_str(),
                                                link.currentIPAddress_.c_str(),
                                                link.currentSubnetMask_.c_str()) == GC_ERR_SUCCESS;
        if (!reachable && logWarnings && !forced && !record.discoveredByUnicast_)
          WriteError(wxString::Format(
              "WARNING: Device %s is not configured properly to be fully accessible at adapter %s (the device and the "
              "adapter it is connected to, don't reside in the same subnet). Use the 'Action' menu or right-click on "
              "it in the on the above list, to access automatic or manual configuration options.\n",
              link.currentIPAddress_, adapter.adapterIPAddress_));
      }
    } else if (logWarnings && !forced) {
      WriteError(wxString::Format(
          "WARNING: Device %s is not configured properly to be fully accessible at adapter %s (the device and the "
          "network adapter it is connected to, don't use the same netmask). Use the 'Action' menu or right-click on "
          "it in the on the above list, to access automatic or manual configuration options.\n",
          link.currentIPAddress_, adapter.adapterIPAddress_));
    }
    int icon = 1;
    // A reachable device keeps the status it had. For a device found by unicast another subnet is
    // expected, so it keeps icon 1 and does not raise m_misconfiguredDeviceFound.
    if (!reachable) {
      if (record.discoveredByUnicast_) {
        record.status_ = dsUnicastOutsideSubnet;
      } else {
        icon = 0;
        record.status_ = dsMisconfigured;
        m_misconfiguredDeviceFound = true;
      }
    }
    m_deviceList->InsertItem(row, record.modelName_, icon);
    m_deviceList->SetItem(row, 1, record.serialNumber_);
    m_deviceList->SetItem(row, 2, link.currentIPAddress_);
    m_deviceList->SetItem(row, 3, GetDeviceStatusText(record.status_));
    // Has to follow the reachability check, which may just have changed the status. A device with
    // dsNoIssues keeps the list's own background.
    switch (record.status_) {
      case dsNotChecked:
      case dsCannotOpen:
      case dsUnicastOutsideSubnet: m_deviceList->SetItemBackgroundColour(row, m_orange); break;
      case dsPerformanceIssues: m_deviceList->SetItemBackgroundColour(row, m_lightBlue); break;
      case dsMisconfigured: m_deviceList->SetItemBackgroundColour(row, m_lightRed); break;
      default: break;
    }
    m_deviceList->SetItemData(row, record.recordID_);
    ++row;
  }
  // Every column fits its contents and its header, so that no text is cut within its column.
  for (int column : {0, 1, 2, 3}) {
    // The header is measured first, then the contents, and the larger width stays: a header of 180
    // pixels over contents of 90 ends at 180, over contents of 250 at 250. An empty list stops at
    // the header width.
    m_deviceList->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    const int header = m_deviceList->GetColumnWidth(column);
    if (row == 0) continue;
    m_deviceList->SetColumnWidth(column, wxLIST_AUTOSIZE);
    if (m_deviceList->GetColumnWidth(column) < header) m_deviceList->SetColumnWidth(column, header);
  }
  UpdatePropertyPanel(false);
}

long NetassignFrame::SelectedLink() const {
  // The value is used as an index into m_interfaceInfo and is therefore held within the array.
  // Without the spin control the first link is taken.
  return m_selectedInterface ? std::clamp<long>(m_selectedInterface->GetValue(), 0, kMaxLinks - 1) : 0;
}

void NetassignFrame::SetTextAndEnable(wxTextCtrl* control, const wxString& text, bool show, bool enable) {
  // Unlike SetValue, ChangeValue sends no text event, so filling a field does not look like
  // typing.
  control->ChangeValue(show ? text : wxString("-"));
  control->Enable(enable);
}

// Refills the panel from the selected record, with editMode deciding which controls accept input.
// The order matters: the range of the spin control is settled before the link is read, and the
// adapter choice is filled before UpdateConnectionInfo uses it.
void NetassignFrame::UpdatePropertyPanel(bool editMode) {
  // Stays set during the whole refill; a new early return further down would have to clear it.
  m_panelUpdating = true;
  DeviceRecord* record = SelectedRecord();
  // The panel works on a copy of the links, so a change in m_interfaceInfo does not reach the
  // record by itself.
  if (record)
    for (unsigned i = 0; i < kMaxLinks; ++i) m_interfaceInfo[i] = record->interfaceInfo_[i];
  for (int i : {0, 1, 2, 4}) m_actionItems[i]->Enable(record != nullptr);
  m_manufacturer->SetLabel(record ? wxString(record->vendorName_) : wxString("-"));
  m_serial->SetLabel(record ? wxString(record->serialNumber_) : wxString("-"));
  m_userDefinedName->ChangeValue(record ? wxString(record->userDefinedName_) : wxString("-"));
  m_userDefinedName->Enable(editMode && record && record->supportsUserDefinedName_);
  m_interfaceCount->SetLabel(record ? wxString::Format("%u", record->interfaceCount_) : wxString("-"));
  m_selectedInterface->Enable(editMode);
  // Links count from 0, so a device with 2 interfaces allows 0 and 1. A count of 0 still gives the
  // range 0 to 0.
  m_selectedInterface->SetRange(0, record ? std::max<int>(0, int(record->interfaceCount_) - 1) : 0);
  if (m_selectedInterface->GetValue() > m_selectedInterface->GetMax()) m_selectedInterface->SetValue(0);
  const InterfaceInfo& link = m_interfaceInfo[SelectedLink()];
  m_currentAddress->SetLabel(record ? wxString(link.currentIPAddress_) : wxString("-"));
  m_currentNetmask->SetLabel(record ? wxString(link.currentSubnetMask_) : wxString("-"));
  m_currentGateway->SetLabel(record ? wxString(link.currentDefaultGateway_) : wxString("-"));
  m_macAddress->SetLabel(record ? wxString(link.MACAddress_) : wxString("-"));
  if (!record) {
    m_connectedTo->Clear();
    m_connectedTo->Append("-");
    m_connectedTo->SetSelection(0);
  } else if (m_connectedTo->IsEmpty()) {
    // Filled only when empty, so a refill for the same device keeps the adapter that was chosen.
    // The entries stand in the order of adapters_, because UpdateConnectionInfo uses the position
    // as an index.
    for (const AdapterEntry& adapter : record->adapters_) m_connectedTo->Append(adapter.adapterIPAddress_);
    m_connectedTo->SetSelection(0);
  }
  m_connectedTo->Enable(record != nullptr);
  UpdateConnectionInfo();
  const bool persistent = record && link.supportsPersistentIP_;
  // An address can be edited only if the link supports persistent addresses and has them switched
  // on.
  const bool editPersistent = editMode && persistent && link.persistentIPEnabled_;
  SetTextAndEnable(m_persistentAddress, link.persistentIPAddress_, persistent, editPersistent);
  SetTextAndEnable(m_persistentNetmask, link.persistentSubnetMask_, persistent, editPersistent);
  SetTextAndEnable(m_persistentGateway, link.persistentDefaultGateway_, persistent, editPersistent);
  m_usePersistentIP->Enable(editMode && link.supportsPersistentIP_);
  m_usePersistentIP->SetValue(record && link.persistentIPEnabled_);
  m_useDHCP->Enable(editMode && link.supportsDHCP_);
  m_useDHCP->SetValue(record && link.DHCPEnabled_);
  m_useLLA->SetValue(record && link.LLAEnabled_);
  m_configure->Enable(record && !editMode);
  m_apply->Enable(editMode);
  m_panelUpdating = false;
}

void NetassignFrame::UpdateConnectionInfo() {
  DeviceRecord* record = SelectedRecord();
  m_subnetMismatch = m_netmaskMismatch = false;
  if (!record) {
    m_connectedNetmask->SetLabel("-");
    m_connectedMTU->SetLabel("-");
    m_connectedLinkSpeed->SetLabel("-");
  } else {
    const int position = std::max(0, m_connectedTo->GetSelection());
    const AdapterEntry& adapter =
        record->adapters_[static_cast<size_t>(position) < record->adapters_.size() ? position : 0];
    m_connectedNetmask->SetLabel(adapter.adapterNetmask_);
    m_connectedMTU->SetLabel(wxString::Format("%d", int(adapter.adapterMTU_)));
    m_connectedLinkSpeed->SetLabel(wxString::Format("%d", int(adapter.adapterLinkSpeed_)));
    // The comparison concerns the first link alone; for another link both flags stay false and
    // nothing is marked.
    if (SelectedLink() == 0) {
      const InterfaceInfo& link = record->interfaceInfo_[0];
      m_netmaskMismatch = adapter.adapterNetmask_ != link.currentSubnetMask_;
      m_subnetMismatch =
          !m_fn.TLIZO_DoAddressesMatch ||
          m_fn.TLIZO_DoAddressesMatch(adapter.adapterIPAddress_.c_str(), adapter.adapterNetmask_.c_str(),
                                      link.currentIPAddress_.c_str(), link.currentSubnetMask_.c_str()) != 0;
      // Another subnet is expected here, so the address is not marked; a differing netmask still
      // is.
      if (record->discoveredByUnicast_) m_subnetMismatch = false;
    }
  }
  // This method does not colour m_macAddress, so its background serves as the normal one to return
  // to.
  const wxColour plain = m_macAddress->GetBackgroundColour();
  m_currentAddress->SetBackgroundColour(m_subnetMismatch ? m_lightRed : plain);
  m_currentNetmask->SetBackgroundColour(m_netmaskMismatch ? m_lightRed : plain);
  m_connectedNetmask->SetBackgroundColour(m_netmaskMismatch ? m_lightRed : plain);
  m_connectedTo->SetBackgroundColour(m_subnetMismatch ? m_lightRed : *wxWHITE);
}

void NetassignFrame::DeviceSelected() {
  // Without this the refill would keep the adapters of the device selected before.
  m_connectedTo->Clear();
  UpdatePropertyPanel(false);
}

// Selects the first row with this serial number and puts the panel into edit mode. False means an
// empty or unknown serial number, and the selection is untouched then.
bool NetassignFrame::SelectDeviceBySerial(const wxString& serial) {
  if (serial.empty()) return false;
  for (long row = 0; row < m_deviceList->GetItemCount(); ++row) {
    if (m_deviceList->GetItemText(row, 1) != serial) continue;
    // Needed here too, because a row that is already selected causes no event and DeviceSelected
    // does not run.
    m_connectedTo->Clear();
    m_deviceList->SelectDevice(row);
    // Comes after the selection, whose handler puts the panel back into view mode.
    UpdatePropertyPanel(true);
    return true;
  }
  return false;
}

void NetassignFrame::ShowPerformanceIssues(long row) {
  // A missing selection is passed over in silence, while a row that leads to no record is
  // reported.
  if (row < 0) return;
  DeviceRecord* record = RecordOfRow(row);
  if (!record) {
    ShowMessage("Error obtaining device name",
                wxString::Format("ERROR: Could not obtain device name for selected device %s on adapter %s.\n",
                                 m_serial->GetLabel(), connectedAdapter()),
                wxOK | wxICON_ERROR, true);
    return;
  }
  if (m_hiddenMode) {
    ShowMessage("Potential Performance Issues", record->performanceIssuesText_, wxOK | wxICON_INFORMATION, false);
    return;
  }
  // Made on first use and kept in the record; later calls reuse the dialog and fill its tree anew.
  if (!record->performanceIssuesDlg_)
    record->performanceIssuesDlg_ = std::make_unique<PerformanceIssuesDlg>(
        this, wxID_ANY, wxString::Format("Potential Performance Issues Of %s(%s)", record->serialNumber_,
                                         record->modelName_));
  PerformanceIssuesDlg& dialog = *record->performanceIssuesDlg_;
  wxTreeCtrl* tree = dialog.tree();
  tree->DeleteAllItems();
  const wxTreeItemId root = tree->AddRoot(record->deviceName_);
  wxTreeItemId adapter = root;
  // The NUL as escape character switches escaping off, so backslashes in the text survive. A line
  // without a leading space hangs under the root as an adapter; an indented one is a stream and
  // hangs under the adapter line before it.
  for (const wxString& line : wxSplit(record->performanceIssuesText_, '\n', '\0')) {
    if (line.empty()) continue;
    const bool stream = line.StartsWith(" ");
    const wxTreeItemId item = tree->AppendItem(stream ? adapter : root, line.Strip(wxString::leading));
    if (!stream) adapter = item;
    // Findings in the issue colour; the device that could not be opened in red, so the two differ.
    for (const std::string& finding : record->performanceIssues_)
      if (line.Contains(finding.substr(finding.find(": ") == std::string::npos ? 0 : finding.find(": ") + 2)))
        tree->SetItemTextColour(item, finding == kCannotOpenNote ? wxColour(255, 0, 0) : wxColour(80, 100, 255));
  }
  dialog.ExpandAllItems();
  dialog.ShowModal();
}
