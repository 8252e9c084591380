// Persistent and temporary IP configuration, automatic assignment and the automatic fix.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>

#include "producer_calls.h"

namespace {
std::string WithoutColons(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;
}

bool FirstNumber(const std::string& text, long& value) {
  const std::string head = text.substr(0, text.find('.'));
  if (head.empty() || head.size() > 3 || !std::all_of(head.begin(), head.end(), ::isdigit)) return false;
  value = std::stol(head);
  return true;
}

// The walk over a string list's NUL-separated entries.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find('\0', start);
    std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty()) break;
    entries.push_back(std::move(entry));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

constexpr const char* kTimeoutText = "( hDev, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &timeout_ms, sizeof( timeout_ms ) )";
}  // namespace

bool MatchesAdapterWildcard(const std::string& address, const std::string& wildcard) {
  size_t compared = address.size();
  if (wildcard.size() < address.size()) {
    if (wildcard.empty() || wildcard.back() != '*') return false;
    compared = wildcard.size() - 1;
  } else if (wildcard.size() > address.size()) {
    return false;  // 192.168.1.100 does not name the adapter 192.168.1.1
  }
  for (size_t i = 0; i < compared; ++i)
    if (wildcard[i] != '*' && wildcard[i] != address[i]) return false;
  return true;
}

bool ValidateIPv4Parameters(const std::string& address, const std::string& netmask, const std::string& gateway,
                            NetassignFrame* frame, bool quiet) {
  auto fail = [&](const wxString& text) {
    frame->ShowMessage("Parameter validation check failed", text, wxOK | wxICON_WARNING, true);
    frame->NoteFailure(kExitValidation);
    return false;
  };
  long first = 0;
  if (address.empty()) return fail("Please specify a valid IP address.");
  if (frame->IsValidIPv4Address(address) != 0 || !FirstNumber(address, first)) {
    if (!quiet) return fail(wxString::Format("'%s' is not a valid IP address. Can't execute command.", address));
    frame->NoteFailure(kExitValidation);
    return false;
  }
  if (first == 0 || first > 223)
    return fail(wxString::Format("'%s' is not a valid IP address. The first byte of the IP address must be a value "
                                 "between 1 and 223. Can't execute command.",
                                 address));
  if (netmask.empty()) return fail("Please specify a valid subnet mask.");
  if (frame->IsValidIPv4Address(netmask) != 0)
    return fail(wxString::Format("'%s' is not a valid netmask. Can't execute command.", netmask));
  // A device given any of the following cannot be reached after its next restart.
  uint32_t a = 0, m = 0;
  if (!ParseIPv4(address, a) || !ParseIPv4(netmask, m))
    return fail(wxString::Format("'%s' is not a valid IP address. Can't execute command.", address));
  if (m == 0)
    return fail(wxString::Format("'%s' is not a valid netmask: it leaves no network part. Can't execute command.",
                                 netmask));
  if ((~m & (~m + 1)) != 0)
    return fail(wxString::Format("'%s' is not a valid netmask: its one bits are not contiguous. Can't execute "
                                 "command.",
                                 netmask));
  const std::string subnet = IPv4ToString(a & m) + "/" + netmask;
  if (~m >= 3) {  // /31 and /32 have no network and broadcast addresses of their own
    if ((a & ~m) == 0)
      return fail(wxString::Format("'%s' is the network address of the subnet %s, which no device can use. Can't "
                                   "execute command.",
                                   address, subnet));
    if ((a & ~m) == ~m)
      return fail(wxString::Format("'%s' is the broadcast address of the subnet %s, which no device can use. Can't "
                                   "execute command.",
                                   address, subnet));
  }
  if (address.rfind("169.254.", 0) == 0) return true;
  if (gateway.empty()) return fail("Please specify a valid gateway address.");
  if (frame->IsValidIPv4Address(gateway) != 0 || !FirstNumber(gateway, first))
    return fail(wxString::Format("'%s' is not a valid gateway. Can't execute command.", gateway));
  if (first > 223)
    return fail(wxString::Format("'%s' is not a valid gateway. The first byte of the gateway must be a value between "
                                 "0 and 223. Can't execute command.",
                                 gateway));
  uint32_t g = 0;
  if (ParseIPv4(gateway, g) && g != 0 && (g & m) != (a & m))
    return fail(wxString::Format("'%s' is not a valid gateway: it lies outside the subnet %s of the address %s. Can't "
                                 "execute command.",
                                 gateway, subnet, address));
  return true;
}

bool NetassignFrame::LocateDevice(const std::string& serial, const std::string& adapterAddress, DeviceRecord*& record,
                                  IF_HANDLE& hInterface) {
  hInterface = nullptr;
  record = nullptr;
  bool found = false;
  for (const auto& [id, handle] : m_openInterfaces) {
    const std::vector<std::string> addresses = Entries(GetInterfaceStringInfo(handle, INTERFACE_INFO_IP_STRINGLIST));
    if (std::find(addresses.begin(), addresses.end(), adapterAddress) != addresses.end()) {
      hInterface = handle;
      found = true;
      break;
    }
  }
  if (!found) {
    WriteFailure(wxString::Format("ERROR: Could not obtain interface handle to adapter %s.\n", adapterAddress), kExitDevice);
    return false;
  }
  auto it = m_devices.find(serial);
  if (it == m_devices.end()) {
    WriteFailure(wxString::Format("ERROR: Could not obtain device name for device %s on adapter %s.\n", serial,
                                adapterAddress), kExitDevice);
    return false;
  }
  record = it->second.get();
  return true;
}

void NetassignFrame::ApplyChanges(const wxString& serialText, const wxString& modelText,
                                  const wxString& adapterText, const wxString& userDefinedName) {
  const std::string serial = serialText.ToStdString(), model = modelText.ToStdString();
  const std::string adapterAddress = adapterText.ToStdString();
  DeviceRecord* record = nullptr;
  IF_HANDLE hInterface = nullptr;
  if (!LocateDevice(serial, adapterAddress, record, hInterface)) return;
  WriteNormal(wxString::Format("Validating pending changes for device %s(%s)...\n", serial, model));
  for (uint32_t i = 0; i < record->interfaceCount_; ++i) {
    const InterfaceInfo& pending = m_interfaceInfo[i];
    if (!record->interfaceInfo_[i].supportsPersistentIP_ || !pending.persistentIPEnabled_) continue;
    const bool placeholder = pending.persistentIPAddress_ == kSubnetMismatch;
    if (!ValidateIPv4Parameters(pending.persistentIPAddress_, pending.persistentSubnetMask_,
                                pending.persistentDefaultGateway_, this, placeholder))
      return;
  }
  const bool unreachable = m_subnetMismatch || m_netmaskMismatch;
  for (uint32_t i = 0; unreachable && i < record->interfaceCount_ && i < record->adapters_.size(); ++i) {
    if (!record->interfaceInfo_[i].supportsDHCP_) continue;
    const AdapterEntry adapter = record->adapters_[i];
    const wxString temporary = GetUnusedIPAddress(hInterface, adapter.adapterIPAddress_, adapter.adapterNetmask_);
    WriteNormal(wxString::Format("Assigning temporary IP address %s to device %s(%s)...\n", temporary, serial, model));
    ForceIP(WithoutColons(m_interfaceInfo[i].MACAddress_), temporary.ToStdString(), adapter.adapterNetmask_,
            adapter.adapterIPAddress_, adapterAddress, 1000);
    WriteNormal("Done!\n");
    const std::array<InterfaceInfo, kMaxLinks> pending = m_interfaceInfo;  // the new list must not undo the edits
    UpdateDeviceList(false, 1);
    m_interfaceInfo = pending;
    if (!LocateDevice(serial, adapterAddress, record, hInterface)) return;
  }
  WriteNormal(wxString::Format("Trying to establish write access to device %s(%s).\n", serial, model));
  GC_ERROR result = GC_ERR_SUCCESS;
  DEV_HANDLE hDev = nullptr;
  if (!NA_CALL(result, "NetassignFrame::ApplyChanges", IFOpenDevice,
               "( itInterface->second, itDev->second->deviceName_.c_str(), DEVICE_ACCESS_EXCLUSIVE, &hDev )",
               hInterface, record->deviceName_.c_str(), DEVICE_ACCESS_FLAGS(DEVICE_ACCESS_EXCLUSIVE), &hDev) &&
      m_fn.IFOpenDevice)
    return;
  uint32_t timeout_ms = 2000;
  NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetParam, kTimeoutText, hDev,
          DEVICE_INFO_CMD(DEVICE_INFO_GVCP_MESSAGE_TIMEOUT), static_cast<const void*>(&timeout_ms), sizeof(timeout_ms));
  WriteNormal(wxString::Format("Trying to apply changes to device %s(%s).\n", serial, model));
  for (uint32_t i = 0; i < record->interfaceCount_; ++i) {
    InterfaceInfo& link = m_interfaceInfo[i];
    if (record->interfaceInfo_[i].supportsDHCP_)
      NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_CURRENT_IP_DHCP, &m_interfaceInfo[i].DHCPEnabled_, sizeof( "
              "m_interfaceInfo[i].DHCPEnabled_ ) )",
              hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_DHCP), static_cast<const void*>(&link.DHCPEnabled_),
              sizeof(link.DHCPEnabled_));
    if (!record->interfaceInfo_[i].supportsPersistentIP_) continue;
    NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetInterfaceParam,
            "( hDev, i, DEVICE_INFO_CURRENT_IP_PERSISTENT, &m_interfaceInfo[i].persistentIPEnabled_, sizeof( "
            "m_interfaceInfo[i].persistentIPEnabled_ ) )",
            hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_PERSISTENT),
            static_cast<const void*>(&link.persistentIPEnabled_), sizeof(link.persistentIPEnabled_));
    if (!link.persistentIPEnabled_) continue;
    NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetInterfaceParam,
            "( hDev, i, DEVICE_INFO_PERSISTENT_IP_STRING, m_interfaceInfo[i].persistentIPAddress_.c_str(), "
            "m_interfaceInfo[i].persistentIPAddress_.length() )",
            hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_IP_STRING),
            static_cast<const void*>(link.persistentIPAddress_.c_str()), link.persistentIPAddress_.length());
    NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetInterfaceParam,
            "( hDev, i, DEVICE_INFO_PERSISTENT_NETMASK_STRING, m_interfaceInfo[i].persistentSubnetMask_.c_str(), "
            "m_interfaceInfo[i].persistentSubnetMask_.length() )",
            hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_NETMASK_STRING),
            static_cast<const void*>(link.persistentSubnetMask_.c_str()), link.persistentSubnetMask_.length());
    NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetInterfaceParam,
            "( hDev, i, DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING, "
            "m_interfaceInfo[i].persistentDefaultGateway_.c_str(), m_interfaceInfo[i].persistentDefaultGateway_.length() )",
            hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING),
            static_cast<const void*>(link.persistentDefaultGateway_.c_str()), link.persistentDefaultGateway_.length());
  }
  if (record->supportsUserDefinedName_) {
    const wxScopedCharBuffer name = userDefinedName.mb_str();
    NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetParam,
            "( hDev, DEVICE_INFO_USER_DEFINED_NAME, userDefinedName.mb_str(), userDefinedName.Length() )", hDev,
            DEVICE_INFO_CMD(DEVICE_INFO_USER_DEFINED_NAME), static_cast<const void*>(name.data()), name.length());
  }
  timeout_ms = 200;
  NA_CALL(result, "NetassignFrame::ApplyChanges", TLIZO_DevSetParam, kTimeoutText, hDev,
          DEVICE_INFO_CMD(DEVICE_INFO_GVCP_MESSAGE_TIMEOUT), static_cast<const void*>(&timeout_ms), sizeof(timeout_ms));
  WriteNormal(wxString::Format("Trying to close device %s(%s)...\n", serial, model));
  NA_CALL(result, "NetassignFrame::ApplyChanges", DevClose, "( hDev )", hDev);
  WriteNormal("Done!\n");
  UpdateDeviceList(true, 2);
}

void NetassignFrame::FillPersistentDefaults(wxTextCtrl* addressField, wxTextCtrl* netmaskField,
                                            wxTextCtrl* gatewayField) {
  const std::string address = addressField->GetValue().ToStdString();
  if (IsValidIPv4Address(address) != 0) return;
  uint32_t value = 0;
  if (!ParseIPv4(address, value)) return;
  const unsigned a = value >> 24, b = (value >> 16) & 0xFF, c = (value >> 8) & 0xFF;
  if (a == 0) return;
  if (a <= 127) {
    netmaskField->ChangeValue("255.0.0.0");
    gatewayField->ChangeValue(wxString::Format("%d.0.0.0", a));
  } else if (a <= 191) {
    netmaskField->ChangeValue("255.255.0.0");
    gatewayField->ChangeValue(wxString::Format("%d.%d.0.0", a, b));
  } else if (a <= 223) {
    netmaskField->ChangeValue("255.255.255.0");
    gatewayField->ChangeValue(wxString::Format("%d.%d.%d.0", a, b, c));
  } else {
    uint32_t adapter = 0, mask = 0;
    const bool parsed = ParseIPv4(connectedAdapter().ToStdString(), adapter) &&
                        ParseIPv4(m_interfaceInfo[0].currentSubnetMask_, mask);
    ShowMessage("Not a valid persistent IP address!",
                wxString("The persistent IP address value is either invalid, or it belongs to the multicast or "
                         "experimental address ranges.") +
                    wxString(' ', 53) + "\nPlease enter a valid persistent IP Address.\n" +
                    wxString::Format("TIP: The valid subnet for the currently selected adapter is the %s subnet",
                                     IPv4ToString(parsed ? (adapter & mask) : 0)),
                wxOK | wxICON_WARNING, false);
    netmaskField->ChangeValue(kInvalidAddressText);
    gatewayField->ChangeValue(kInvalidAddressText);
  }
}

void NetassignFrame::ManuallyAssignTemporaryIP(long row) {
  wxString mac, adapterAddress;
  if (row >= 0) {
    DeviceRecord* record = RecordOfRow(row);
    if (!record) {
      WriteFailure(wxString::Format("ERROR: Could not obtain device name for selected device %s on adapter %s.\n",
                                  m_serial->GetLabel(), connectedAdapter()), kExitDevice);
      return;
    }
    mac = record->interfaceInfo_[0].MACAddress_;
    adapterAddress = connectedAdapter();
  }
  AssignIPDlg dialog(this, mac, adapterAddress, row < 0);
  if (dialog.ShowModal() == wxID_OK) UpdateDeviceList(true, 2);
}

void NetassignFrame::AutoAssignTemporaryIP(long row) {
  if (row < 0) return;
  if (!m_subnetMismatch && !m_netmaskMismatch) {
    WriteNormal("No connectivity issues detected for selected device, and no temporary IP address will be assigned!\n"
                "The device is reachable and you may proceed with the device configuration by clicking the Configure "
                "Button.\n");
    return;
  }
  DeviceRecord* record = RecordOfRow(row);
  const std::string adapterAddress = connectedAdapter().ToStdString();
  if (!record) {
    WriteFailure(wxString::Format("ERROR: Could not obtain device name for selected device %s on adapter %s.\n",
                                m_serial->GetLabel(), adapterAddress), kExitDevice);
    return;
  }
  const std::string serial = record->serialNumber_, model = record->modelName_;
  IF_HANDLE hInterface = nullptr;
  if (!LocateDevice(serial, adapterAddress, record, hInterface)) return;
  const std::string netmask = m_connectedNetmask->GetLabel().ToStdString();
  const std::string temporary = GetUnusedIPAddress(hInterface, adapterAddress, netmask).ToStdString();
  if (!IsSameSubnet(temporary, netmask, adapterAddress, netmask)) {
    WriteFailure(wxString::Format("ERROR: No free address in the subnet of adapter %s found for device %s(%s).\n",
                                adapterAddress, serial, model), kExitDevice);
    return;
  }
  WriteNormal(wxString::Format("Assigning Temporary IP Address %s to device %s(%s)...\n", temporary, serial, model));
  ForceIP(WithoutColons(m_interfaceInfo[0].MACAddress_), temporary, netmask, "0.0.0.0", adapterAddress, 1000);
  WriteNormal("Done!\n");
  UpdateDeviceList(true, 1);
}

void NetassignFrame::AutoAssignPersistentIPOrDHCP(long row, bool persistent) {
  if (row < 0) return;
  wxBusyCursor busy;
  DeviceRecord* record = RecordOfRow(row);
  const wxString serialText = m_deviceList->GetItemText(row, 1);
  if (!record) {
    WriteFailure(wxString::Format("ERROR: Could not obtain device name for selected device %s.\n", serialText), kExitDevice);
    return;
  }
  const std::string serial = record->serialNumber_, model = record->modelName_;
  const AdapterEntry adapter = record->adapters_.back();
  IF_HANDLE hInterface = nullptr;
  if (!LocateDevice(serial, adapter.adapterIPAddress_, record, hInterface)) return;
  // Each device gets an address of its own inside its adapter's subnet: the producer's fallback
  // address (one for every device) and an address handed out already in this session are refused.
  std::string temporary;
  for (int attempt = 0; attempt < 3 && temporary.empty(); ++attempt) {
    const std::string candidate =
        GetUnusedIPAddress(hInterface, adapter.adapterIPAddress_, adapter.adapterNetmask_).ToStdString();
    if (IsSameSubnet(candidate, adapter.adapterNetmask_, adapter.adapterIPAddress_, adapter.adapterNetmask_) &&
        candidate != adapter.adapterIPAddress_ && !m_assignedAddresses.count(candidate))
      temporary = candidate;
  }
  if (temporary.empty()) {
    WriteFailure(wxString::Format("ERROR: No free address in the subnet of adapter %s found for device %s(%s).\n",
                                adapter.adapterIPAddress_, serial, model), kExitDevice);
    return;
  }
  m_assignedAddresses.insert(temporary);
  WriteNormal(wxString::Format("Establishing communication with device %s(%s) by temporarily assigning IP Address %s "
                               "to it...\n",
                               serial, model, temporary));
  ForceIP(WithoutColons(record->interfaceInfo_[0].MACAddress_), temporary, adapter.adapterNetmask_, "0.0.0.0",
          adapter.adapterIPAddress_, 1000);
  WriteNormal("Done!\n");
  UpdateDeviceList(false, 0);
  if (!LocateDevice(serial, adapter.adapterIPAddress_, record, hInterface)) return;
  GC_ERROR result = GC_ERR_SUCCESS;
  DEV_HANDLE hDev = nullptr;
  constexpr const char* kOperation = "NetassignFrame::AutoAssignPersistentIPOrDHCP";
  if (!NA_CALL(result, kOperation, IFOpenDevice,
               "( itInterface->second, itDev->second->deviceName_.c_str(), DEVICE_ACCESS_EXCLUSIVE, &hDev )",
               hInterface, record->deviceName_.c_str(), DEVICE_ACCESS_FLAGS(DEVICE_ACCESS_EXCLUSIVE), &hDev))
    return;
  const uint32_t timeout_ms = 2000;
  NA_CALL(result, kOperation, TLIZO_DevSetParam, kTimeoutText, hDev, DEVICE_INFO_CMD(DEVICE_INFO_GVCP_MESSAGE_TIMEOUT),
          static_cast<const void*>(&timeout_ms), sizeof(timeout_ms));
  bool configured = false;
  const bool8_t off = 0, on = 1;
  for (uint32_t i = 0; i < record->interfaceCount_; ++i) {
    const InterfaceInfo& link = record->interfaceInfo_[i];
    if (persistent) {
      if (!link.supportsPersistentIP_) {
        WriteFailure(wxString::Format("ERROR: Device %s on adapter %s does not support Persistent IP settings!\n", serial,
                                    adapter.adapterIPAddress_), kExitDevice);
        continue;
      }
      WriteNormal(wxString::Format("Now setting IP Address %s as persistent for this device...\n", temporary));
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_CURRENT_IP_DHCP, &dhcpDisable, sizeof( dhcpDisable ) )", hDev, i,
              DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_DHCP), static_cast<const void*>(&off), sizeof(off));
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_CURRENT_IP_PERSISTENT, &persistentIPEnable, sizeof( persistentIPEnable ) )", hDev,
              i, DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_PERSISTENT), static_cast<const void*>(&on), sizeof(on));
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_PERSISTENT_IP_STRING, temporaryIP.mb_str(), temporaryIP.mb_str().length() )",
              hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_IP_STRING), static_cast<const void*>(temporary.c_str()),
              temporary.length());
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_PERSISTENT_NETMASK_STRING, connectedSubnetMask.mb_str(), "
              "connectedSubnetMask.mb_str().length() )",
              hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_NETMASK_STRING),
              static_cast<const void*>(adapter.adapterNetmask_.c_str()), adapter.adapterNetmask_.length());
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING, \"0.0.0.0\", strlen( \"0.0.0.0\" ) )", hDev, i,
              DEVICE_INFO_CMD(DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING), static_cast<const void*>("0.0.0.0"),
              size_t(7));
    } else {
      if (!link.supportsDHCP_) {
        WriteFailure(wxString::Format("ERROR: Device %s on adapter %s does not support DHCP IP settings!\n", serial,
                                    adapter.adapterIPAddress_), kExitDevice);
        continue;
      }
      WriteNormal("Now setting DHCP as preferred address acquisition method for this device...\n");
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_CURRENT_IP_PERSISTENT, &persistentIPDisable, sizeof( persistentIPDisable ) )",
              hDev, i, DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_PERSISTENT), static_cast<const void*>(&off), sizeof(off));
      NA_CALL(result, kOperation, TLIZO_DevSetInterfaceParam,
              "( hDev, i, DEVICE_INFO_CURRENT_IP_DHCP, &dhcpEnable, sizeof( dhcpEnable ) )", hDev, i,
              DEVICE_INFO_CMD(DEVICE_INFO_CURRENT_IP_DHCP), static_cast<const void*>(&on), sizeof(on));
    }
    configured = true;
  }
  NA_CALL(result, kOperation, DevClose, "( hDev )", hDev);
  if (configured) ResetDevice(serial);
  UpdateDeviceList(true, 0);
  WriteNormal("Done!\n");
}

void NetassignFrame::AutoFixInvalidNetworkConfigurations() {
  if (!m_misconfiguredDeviceFound) return;
  bool persistent = true;
  const bool forced = m_forceAutoPersistent || m_forceAutoDHCP;
  if (!forced) {
    if (m_quitRequested) return;
    const wxString later =
        "You may at any time assign valid network configurations\nto individual devices by right-clicking on them in "
        "the list.";
    bool yes = false;
    if (m_hiddenMode) {
      // Nobody can answer in a hidden run: without a force option nothing is changed.
      WriteNormal("Invalid network configurations are not fixed without confirmation (use "
                  "'forceAutoConfigurePersistent' or 'forceAutoConfigureDHCP').\n");
    } else {
      MessageDialogPopUpWithCheckbox question(
          this, wxID_ANY, "Auto-fix Invalid Network Configurations?",
          wxString::Format("At least one device with an invalid network configuration\nhas been detected.\nShould %s "
                           "attempt to automatically assign\nvalid network configurations to misconfigured devices?",
                           kToolName),
          "Always try to auto-fix invalid network configurations on start", "Yes", "No", m_autoFix->IsChecked());
      yes = question.ShowModal() == wxID_YES;
      m_autoFix->Check(question.checked());
    }
    if (!yes) {
      ShowMessage("Auto-fixing Invalid Network Configurations", later, wxOK | wxICON_INFORMATION, false);
      return;
    }
    wxMessageDialog mode(this,
                         "Should the devices get a valid persistent IP or should they\nget their IP from a DHCP server?",
                         "Persistent IP or DHCP?", wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_INFORMATION);
    mode.SetYesNoCancelLabels("Persistent IP", "DHCP IP", "Cancel");
    const int choice = mode.ShowModal();
    if (choice == wxID_CANCEL) {
      ShowMessage("Auto-fixing Invalid Network Configurations", later, wxOK | wxICON_INFORMATION, false);
      return;
    }
    persistent = choice == wxID_YES;
  }
  wxBusyCursor busy;
  WriteNormal("Trying to fix issues on detected devices with an invalid network configuration...\n");
  m_misconfiguredDeviceFound = false;
  // A device once handled is not handled again: fixing rebuilds the list, whose order may change.
  std::set<std::string> handled;
  for (long i = 0; i < m_deviceList->GetItemCount(); ++i) {
    wxListItem item;
    item.SetId(i);
    item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT);
    if (!m_deviceList->GetItem(item) || item.GetImage() != 0) continue;
    const wxString serial = m_deviceList->GetItemText(i, 1);
    if (!handled.insert(serial.ToStdString()).second) continue;
    const wxString model = m_deviceList->GetItemText(i, 0);
    if (!SelectDeviceBySerial(serial)) continue;
    const long row = m_deviceList->selectedIndex();
    const std::string adapter = connectedAdapter().ToStdString();
    if (m_forceAutoPersistent) {
      if (!MatchesAdapterWildcard(adapter, m_forceAutoPersistentWildcard)) {
        WriteNormal(wxString::Format("Ignoring device %s(%s) for persistent IP configuration(adapter IP: %s wildcard IP "
                                     "mask: %s)\n",
                                     serial, model, adapter, m_forceAutoPersistentWildcard));
      } else {
        WriteNormal(wxString::Format("Trying to set up device %s(%s) on adapter %s with a persistent IP "
                                     "configuration... \n",
                                     serial, model, adapter));
        AutoAssignPersistentIPOrDHCP(row, true);
      }
    }
    if (m_forceAutoDHCP) {
      if (!MatchesAdapterWildcard(adapter, m_forceAutoDHCPWildcard)) {
        WriteNormal(wxString::Format("Ignoring device %s(%s) for DHCP IP configuration(adapter IP: %s wildcard IP "
                                     "mask: %s)\n",
                                     serial, model, adapter, m_forceAutoDHCPWildcard));
      } else if (SelectDeviceBySerial(serial)) {
        WriteNormal(wxString::Format("Trying to set up device %s(%s) on adapter %s with a DHCP IP configuration... \n",
                                     serial, model, adapter));
        AutoAssignPersistentIPOrDHCP(m_deviceList->selectedIndex(), false);
      }
    }
    if (!forced) AutoAssignPersistentIPOrDHCP(row, persistent);
    i = -1;  // the list was rebuilt: start over, skipping the devices handled
  }
}

// ---------------------------------------------------------------------------------------------
wxBEGIN_EVENT_TABLE(AssignIPDlg, wxDialog)
  EVT_TEXT(6002, AssignIPDlg::OnIPAddressChanged)
  EVT_BUTTON(6003, AssignIPDlg::OnBuildMACAddress)
  EVT_BUTTON(6000, AssignIPDlg::OnExecute)
wxEND_EVENT_TABLE()

AssignIPDlg::AssignIPDlg(NetassignFrame* parent, const wxString& macText, const wxString& adapterAddress,
                         bool macEditable)
    : wxDialog(parent, wxID_ANY, "Assign A Temporary IPv4 Address To A Device", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER, "dialog"),
      m_frame(parent) {
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
  auto* group = new wxStaticBoxSizer(wxVERTICAL, panel, "Parameters:");
  wxWindow* box = group->GetStaticBox();
  auto* grid = new wxFlexGridSizer(2, 0, 0);
  grid->AddGrowableCol(1, 3);
  auto row = [&](const wxString& label, wxWindow* control) {
    grid->Add(new wxStaticText(box, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 2, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  };
  auto* macRow = new wxBoxSizer(wxHORIZONTAL);
  mac = new wxTextCtrl(box, 6001, macText, wxDefaultPosition, wxDefaultSize, 0, MACStringValidator());
  mac->Enable(macEditable);
  macRow->Add(mac, 2, wxEXPAND);
  auto* build = new wxButton(box, 6003, "&Build MAC Address");
  build->SetToolTip("If you don't know the MAC address of your device\n press this button to construct it from the "
                    "device serial.");
  build->Show(macEditable);
  macRow->Add(build, 0);
  grid->Add(new wxStaticText(box, wxID_ANY, "Device MAC Address:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(macRow, 2, wxEXPAND);
  address = new wxTextCtrl(box, 6002, "", wxDefaultPosition, wxDefaultSize, 0, IPv4StringValidator());
  netmask = new wxTextCtrl(box, 6004, "255.255.255.0", wxDefaultPosition, wxDefaultSize, 0, IPv4StringValidator());
  gateway = new wxTextCtrl(box, 6005, "0.0.0.0", wxDefaultPosition, wxDefaultSize, 0, IPv4StringValidator());
  row("Temporary IP Address:", address);
  row("Temporary Subnet Mask:", netmask);
  row("Temporary Gateway:", gateway);
  adapters = new wxChoice(box, 6006);
  int select = -1;
  for (const auto& entry : parent->openInterfaces()) {
    if (parent->GetInterfaceStringInfo(entry.second, INTERFACE_INFO_TLTYPE).compare(0, 3, "GEV") != 0) continue;
    for (const std::string& a : Entries(parent->GetInterfaceStringInfo(entry.second, INTERFACE_INFO_IP_STRINGLIST))) {
      if (select < 0 && !adapterAddress.empty() && a == adapterAddress) select = static_cast<int>(adapters->GetCount());
      adapters->Append(a);
    }
  }
  if (adapters->GetCount() > 0) adapters->SetSelection(select < 0 ? 0 : select);
  row("Local IP To Use For Sending:", adapters);
  group->Add(grid, 1, wxEXPAND | wxALL, 2 * wxSizerFlags::GetDefaultBorder());
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(10);
  column->Add(group, 1, wxEXPAND | wxALL, 5);
  column->Add(new wxButton(panel, 6000, "&Execute"), 0, wxALIGN_RIGHT | wxALL, 7);
  panel->SetSizer(column);
  column->SetSizeHints(this);
}

void AssignIPDlg::OnIPAddressChanged(wxCommandEvent&) {
  if (!address || !netmask || !gateway) return;
  m_frame->FillPersistentDefaults(address, netmask, gateway);
}

void AssignIPDlg::OnBuildMACAddress(wxCommandEvent&) {
  wxTextEntryDialog entry(this,
                          wxString::Format("Please note that only serial numbers of %s\ndevices can be converted using "
                                           "this dialog",
                                           kMakerName),
                          "Please enter the serial number of the device");
  if (entry.ShowModal() != wxID_OK) return;
  const std::string serial = entry.GetValue().ToStdString();
  size_t size = 0;
  if (m_frame->MACFromSerial(serial.c_str(), nullptr, &size) != 0) {
    wxMessageBox("Failed to query the result size for a string buffer. Either the serial number\nEntered was invalid "
                 "or another problem has been detected.\nMore information can be found in the log files",
                 "ERROR", wxOK | wxICON_ERROR, this);
    return;
  }
  std::vector<char> buffer(size + 1, '\0');
  const int32_t result = m_frame->MACFromSerial(serial.c_str(), buffer.data(), &size);
  mac->ChangeValue(buffer.data());
  if (result != 0)
    wxMessageBox("Failed to convert serial number\nMore information can be found in the log files", "ERROR",
                 wxOK | wxICON_ERROR, this);
}

void AssignIPDlg::OnExecute(wxCommandEvent&) {
  const std::string adapter = adapters->GetCount() > 0 ? adapters->GetStringSelection().ToStdString() : "";
  std::string macText = mac->GetValue().ToStdString();
  if (macText.empty()) {
    wxMessageBox("Please specify a device MAC address.", "Command execution failed", wxOK | wxICON_WARNING, this);
    return;
  }
  macText = WithoutColons(macText);
  if (macText.size() > 12) {
    wxMessageBox(wxString::Format("'%s' is not valid a valid MAC address. Can't execute command.", macText),
                 "Command execution failed", wxOK | wxICON_WARNING, this);
    return;
  }
  const std::string a = address->GetValue().ToStdString(), m = netmask->GetValue().ToStdString();
  std::string g = gateway->GetValue().ToStdString();
  if (a.rfind("169.254.", 0) == 0 && g.empty()) g = "0.0.0.0";
  if (!ValidateIPv4Parameters(a, m, g, m_frame, false)) return;
  const int32_t result = m_frame->ForceIP(macText, a, m, g, adapter, 1000);
  if (result != 0)
    wxMessageBox(wxString::Format("The execution of the command failed(error code: %d), More information can be found "
                                  "in the log file.",
                                  result),
                 "Command execution failed", wxOK | wxICON_ERROR, this);
  EndModal(result == 0 ? wxID_OK : wxID_CANCEL);
}
