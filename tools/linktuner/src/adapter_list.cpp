#include <wx/button.h>
#include <wx/menu.h>

#include "linktuner.h"
#include "zoORVANT_CPP/device_manager.h"

wxBEGIN_EVENT_TABLE(AdapterListCtrl, wxListCtrl)
  EVT_LIST_ITEM_SELECTED(ID_ADAPTER_LIST, AdapterListCtrl::OnItemSelected)
  EVT_LIST_ITEM_DESELECTED(ID_ADAPTER_LIST, AdapterListCtrl::OnItemDeselected)
  EVT_LIST_ITEM_RIGHT_CLICK(ID_ADAPTER_LIST, AdapterListCtrl::OnItemRightClick)
  EVT_MENU(ID_ENABLE_FILTER_DRIVER, AdapterListCtrl::OnEnableFilterDriver)
  EVT_MENU(ID_DISABLE_FILTER_DRIVER, AdapterListCtrl::OnDisableFilterDriver)
wxEND_EVENT_TABLE()

AdapterListCtrl::AdapterListCtrl(wxWindow* parent, wxWindowID id, MainFrame* owner)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE,
                 wxDefaultValidator, "listCtrl"),
      m_owner(owner) {}

void AdapterListCtrl::OnItemSelected(wxListEvent& event) { m_selected = static_cast<long>(GetItemData(event.GetIndex())); }

void AdapterListCtrl::OnItemDeselected(wxListEvent&) { m_selected = -1; }

void AdapterListCtrl::OnItemRightClick(wxListEvent& event) {
  if (!m_owner || m_selected < 0) return;
  wxMenu menu;
  if (m_owner->IsBindingEnabled(static_cast<size_t>(m_selected)))
    menu.Append(ID_DISABLE_FILTER_DRIVER, "&Disable filter driver", "");
  else
    menu.Append(ID_ENABLE_FILTER_DRIVER, "&Enable filter driver", "");
  PopupMenu(&menu, event.GetPoint());
}

void AdapterListCtrl::OnEnableFilterDriver(wxCommandEvent&) {
  if (m_owner && m_selected >= 0) m_owner->SetBindingEnabled(static_cast<size_t>(m_selected), true);
}

void AdapterListCtrl::OnDisableFilterDriver(wxCommandEvent&) {
  if (m_owner && m_selected >= 0) m_owner->SetBindingEnabled(static_cast<size_t>(m_selected), false);
}

void MainFrame::UpdateDeviceList() {
  m_devices.clear();
  m_deviceManager->updateDeviceList();
  const unsigned int count = m_deviceManager->deviceCount();
  for (unsigned int i = 0; i < count; ++i) {
    zoORVANT::duzudav::Device* device = m_deviceManager->getDevice(i);
    const zoORVANT::duzudav::ComponentLocator locator(device->deviceHandle());
    zoORVANT::duzudav::PropertyI guid;
    if (!locator.bindComponent(guid, "InterfaceGUID")) continue;
    std::vector<std::pair<std::string, int>> dictionary;
    guid.getTranslationDict(dictionary);
    const std::string serial = device->serial.readS();
    for (const auto& [text, value] : dictionary) m_devices[text].insert(serial);
  }
  CreateBindingList();
}

void MainFrame::CreateBindingList() {
  if (m_driverFunctionsAvailable) {
    m_fn.TLIZO_DeleteBindingList(nullptr, 0);
    size_t count = 0;
    int32_t result = GC_ERR_SUCCESS;
    if (IsDriverInstalled(kNdis6Component))
      result = m_fn.TLIZO_CreateBindingList(kNdis6Component, &count, nullptr, 0);
    else if (IsDriverInstalled(kNdis5Component))
      result = m_fn.TLIZO_CreateBindingList(kNdis5Component, &count, nullptr, 0);
    if (result != GC_ERR_SUCCESS) {
      WriteFailure(wxString::Format("Error calling 'TLIZO_CreateBindingList': %d.\n", result), kExitBinding);
      count = 0;
    }
    UpdateAdapterList(count);
  }
  const bool installed = IsDriverInstalled(kNdis5Component) || IsDriverInstalled(kNdis6Component);
  const bool canInstall = m_driverFunctionsAvailable && m_administrator && !installed;
  const bool canRemove = m_driverFunctionsAvailable && m_administrator && installed;
  m_installButton->Enable(canInstall);
  m_installItem->Enable(canInstall);
  m_removeButton->Enable(canRemove);
  m_removeItem->Enable(canRemove);
}

void MainFrame::UpdateAdapterList(size_t count) {
  m_adapterList->DeleteAllItems();
  for (size_t i = 0; i < count; ++i) {
    const wxString name = QueryBindingString(i, 0);
    const wxString guid = QueryBindingString(i, 3);
    const bool enabled = IsBindingEnabled(i);
    const long row = m_adapterList->InsertItem(static_cast<long>(i), name, enabled ? 1 : 0);
    m_adapterList->SetItem(row, 1, enabled ? "Enabled" : "Disabled");
    m_adapterList->SetItemData(row, static_cast<long>(i));
    // The device manager names an adapter by its instance GUID where the system has one, and on
    // Linux by its interface name, which is the binding's display name here.
    auto devices = m_devices.find(std::string(guid.utf8_str().data()));
    if (devices == m_devices.end()) devices = m_devices.find(std::string(name.utf8_str().data()));
    if (devices == m_devices.end()) continue;
    wxString serials;
    for (const std::string& serial : devices->second) {
      if (!serials.empty()) serials += ", ";
      serials += wxString::FromUTF8(serial);
    }
    m_adapterList->SetItem(row, 2, serials);
    if (!enabled) {
      WriteError(wxString::Format("Warning: The filter driver for adapter %s is disabled. The following devices won't "
                                  "run with optimal performance: %s.\n",
                                  name, serials));
      WriteError(wxString::Format("It's recommended to enable the filter driver on adapter %s by right-clicking on the "
                                  "corresponding list entry.\n",
                                  name));
      m_adapterList->SetItemTextColour(row, *wxRED);
    }
  }
}

wxString MainFrame::QueryBindingString(size_t index, int32_t info) {
  size_t size = 0;
  const int32_t first = m_fn.TLIZO_QueryBindingInfo(index, info, nullptr, nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  const int32_t second =
      first == GC_ERR_SUCCESS ? m_fn.TLIZO_QueryBindingInfo(index, info, nullptr, buffer.data(), &size) : GC_ERR_SUCCESS;
  if (first != GC_ERR_SUCCESS || second != GC_ERR_SUCCESS) {
    WriteFailure(wxString::Format("Failed to query binding info %d on binding %d(result: %d).\n", info,
                                  static_cast<int>(index), first | second),
                 kExitBinding);
    return wxString();
  }
  return wxString::FromUTF8(buffer.data());
}

bool MainFrame::IsBindingEnabled(size_t index) {
  if (!m_driverFunctionsAvailable) return false;
  bool8_t enabled = 0;
  size_t size = 1;
  const int32_t result = m_fn.TLIZO_QueryBindingInfo(index, 2, nullptr, &enabled, &size);
  if (result != GC_ERR_SUCCESS)
    WriteFailure(wxString::Format("Error calling 'TLIZO_QueryBindingInfo': %d(%s).\n", result, GetProducerErrorText()),
                 kExitBinding);
  return enabled != 0;
}

void MainFrame::ConfigureBindingPath(size_t index, bool enable) {
  if (!m_driverFunctionsAvailable) return;
  if (!m_administrator) {
    WriteFailure(wxString(kNeedsAdministratorRights) + "\n", kExitNoRights);
    return;
  }
  const bool8_t value = enable ? 1 : 0;
  const int32_t result = m_fn.TLIZO_ConfigureBindingPath(index, 2, &value);
  if (result != GC_ERR_SUCCESS)
    WriteFailure(
        wxString::Format("Error calling 'TLIZO_ConfigureBindingPath': %d(%s).\n", result, GetProducerErrorText()),
        kExitBinding);
}

void MainFrame::SetBindingEnabled(size_t index, bool enable) {
  ConfigureBindingPath(index, enable);
  CreateBindingList();
}

void MainFrame::EnableBindingsWithDevices() {
  const long rows = m_adapterList->GetItemCount();
  for (long r = 0; r < rows; ++r)
    if (!m_adapterList->GetItemText(r, 2).empty()) ConfigureBindingPath(static_cast<size_t>(r), true);
  CreateBindingList();
}
