// The command line: two passes over the tokens, the device settings they name, and the summary.
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <cstdlib>

#include "netassign.h"
#include "tools_common/log_text.h"

namespace {
struct Token {
  wxString name;
  wxString value;
};

Token Split(const wxString& token) {
  const int equals = token.Find('=');
  if (equals == wxNOT_FOUND) return {token, wxString()};
  return {token.Left(equals), token.Mid(equals + 1)};
}
}  // namespace

long ReadDecimal(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::strtol(utf8.data(), nullptr, 10);
}

bool IsHiddenRun(int argc, wxChar** argv) {
  for (int i = 1; i < argc; ++i)
    if (Split(wxString(argv[i]).Lower()).name == "hidden") return true;
  return false;
}

void NetassignFrame::ProcessCommandLine(int argc, wxChar** argv) {
  std::vector<wxString> tokens;
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
  wxString processed, errors;
  if (tokens.empty()) {
    UpdateDeviceList(true, 2);
    zotools::WriteCommandLineSummary(m_log, processed, errors, m_headingStyle);
    return;
  }
  for (const wxString& token : tokens) {
    const wxString name = Split(token).name;
    if (name == "forceAutoConfigurePersistent" || name == "facp") m_forceAutoPersistent = true;
    if (name == "forceAutoConfigureDHCP" || name == "facd") m_forceAutoDHCP = true;
    if (name == "hidden") m_hiddenMode = true;
  }
  UpdateDeviceList(true, 2);

  wxString currentDevice;
  std::array<InterfaceInfo, kMaxLinks> pending;
  wxString userDefinedName;
  bool userDefinedNameGiven = false;
  auto endDevice = [&] {
    if (currentDevice.empty()) return;
    m_interfaceInfo = pending;
    const long row = m_deviceList->selectedIndex();
    const wxString model = row >= 0 ? m_deviceList->GetItemText(row, 0) : wxString();
    ApplyChanges(currentDevice, model, connectedAdapter(),
                 userDefinedNameGiven ? userDefinedName : m_userDefinedName->GetValue());
  };
  for (const wxString& token : tokens) {
    const Token t = Split(token);
    if (t.name.empty()) {
      errors += wxString::Format("Invalid command line parameter: '%s'. Ignored.\n", token);
      NoteFailure(kExitCommandLine);
      continue;
    }
    if (t.name == "device" || t.name == "d") {
      endDevice();
      currentDevice.clear();
      if (SelectDeviceBySerial(t.value)) {
        currentDevice = t.value;
        pending = m_interfaceInfo;
      } else {
        // The settings up to the next device token have no device to go to: a script must learn so.
        WriteFailure(t.value.empty()
                         ? wxString("ERROR: The parameter 'device' names no serial number; the settings that follow "
                                    "it are not written.\n")
                         : wxString::Format("ERROR: No listed device has the serial number '%s' (serial numbers are "
                                            "compared case-sensitively); the settings that follow it are not "
                                            "written.\n",
                                            t.value),
                     kExitUnknownDevice);
      }
    } else if (t.name == "userDefinedName" || t.name == "udn") {
      userDefinedName = t.value;
      userDefinedNameGiven = true;
    } else if (t.name == "useDHCP" || t.name == "usePersistentIP" || t.name == "persistentIPAddress" ||
               t.name == "persistentSubnetMask" || t.name == "persistentDefaultGateway") {
      const long index = ReadDecimal(t.value.BeforeFirst(';'));
      if (index < 0 || index > 3) {
        errors += wxString::Format("Invalid interface index in command line parameter: '%s'. Ignored.\n", token);
        NoteFailure(kExitCommandLine);
        continue;
      }
      const wxString setting = t.value.AfterLast(';');
      InterfaceInfo& link = pending[index];
      if (t.name == "useDHCP") link.DHCPEnabled_ = ReadDecimal(setting) != 0;
      else if (t.name == "usePersistentIP") link.persistentIPEnabled_ = ReadDecimal(setting) != 0;
      else if (t.name == "persistentIPAddress") link.persistentIPAddress_ = setting.utf8_string();
      else if (t.name == "persistentSubnetMask") link.persistentSubnetMask_ = setting.utf8_string();
      else link.persistentDefaultGateway_ = setting.utf8_string();
    } else if (t.name == "forceAutoConfigurePersistent" || t.name == "facp") {
      m_forceAutoPersistent = true;
      m_forceAutoPersistentWildcard = t.value.empty() ? std::string("*") : t.value.utf8_string();
    } else if (t.name == "forceAutoConfigureDHCP" || t.name == "facd") {
      m_forceAutoDHCP = true;
      m_forceAutoDHCPWildcard = t.value.empty() ? std::string("*") : t.value.utf8_string();
    } else if (t.name == "quit" || t.name == "q") {
      m_quitRequested = true;
    } else if (t.name == "log_file" || t.name == "lf") {
      m_logFile = t.value;
    } else if (t.name != "hidden") {
      errors += wxString::Format("Invalid command line parameter: '%s'. Ignored.\n", token);
      NoteFailure(kExitCommandLine);
    }
    processed += token + " ";
  }
  endDevice();
  zotools::WriteCommandLineSummary(m_log, processed, errors, m_headingStyle);
}
