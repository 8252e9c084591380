#include <wx/button.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cstdio>
#include <type_traits>

#include "linktuner.h"
#include "tools_common/about_dialog.h"
#include "tools_common/log_text.h"
#include "tools_common/producer_loading.h"
#include "tools_common/splash_screen_scope.h"
#include "tools_common/window_geometry.h"
#include "zoORVANT_CPP/device_manager.h"

namespace {
constexpr const char* kManualBaseAddress = "https://www.corvel.example/manuals/linktuner";
constexpr const char* kNetworkChecklistBaseAddress = "https://www.corvel.example/manuals/network";

std::vector<wxString> Tokens(wxChar** argv, int argc) {
  std::vector<wxString> tokens;
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
  return tokens;
}
}  // namespace

int& ProgramExitStatus() {
  static int status = kExitSuccess;
  return status;
}

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
  EVT_MENU(ID_UPDATE_DEVICE_LIST, MainFrame::OnUpdateDeviceList)
  EVT_MENU(ID_INSTALL_DRIVER, MainFrame::OnInstallDriver)
  EVT_MENU(ID_REMOVE_DRIVER, MainFrame::OnRemoveDriver)
  EVT_MENU(wxID_EXIT, MainFrame::OnQuit)
  EVT_MENU(ID_DISPLAY_NIC_SETUP_HINTS, MainFrame::OnDisplayNICSetupHints)
  EVT_MENU(ID_ONLINE_DOC_NETWORK_SETUP, MainFrame::OnOnlineDocumentationNetworkSetup)
  EVT_MENU(wxID_HELP, MainFrame::OnOnlineDocumentation)
  EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
  EVT_BUTTON(ID_BUTTON_INSTALL, MainFrame::OnInstallDriver)
  EVT_BUTTON(ID_BUTTON_REMOVE, MainFrame::OnRemoveDriver)
  EVT_BUTTON(ID_BUTTON_DONE, MainFrame::OnQuit)
  EVT_CLOSE(MainFrame::OnClose)
  EVT_TIMER(wxID_ANY, MainFrame::OnTimer)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, wxChar** argv, int argc)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE, "frame"),
      m_removeTimer(this, TIMER_REMOVE),
      m_quitTimer(this, TIMER_QUIT),
      m_images(16, 16, true, 2),
      m_errorStyle(zotools::CreateErrorTextAttr()) {
  const std::vector<wxString> tokens = Tokens(argv, argc);
  m_hidden = IsHiddenRun(tokens);
  const CommandLine commandLine = ParseCommandLine(tokens);
  m_deviceManager = std::make_unique<zoORVANT::duzudav::DeviceManager>();

  auto* action = new wxMenu;
  action->Append(ID_UPDATE_DEVICE_LIST, "&Update Device List\tF5", "");
  action->AppendSeparator();
  m_installItem = action->Append(ID_INSTALL_DRIVER, "&Install Driver\tCTRL+I", "");
  m_removeItem = action->Append(ID_REMOVE_DRIVER, "&Remove Driver\tCTRL+R", "");
  action->AppendSeparator();
  action->Append(wxID_EXIT, "&Quit\tCTRL+Q", "");
  auto* help = new wxMenu;
  help->Append(ID_DISPLAY_NIC_SETUP_HINTS, "Display NIC Setup Hints\tF8", "");
  help->Append(ID_ONLINE_DOC_NETWORK_SETUP, "Online Documentation About Network Setup...\tF9", "");
  help->AppendSeparator();
  help->Append(wxID_HELP, "Online Documentation...\tF12", "");
  help->AppendSeparator();
  help->Append(wxID_ABOUT, "About...\tF1", "");
  auto* bar = new wxMenuBar;
  bar->Append(action, "&Action");
  bar->Append(help, "&Help");
  SetMenuBar(bar);
  wxIcon icon;
  icon.CopyFromBitmap(ApplicationImage());
  SetIcon(icon);
  m_images.Add(StateIcon(false));
  m_images.Add(StateIcon(true));

  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  m_adapterList = new AdapterListCtrl(panel, ID_ADAPTER_LIST, this);
  m_adapterList->InsertColumn(0, "Adapter Name", wxLIST_FORMAT_LEFT, 360);
  m_adapterList->InsertColumn(1, "Filter Driver Status", wxLIST_FORMAT_LEFT, 120);
  m_adapterList->InsertColumn(2, "Connected Devices", wxLIST_FORMAT_LEFT, 320);
  m_adapterList->SetImageList(&m_images, wxIMAGE_LIST_NORMAL);
  m_adapterList->SetImageList(&m_images, wxIMAGE_LIST_SMALL);
  m_adapterList->SetImageList(&m_images, wxIMAGE_LIST_STATE);
  m_log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE, wxDefaultValidator, "text");
  m_installButton = new wxButton(panel, ID_BUTTON_INSTALL, "Install Driver", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
  m_installButton->SetToolTip("Will install the filter driver for all detected network adapters");
  m_removeButton = new wxButton(panel, ID_BUTTON_REMOVE, "Remove Driver", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
  m_removeButton->SetToolTip("Will remove the filter driver from all detected network adapters");
  m_doneButton =
      new wxButton(panel, ID_BUTTON_DONE, "Done", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
  m_doneButton->SetToolTip("Will end the application");
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(m_installButton, 0, wxALL, 7);
  buttons->AddSpacer(7);
  buttons->Add(m_removeButton, 0, wxALL, 7);
  buttons->AddStretchSpacer(100);
  buttons->Add(m_doneButton, 0, wxALL, 7);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(5);
  column->Add(m_adapterList, 3, wxEXPAND);
  column->AddSpacer(3);
  column->Add(m_log, 5, wxEXPAND);
  column->AddSpacer(3);
  column->Add(buttons, 0, wxEXPAND);

  m_administrator = HasAdministratorRights();
  BindProducer(commandLine.producer);
  WriteNormal(wxString::Format("The %s GigE capture filter driver offers enhanced performance for GigE Vision ", kMakerName));
  WriteNormal("streaming devices. Its installation is highly recommended.\n");
  UpdateDeviceList();
  SetMinSize(wxSize(800, 480));
  panel->SetSizer(column);
  zotools::SplashScreenScope::Slot().reset();

  ProcessCommandLine(commandLine);
  zotools::WriteCommandLineSummary(m_log, commandLine.processed, commandLine.invalid, zotools::CreateHeadingTextAttr());
  ReportDriverState();
  bool maximized = false;
  SetSize(zotools::RestoreWindowGeometry(wxRect(0, 0, 800, 480), maximized, wxEmptyString, "MainFrame"));
  if (maximized) Maximize(true);
  RunDeferredCommandLineActions(commandLine);
}

MainFrame::~MainFrame() {
  StopTimers();
  if (m_fn.GCCloseLib) m_fn.GCCloseLib();
  m_hintPages.clear();
  zotools::SaveWindowGeometry(this, "MainFrame");
  if (!m_logFile.empty()) {
    if (FILE* file = std::fopen(m_logFile.utf8_str().data(), "w")) {
      const wxString all = m_log->GetValue();
      const wxScopedCharBuffer text = all.utf8_str();
      std::fwrite(text.data(), 1, text.length(), file);
      std::fclose(file);
    }
  }
  // Only a hidden run is a script's: its status tells what failed.
  ProgramExitStatus() = m_hidden ? m_exitStatus : kExitSuccess;
  wxLog::EnableLogging(false);
  m_devices.clear();
  m_deviceManager.reset();
  m_producer.Unload();
}

void MainFrame::WriteToLogWindow(const wxString& text, const wxTextAttr& style) {
  zotools::AppendStyledText(m_log, text, style);
}
void MainFrame::WriteNormal(const wxString& text) { WriteToLogWindow(text, zotools::CreateNormalTextAttr()); }
void MainFrame::WriteError(const wxString& text) { WriteToLogWindow(text, m_errorStyle); }
void MainFrame::WriteFailure(const wxString& text, int exitStatus) {
  WriteError(text);
  NoteFailure(exitStatus);
}

void MainFrame::BindProducer(const wxString& producerPath) {
  std::vector<wxString> locations = zotools::KitProducerLocations();
  if (!producerPath.empty()) locations = {wxFileName(producerPath).GetAbsolutePath()};
  const wxString message = zotools::LoadProducerLibraryFrom(m_producer, locations);
  if (!message.empty()) WriteNormal(message);
  if (m_producer.IsLoaded()) {
    auto resolve = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_producer.GetSymbol(name));
    };
    const bool was = wxLog::EnableLogging(false);  // a missing export is reported below, once
    resolve(m_fn.GCInitLib, "GCInitLib");
    resolve(m_fn.GCCloseLib, "GCCloseLib");
    resolve(m_fn.GCGetLastError, "GCGetLastError");
    resolve(m_fn.TLIZO_InstallDriver, "TLIZO_InstallDriver");
    resolve(m_fn.TLIZO_RemoveDriver, "TLIZO_RemoveDriver");
    resolve(m_fn.TLIZO_IsDriverInstalled, "TLIZO_IsDriverInstalled");
    resolve(m_fn.TLIZO_CreateBindingList, "TLIZO_CreateBindingList");
    resolve(m_fn.TLIZO_DeleteBindingList, "TLIZO_DeleteBindingList");
    resolve(m_fn.TLIZO_QueryBindingInfo, "TLIZO_QueryBindingInfo");
    resolve(m_fn.TLIZO_ConfigureBindingPath, "TLIZO_ConfigureBindingPath");
    wxLog::EnableLogging(was);
    if (m_fn.GCInitLib) {
      m_driverFunctionsAvailable = m_fn.GCCloseLib && m_fn.GCGetLastError && m_fn.TLIZO_InstallDriver &&
                                   m_fn.TLIZO_RemoveDriver && m_fn.TLIZO_IsDriverInstalled &&
                                   m_fn.TLIZO_CreateBindingList && m_fn.TLIZO_DeleteBindingList &&
                                   m_fn.TLIZO_QueryBindingInfo && m_fn.TLIZO_ConfigureBindingPath;
      const int32_t result = m_fn.GCInitLib();
      if (result != GC_ERR_SUCCESS && result != GC_ERR_RESOURCE_IN_USE)
        WriteFailure(wxString::Format("Failed to initialize the GenTL producer(%d).\n", result), kExitProducerMissing);
    } else {
      WriteError("Can't initialize the GenTL producer due to missing import function(GCInitLib).\n");
    }
  }
  if (!m_driverFunctionsAvailable) {
    NoteFailure(kExitProducerMissing);
    WriteError(
        "One or more required symbols can't be obtained from the transport layer lib. Can't install/remove/configure "
        "capture driver.\n");
    // A hidden run has nobody to close a message box: the log line is all it reports.
    if (!m_hidden)
      wxMessageBox(
          "One or more required symbols can't be resolved from the transport layer lib. Can't install/remove/configure "
          "capture driver.",
          "Failed To Resolve Function Pointers", wxOK | wxICON_ERROR, this);
    return;
  }
  // Changing the network configuration needs administrator rights: checked once, at start-up.
  if (!m_administrator) {
    WriteError(wxString(kNeedsAdministratorRights) + "\n");
    if (!m_hidden) wxMessageBox(kNeedsAdministratorRights, "Administrator Rights Required", wxOK | wxICON_ERROR, this);
  }
}

wxString MainFrame::GetProducerErrorText() {
  GC_ERROR code = 0;
  size_t size = 0;
  m_fn.GCGetLastError(&code, nullptr, &size);
  std::vector<char> text(size + 1, '\0');
  m_fn.GCGetLastError(&code, text.data(), &size);
  return wxString::Format("%s(%d)", wxString::FromUTF8(text.data()), code);
}

void MainFrame::StopTimers() {
  if (m_removeTimer.IsRunning()) m_removeTimer.Stop();
  if (m_quitTimer.IsRunning()) m_quitTimer.Stop();
}

void MainFrame::OnInstallDriver(wxCommandEvent&) { InstallDriver(wxEmptyString, false, 1); }

void MainFrame::OnRemoveDriver(wxCommandEvent&) {
  RemoveDriver(kNdis5Component, false);
  RemoveDriver(kNdis6Component, false);
}

void MainFrame::OnUpdateDeviceList(wxCommandEvent&) {
  wxBusyCursor busy;
  WriteNormal("Updating device list...\n");
  UpdateDeviceList();
  WriteNormal("Done...\n");
}

void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnClose(wxCloseEvent&) {
  StopTimers();
  Destroy();
}

void MainFrame::OnDisplayNICSetupHints(wxCommandEvent&) { ShowNICSetupHints(); }

void MainFrame::OnOnlineDocumentation(wxCommandEvent&) {
  wxLaunchDefaultBrowser(wxString::Format("%s/GUI_section_%s.html", kManualBaseAddress, kToolName));
}

void MainFrame::OnOnlineDocumentationNetworkSetup(wxCommandEvent&) {
  wxLaunchDefaultBrowser(
      wxString::Format("%s/Troubleshooting_section_Checklist_Network_Settings.html", kNetworkChecklistBaseAddress));
}

void MainFrame::OnAbout(wxCommandEvent&) {
  zotools::AboutInfo info;
  info.icon = GetIcon();
  info.parent = this;
  info.name = kToolName;
  info.description = wxString::Format("Configuration tool for %s GigE Vision(tm) host drivers", kMakerName);
  info.firstYear = 2007;
  info.iconCredit = true;
  const wxTextAttr heading = zotools::CreateHeadingTextAttr(), normal = zotools::CreateNormalTextAttr();
  auto hint = [&](const wxTextAttr& style, const wxString& text) { info.usageHints.emplace_back(text, style); };
  hint(heading, "Using the adapter list:\n");
  hint(normal, "Right click on a list entry to get a menu with available options for this adapter.\n");
  hint(normal, wxString::Format("Network adapters will only be listed, when the %s GigE capture filter driver is installed\n",
                                kMakerName));
  hint(normal, "as only then the filter driver can be enabled/disabled for a certain adapter.\n");
  hint(normal, "\n");
  hint(normal, "If no network adapters are listed but the filter driver has been installed this might indicate that\n");
  hint(normal, "either no adapter is currently available in the system or another application has locked\n");
  hint(normal, "the access to the network configuration.\n");
  hint(normal, "\n");
  hint(heading, "Locations this tool will look for NDIS drivers upon the 'install' command:\n");
  hint(normal, wxString::Format(" - %s (the KernelDrivers folder of this installation)\n", KitDriverFolder()));
  hint(normal, " - the folder given with 'install=<folder>'\n");
  hint(normal, "\n");
  hint(heading, "Usage examples:\n");
  hint(normal, wxString::Format("%s install disable=all quit (will install the filter driver, but will disable it on all "
                                "the adapters and then will terminate automatically)\n",
                                kToolName));
  hint(normal, wxString::Format("%s enable=1 enable=3 (will enable the filter driver on adapters 1 and 3)\n", kToolName));
  hint(normal, wxString::Format("%s disable=all enable=allWithAtLeastOneDevice (will enable the filter driver on adapters "
                                "with at least one GigE Vision device and disable it on all others)\n",
                                kToolName));
  hint(normal, wxString::Format("%s welcome install postInstallMessage (used during standard installation)\n", kToolName));
  info.shortcuts = {{"CTRL+I", "Install Filter Driver"},
                    {"CTRL+Q", "Quit"},
                    {"CTRL+R", "Remove Filter Driver"},
                    {"F1", "Display 'About' dialog"},
                    {"F5", "Update device list"},
                    {"F8", "Display NIC Setup Hints"},
                    {"F9", "Online Documentation About Network Setup"},
                    {"F12", "Online Documentation"}};
  info.commandLineOptions = {
      {"'disable=<index or 'all'>'",
       "Will disable the driver at interface <index>. All 'disable' commands will be processed BEFORE the 'enable' "
       "commands"},
      {"'enable=<index, 'all' or 'allWithAtLeastOneDevice'>'", "Will enable the driver at interface <index>"},
      {"'hidden'",
       "Will start the application without showing the splash screen or the application window. This might be useful "
       "when doing a silent installation in combination with the 'quit' parameter"},
      {"'install'", "Will install the driver if it can be located(see 'Usage Hints' for additional information)"},
      {"'install_retry_count=<value>'",
       "Defines the number of retry attempts for the driver installation. This can sometimes be useful when a network "
       "component is currently in use/shutting down. 45 seconds will be spent between 2 consecutive attempts. "
       "Currently this value will only have an effect, if specified BEFORE the 'install' parameter!!!"},
      {"'log_file=<file_name>' or 'lf=<file_name>'",
       wxString::Format("Will write the content of the output window of the application into a file. Passing "
                        "'STDLOGDIR' as the initial path (e.g. STDLOGDIR/file_name.log) will write the file into "
                        "ZOORVANT_DUZUDAV_DATA_DIR/logs thus the file containing the regular %s log-files as well",
                        "Orvant Duzudav")},
      {"'postInstallMessage'", "Will display a message to the user AFTER the filter driver has been installed on the system"},
      {"'producer=<file or folder>'",
       "Will load camtransport.cti from this file or folder instead of from this installation"},
      {"'quit'", "Will automatically terminate the application once all the other command line parameters have been "
                 "processed"},
      {"'remove'", "Will remove the driver"},
      {"'welcome'", "Will display a welcome message to the user explaining what is about to happen"}};
  zotools::ShowAboutDialog(info);
}
