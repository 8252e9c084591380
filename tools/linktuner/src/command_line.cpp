#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "linktuner.h"

namespace {
constexpr const char* kKnownParameters =
    "disable, enable, hidden, install, install_retry_count, lf, log_file, postinstallmessage, producer, quit, "
    "remove, welcome";

void SplitToken(const wxString& token, wxString& key, wxString& value) {
  const int equals = token.Find('=');
  key = (equals == wxNOT_FOUND ? token : token.Left(static_cast<size_t>(equals))).Lower();
  value = equals == wxNOT_FOUND ? wxString() : token.Mid(static_cast<size_t>(equals) + 1);
}

// Leading decimal digits; none count as 0.
long LeadingNumber(const wxString& value) {
  long number = 0;
  for (const wxUniChar c : value) {
    if (c < '0' || c > '9') break;
    if (number < 100000000) number = number * 10 + (static_cast<long>(c.GetValue()) - '0');
  }
  return number;
}
}  // namespace

bool IsHiddenRun(const std::vector<wxString>& tokens) {
  for (const wxString& token : tokens) {
    wxString key, value;
    SplitToken(token, key, value);
    if (key == "hidden") return true;
  }
  return false;
}

wxString ExpandLogFilePath(const wxString& path) {
  wxString dataDir;
  if (!path.Lower().StartsWith("stdlogdir") || !wxGetEnv("ZOORVANT_DUZUDAV_DATA_DIR", &dataDir)) return path;
  wxString result;
  const wxString lower = path.Lower();
  size_t at = 0;
  while (at < path.length()) {
    if (lower.compare(at, 9, "stdlogdir") == 0) {
      result += dataDir + "Logs";
      at += 9;
    } else {
      result += path[at++];
    }
  }
  return result;
}

CommandLine ParseCommandLine(const std::vector<wxString>& tokens) {
  CommandLine c;
  int attempts = 1;
  for (const wxString& token : tokens) {
    wxString key, value;
    SplitToken(token, key, value);
    const wxString lowerValue = value.Lower();
    if (key == "install") {
      c.installs.push_back({value, attempts});
      c.actions.push_back(CommandLine::Action::Install);
    } else if (key == "install_retry_count") {
      if (!value.empty()) attempts = static_cast<int>(LeadingNumber(value));
    } else if (key == "enable") {
      if (lowerValue == "all") c.enableAll = true;
      else if (lowerValue == "allwithatleastonedevice") c.enableWithDevices = true;
      else if (!value.empty()) c.enable.push_back(LeadingNumber(value));
    } else if (key == "disable") {
      if (lowerValue == "all") c.disableAll = true;
      else if (!value.empty()) c.disable.push_back(LeadingNumber(value));
    } else if (key == "remove") {
      c.remove = true;
    } else if (key == "welcome") {
      c.actions.push_back(CommandLine::Action::Welcome);
    } else if (key == "postinstallmessage") {
      c.actions.push_back(CommandLine::Action::PostInstallMessage);
    } else if (key == "log_file" || key == "lf") {
      c.logFile = ExpandLogFilePath(value);
    } else if (key == "producer") {
      c.producer = value;
    } else if (key == "quit") {
      c.quit = true;
    } else if (key != "hidden") {
      c.invalid += wxString::Format("Invalid command line parameter: '%s'. Ignored.\n", token);
    }
    c.processed += token + " ";
  }
  if (!c.invalid.empty()) c.invalid += wxString::Format("Known parameters: %s.\n", kKnownParameters);
  return c;
}

void MainFrame::ProcessCommandLine(const CommandLine& commandLine) {
  if (!commandLine.invalid.empty()) NoteFailure(kExitCommandLine);
  size_t install = 0;
  for (const CommandLine::Action action : commandLine.actions) {
    switch (action) {
      case CommandLine::Action::Install: {
        const CommandLine::Install& request = commandLine.installs[install++];
        InstallDriver(request.folder, true, request.attempts, true);
        break;
      }
      case CommandLine::Action::Welcome: ShowWelcomeMessage(); break;
      case CommandLine::Action::PostInstallMessage: ShowPostInstallMessage(); break;
    }
  }
  if (commandLine.remove) m_removeTimer.Start(500);
  if (!commandLine.logFile.empty()) m_logFile = commandLine.logFile;
}

void MainFrame::RunDeferredCommandLineActions(const CommandLine& commandLine) {
  const long rows = m_adapterList->GetItemCount();
  if (commandLine.disableAll) {
    for (long r = 0; r < rows; ++r) SetBindingEnabled(static_cast<size_t>(r), false);
  } else {
    for (const long index : commandLine.disable) SetBindingEnabled(static_cast<size_t>(index), false);
  }
  if (commandLine.enableAll) {
    for (long r = 0; r < rows; ++r) SetBindingEnabled(static_cast<size_t>(r), true);
  } else {
    for (const long index : commandLine.enable) SetBindingEnabled(static_cast<size_t>(index), true);
  }
  if (commandLine.enableWithDevices) EnableBindingsWithDevices();
  if (commandLine.quit) m_quitTimer.Start(500);
}

void MainFrame::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == TIMER_REMOVE) {
    RemoveDriver(kNdis5Component, true);
    RemoveDriver(kNdis6Component, true);
    Close(true);
  } else if (event.GetId() == TIMER_QUIT) {
    Close(true);
  }
  event.Skip();
}

void MainFrame::ShowWelcomeMessage() {
  if (m_hidden) return;
  wxMessageBox(wxString::Format("Welcome to the %s GigE Vision capture filter driver setup.\n\nThis tool will allow you "
                                "to set up the kernel mode network packet filter on your system. This will result in "
                                "optimal performance when working with GigE Vision compliant devices.\n\nIt may take a "
                                "while for the application to start up.\n\nPlease be patient.",
                                kMakerName),
               "Welcome", wxOK, this);
}

void MainFrame::ShowPostInstallMessage() {
  if (m_hidden) return;
  const int answer = wxMessageBox(
      wxString::Format(
          "The installation sequence of the %s GigE Vision capture filter driver setup has been completed. More "
          "information or possible log messages can be found in the lower section of the screen.\nClose this "
          "application to continue the boot sequence of the system if this installation has been started as a result "
          "of reboot request.\n\nTo ensure optimal performance of GigE Vision devices you should also configure your "
          "network adapters appropriately.\n\nPress 'Yes' to get some hints on how to set up your network "
          "adapters.\n\nPress 'No' to continue without seeing these hints.\n\nTo change network adapter settings "
          "according to the hints presented please complete the systems boot sequence first by closing this "
          "application. You can get back to the hints at any time by launching '%s' again. Select 'Help -> Display "
          "NIC Setup Hints' from the menu or by pressing F8 from within the application.",
          kMakerName, kToolName),
      "Filter Driver Installation Complete / Network Interface Card Setup", wxYES_NO, this);
  if (answer == wxYES) ShowNICSetupHints();
}
