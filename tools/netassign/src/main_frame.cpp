// The main window: menus, device list, property panel, log window, settings and the session's ends.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>

#include "producer_calls.h"
#include "tools_common/about_dialog.h"
#include "tools_common/log_text.h"
#include "tools_common/producer_loading.h"
#include "tools_common/splash_screen_scope.h"
#include "tools_common/window_geometry.h"

namespace {
constexpr const char* kManualBaseAddress = "https://www.corvel.example/manuals/netassign";
// Public reference articles on the terms of the property panel.
constexpr const char* kIPv4Article = "https://en.wikipedia.org/wiki/IPv4";
constexpr const char* kMTUArticle = "https://en.wikipedia.org/wiki/Maximum_transmission_unit";
constexpr const char* kGatewayArticle = "https://en.wikipedia.org/wiki/Default_gateway";
constexpr const char* kMACArticle = "https://en.wikipedia.org/wiki/MAC_address";
constexpr const char* kDHCPArticle = "https://en.wikipedia.org/wiki/Dynamic_Host_Configuration_Protocol";
constexpr const char* kLLAArticle = "https://en.wikipedia.org/wiki/Link-local_address";

wxHyperlinkCtrl* Link(wxWindow* parent, const wxString& label, const char* url) {
  return new wxHyperlinkCtrl(parent, wxID_ANY, label, url, wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE,
                             "hyperlink");
}

wxStaticText* Value(wxWindow* parent, wxWindowID id = wxID_ANY) {
  return new wxStaticText(parent, id, "-", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, "staticText");
}
}  // namespace

int& ProgramExitStatus() {
  static int status = kExitSuccess;
  return status;
}

wxBEGIN_EVENT_TABLE(NetassignFrame, wxFrame)
  EVT_CLOSE(NetassignFrame::OnClose)
  EVT_MENU(wxID_ABOUT, NetassignFrame::OnAbout)
  EVT_MENU(wxID_HELP, NetassignFrame::OnOnlineDocumentation)
  EVT_MENU(wxID_EXIT, NetassignFrame::OnQuit)
  EVT_MENU_RANGE(ID_AUTO_ASSIGN_PERSISTENT, ID_VIEW_PERFORMANCE_ISSUES, NetassignFrame::OnAction)
  EVT_MENU(ID_SET_UP_UNICAST_DISCOVERY, NetassignFrame::OnAction)
  EVT_MENU(ID_UPDATE_DEVICE_LIST, NetassignFrame::OnUpdateDeviceList)
  EVT_MENU(ID_USE_ADVANCED_DEVICE_DISCOVERY, NetassignFrame::OnUpdateDeviceList)
  EVT_MENU(ID_AUTO_FIX, NetassignFrame::OnAutoFixOption)
  EVT_MENU(ID_WARN_IGNORED_INTERFACES, NetassignFrame::OnWarnIgnoredInterfacesOption)
  EVT_TEXT(ID_SELECTED_INTERFACE, NetassignFrame::OnSelectedInterfaceChanged)
  EVT_TEXT(ID_PERSISTENT_ADDRESS, NetassignFrame::OnPersistentAddressChanged)
  EVT_TEXT(ID_PERSISTENT_NETMASK, NetassignFrame::OnPersistentNetmaskChanged)
  EVT_TEXT(ID_PERSISTENT_GATEWAY, NetassignFrame::OnPersistentGatewayChanged)
  EVT_CHOICE(ID_CONNECTED_TO, NetassignFrame::OnConnectedAdapterChanged)
  EVT_BUTTON(ID_APPLY_CHANGES, NetassignFrame::OnApplyChanges)
  EVT_BUTTON(ID_CONFIGURE, NetassignFrame::OnConfigure)
  EVT_CHECKBOX(ID_USE_PERSISTENT_IP, NetassignFrame::OnUsePersistentIP)
  EVT_CHECKBOX(ID_USE_DHCP, NetassignFrame::OnUseDHCP)
  EVT_TIMER(wxID_ANY, NetassignFrame::OnTimer)
wxEND_EVENT_TABLE()

NetassignFrame::NetassignFrame(const wxString& title, const wxPoint& position, const wxSize& size, int argc,
                               wxChar** argv)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE, "frame"),
      m_timer(this, TIMER_MAIN),
      m_normalStyle(zotools::CreateNormalTextAttr()),
      m_errorStyle(zotools::CreateErrorTextAttr()),
      m_headingStyle(zotools::CreateHeadingTextAttr()),
      m_images(20, 20, true, 2) {
  BuildMenus();
  wxIcon icon;
  icon.CopyFromBitmap(ApplicationImage());
  SetIcon(icon);
  m_images.Add(StatusIcon(false));
  m_images.Add(StatusIcon(true));
  BuildWindows();
  RestoreSettings();
  CollectUnicastDiscoveryAddresses();

  const wxString message = zotools::LoadProducerLibraryFrom(m_producer, ProducerLocations());
  if (!message.empty()) WriteNormal(message);
  if (m_producer.IsLoaded()) ResolveProducerEntryPoints();
  else NoteFailure(kExitProducerMissing);
  GC_ERROR result = GC_ERR_SUCCESS;
  NA_CALL0(result, "NetassignFrame::NetassignFrame", GCInitLib, "()");
  NA_CALL(result, "NetassignFrame::NetassignFrame", TLOpen, "( &m_hTLI )", &m_hTLI);
  m_ignoredInterfacesDetected = CheckIgnoredInterfaces();

  ProcessCommandLine(argc, argv);
  if (m_misconfiguredDeviceFound || m_quitRequested || m_ignoredInterfacesDetected) m_timer.StartOnce(1000);
}

NetassignFrame::~NetassignFrame() {
  if (m_timer.IsRunning()) m_timer.Stop();
  zotools::SaveWindowGeometry(this, "MainFrame");
  SaveSettings();
  GC_ERROR result = GC_ERR_SUCCESS;
  for (auto it = m_openInterfaces.begin(); it != m_openInterfaces.end(); ++it)
    NA_CALL(result, "NetassignFrame::~NetassignFrame", IFClose, "( it->second )", it->second);
  m_openInterfaces.clear();
  NA_CALL(result, "NetassignFrame::~NetassignFrame", TLClose, "( m_hTLI )", m_hTLI);
  NA_CALL0(result, "NetassignFrame::~NetassignFrame", GCCloseLib, "()");
  m_devices.clear();
  WriteLogFile();
  // Only a hidden run is a script's: its status tells what failed.
  ProgramExitStatus() = m_hiddenMode ? m_exitStatus : kExitSuccess;
  wxLog::EnableLogging(false);
  m_producer.Unload();
}

void NetassignFrame::BuildMenus() {
  auto* action = new wxMenu;
  m_actionItems[0] = action->Append(ID_AUTO_ASSIGN_PERSISTENT, "Auto-Assign &Persistent IPv4 Address\tCTRL+P", "");
  m_actionItems[1] = action->Append(ID_AUTO_ASSIGN_DHCP, "Auto-Assign &DHCP IPv4 Address\tCTRL+D", "");
  m_actionItems[2] = action->Append(ID_AUTO_ASSIGN_TEMPORARY, "Auto-Assign &Temporary IPv4 Address\tCTRL+T", "");
  m_actionItems[3] =
      action->Append(ID_MANUALLY_ASSIGN_TEMPORARY, "&Manually Assign Temporary IPv4 Address\tCTRL+M", "");
  m_actionItems[4] = action->Append(ID_VIEW_PERFORMANCE_ISSUES, "&View Potential Performance Issues\tCTRL+V", "");
  action->AppendSeparator();
  action->Append(ID_SET_UP_UNICAST_DISCOVERY, "Set Up Unicast Device Discovery\tCTRL+U", "");
  action->AppendSeparator();
  action->Append(ID_UPDATE_DEVICE_LIST, "Update Device List\tF5", "");
  action->AppendSeparator();
  action->Append(wxID_EXIT, "&Quit\tCTRL+Q", "");
  auto* settings = new wxMenu;
  m_useAdvancedDiscovery = settings->AppendCheckItem(ID_USE_ADVANCED_DEVICE_DISCOVERY, "Use Advanced Device Discovery", "");
  m_autoFix = settings->AppendCheckItem(ID_AUTO_FIX, "Auto-fix Invalid Network Configurations", "");
  settings->AppendSeparator();
  m_warnIgnored = settings->AppendCheckItem(ID_WARN_IGNORED_INTERFACES, "Warn If Ignored Interfaces Are Detected", "");
  auto* help = new wxMenu;
  help->Append(wxID_HELP, "Online Documentation...\tF12", "");
  help->AppendSeparator();
  help->Append(wxID_ABOUT, "About...\tF1", "");
  auto* bar = new wxMenuBar;
  bar->Append(action, "&Action");
  bar->Append(settings, "&Settings");
  bar->Append(help, "&Help");
  SetMenuBar(bar);
}

void NetassignFrame::BuildWindows() {
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  m_verticalSplitter = new wxSplitterWindow(panel, ID_SPLITTER_VERTICAL, wxDefaultPosition, wxDefaultSize, wxSP_3D,
                                            "splitter");
  m_verticalSplitter->SetMinimumPaneSize(400);
  m_horizontalSplitter = new wxSplitterWindow(m_verticalSplitter, ID_SPLITTER_HORIZONTAL, wxDefaultPosition,
                                              wxDefaultSize, wxSP_3D, "splitter");
  m_horizontalSplitter->SetMinimumPaneSize(240);
  m_deviceList = new DeviceListCtrl(m_horizontalSplitter, ID_DEVICE_LIST, this);
  m_deviceList->SetImageList(&m_images, wxIMAGE_LIST_SMALL);
  m_log = new wxTextCtrl(m_horizontalSplitter, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE, wxDefaultValidator, "text");

  auto* properties = new wxScrolledWindow(m_verticalSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxHSCROLL | wxVSCROLL, "panel");
  properties->SetScrollRate(10, 10);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_configure = new wxButton(properties, ID_CONFIGURE, "&Configure", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  m_apply = new wxButton(properties, ID_APPLY_CHANGES, "&Apply Changes", wxDefaultPosition, wxDefaultSize, 0,
                         wxDefaultValidator, "button");
  buttons->Add(m_configure, 0, wxALL, 4);
  buttons->Add(m_apply, 0, wxALL, 4);
  column->Add(buttons, 0, wxALIGN_RIGHT);
  const int border = 2 * wxSizerFlags::GetDefaultBorder();
  auto grid = [&](wxWindow* parent) {
    auto* g = new wxFlexGridSizer(2, 4, 4);
    g->AddGrowableCol(1);
    (void)parent;
    return g;
  };
  auto row = [&](wxFlexGridSizer* g, wxWindow* parent, const wxString& label, wxWindow* value) {
    g->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
           wxALIGN_CENTER_VERTICAL);
    g->Add(value, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  };

  auto* deviceBox = new wxStaticBoxSizer(wxVERTICAL, properties, "Device Information: ");
  wxWindow* db = deviceBox->GetStaticBox();
  auto* deviceGrid = grid(db);
  row(deviceGrid, db, "DeviceManufacturerInfo: ", m_manufacturer = Value(db, ID_MANUFACTURER_INFO));
  row(deviceGrid, db, "Serial Number: ", m_serial = Value(db, ID_SERIAL_NUMBER));
  row(deviceGrid, db, "User Defined Name (DeviceUserID): ",
      m_userDefinedName = new wxTextCtrl(db, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                         "text"));
  row(deviceGrid, db, "Interface Count: ", m_interfaceCount = Value(db, ID_INTERFACE_COUNT));
  deviceBox->Add(deviceGrid, 1, wxEXPAND | wxALL, border);
  column->Add(deviceBox, 0, wxEXPAND | wxALL, 5);

  auto* configBox = new wxStaticBoxSizer(wxVERTICAL, properties, "Interface Configuration: ");
  wxWindow* cb = configBox->GetStaticBox();
  auto* selected = new wxBoxSizer(wxHORIZONTAL);
  selected->Add(new wxStaticText(cb, wxID_ANY, "Selected Interface:", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  m_selectedInterface = new wxSpinCtrl(cb, ID_SELECTED_INTERFACE, "0", wxDefaultPosition, wxDefaultSize,
                                       wxSP_ARROW_KEYS, 0, 3, 0, "wxSpinCtrl");
  selected->Add(m_selectedInterface, 1);
  configBox->Add(selected, 0, wxEXPAND | wxALL, 5);

  auto* currentBox = new wxStaticBoxSizer(wxVERTICAL, cb, "Current Interface Parameter: ");
  wxWindow* ub = currentBox->GetStaticBox();
  auto* currentGrid = grid(ub);
  row(currentGrid, ub, "IPv4 Address: ", m_currentAddress = Value(ub));
  row(currentGrid, ub, "Subnet Mask: ", m_currentNetmask = Value(ub));
  auto linkRow = [&](wxFlexGridSizer* g, wxWindow* label, wxWindow* value) {
    g->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    g->Add(value, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  };
  linkRow(currentGrid, Link(ub, "Default Gateway: ", kGatewayArticle), m_currentGateway = Value(ub));
  linkRow(currentGrid, Link(ub, "MAC Address: ", kMACArticle), m_macAddress = Value(ub));
  m_connectedTo = new wxChoice(ub, ID_CONNECTED_TO, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                               "comboBox");
  m_connectedTo->Append("-");
  m_connectedTo->SetSelection(0);
  row(currentGrid, ub, "Connected To IPv4 Address: ", m_connectedTo);
  row(currentGrid, ub, "Connected Adapter Netmask: ", m_connectedNetmask = Value(ub));
  row(currentGrid, ub, "Connected Adapter MTU(Bytes): ", m_connectedMTU = Value(ub));
  row(currentGrid, ub, "Connected Adapter Link Speed(MBps): ", m_connectedLinkSpeed = Value(ub));
  auto* currentLinks = new wxBoxSizer(wxHORIZONTAL);
  currentLinks->Add(Link(ub, "IPv4", kIPv4Article), 0, wxALIGN_CENTER_VERTICAL);
  currentLinks->Add(new wxStaticText(ub, wxID_ANY, ", ", wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                    wxALIGN_CENTER_VERTICAL);
  currentLinks->Add(Link(ub, "MTU", kMTUArticle), 0, wxALIGN_CENTER_VERTICAL);
  currentGrid->Add(new wxStaticText(ub, wxID_ANY, "More Information: ", wxDefaultPosition, wxDefaultSize, 0,
                                    "staticText"),
                   0, wxALIGN_CENTER_VERTICAL);
  currentGrid->Add(currentLinks, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  currentBox->Add(currentGrid, 1, wxEXPAND | wxALL, border);
  configBox->Add(currentBox, 0, wxEXPAND | wxALL, 5);

  auto* persistentBox = new wxStaticBoxSizer(wxVERTICAL, cb, "Persistent IPv4 Address: ");
  wxWindow* pb = persistentBox->GetStaticBox();
  auto* persistentGrid = grid(pb);
  m_persistentAddress = new wxTextCtrl(pb, ID_PERSISTENT_ADDRESS, "", wxDefaultPosition, wxDefaultSize, 0,
                                       IPv4StringValidator(), "text");
  m_persistentNetmask = new wxTextCtrl(pb, ID_PERSISTENT_NETMASK, "255.255.255.0", wxDefaultPosition, wxDefaultSize, 0,
                                       IPv4StringValidator(), "text");
  m_persistentGateway = new wxTextCtrl(pb, ID_PERSISTENT_GATEWAY, "", wxDefaultPosition, wxDefaultSize, 0,
                                       IPv4StringValidator(), "text");
  row(persistentGrid, pb, "IPv4 Address: ", m_persistentAddress);
  row(persistentGrid, pb, "Subnet Mask: ", m_persistentNetmask);
  row(persistentGrid, pb, "Default Gateway: ", m_persistentGateway);
  persistentBox->Add(persistentGrid, 1, wxEXPAND | wxALL, border);
  configBox->Add(persistentBox, 0, wxEXPAND | wxALL, 5);

  auto* ipBox = new wxStaticBoxSizer(wxVERTICAL, cb, "IP Configuration: ");
  wxWindow* ib = ipBox->GetStaticBox();
  m_usePersistentIP = new wxCheckBox(ib, ID_USE_PERSISTENT_IP, "Use Persistent IP");
  m_useDHCP = new wxCheckBox(ib, ID_USE_DHCP, "Use DHCP");
  m_useLLA = new wxCheckBox(ib, wxID_ANY, "Use LLA (Link-local address a.k.a auto-IP or zero config)");
  m_useLLA->SetValue(true);
  m_useLLA->Disable();
  ipBox->Add(m_usePersistentIP, 0, wxEXPAND | wxALL, 5);
  ipBox->Add(m_useDHCP, 0, wxEXPAND | wxALL, 5);
  ipBox->Add(m_useLLA, 0, wxEXPAND | wxALL, 5);
  auto* ipLinks = new wxBoxSizer(wxHORIZONTAL);
  ipLinks->Add(new wxStaticText(ib, wxID_ANY, "More Information: ", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
               0, wxALIGN_CENTER_VERTICAL);
  ipLinks->Add(Link(ib, "DHCP", kDHCPArticle), 0, wxALIGN_CENTER_VERTICAL);
  ipLinks->Add(new wxStaticText(ib, wxID_ANY, ", ", wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
               wxALIGN_CENTER_VERTICAL);
  ipLinks->Add(Link(ib, "LLA", kLLAArticle), 0, wxALIGN_CENTER_VERTICAL);
  ipBox->Add(ipLinks, 0, wxEXPAND | wxALL, 3 * wxSizerFlags::GetDefaultBorder());
  configBox->Add(ipBox, 0, wxEXPAND | wxALL, 5);
  column->Add(configBox, 0, wxEXPAND | wxALL, 5);
  column->AddSpacer(25);
  properties->SetSizer(column);

  m_horizontalSplitter->SplitHorizontally(m_deviceList, m_log);
  m_verticalSplitter->SplitVertically(m_horizontalSplitter, properties);
  auto* main = new wxBoxSizer(wxVERTICAL);
  main->Add(m_verticalSplitter, 1, wxEXPAND);
  panel->SetSizer(main);
  m_apply->Disable();
  m_configure->Disable();
  for (wxMenuItem* item : m_actionItems)
    if (item->GetId() != ID_MANUALLY_ASSIGN_TEMPORARY) item->Enable(false);
}

void NetassignFrame::RestoreSettings() {
  wxConfigBase* config = wxConfigBase::Get(true);
  m_useAdvancedDiscovery->Check(config->ReadLong("/MainFrame/useAdvancedDeviceDiscovery", 1) != 0);
  m_autoFix->Check(config->ReadLong("/MainFrame/autoFixNetworkingIssues", 1) != 0);
  m_warnIgnored->Check(config->ReadLong("/MainFrame/showWarningOnIgnoredInterfaces", 1) != 0);
  const long vertical = config->ReadLong("/MainFrame/verticalSplitter", -1);
  const long horizontal = config->ReadLong("/MainFrame/horizontalSplitter", -1);
  bool maximized = false;
  const wxRect rect = zotools::RestoreWindowGeometry(wxRect(0, 0, 1024, 768), maximized, wxEmptyString, "MainFrame");
  SetClientSize(GetChildren().front()->GetSizer()->GetMinSize());
  GetChildren().front()->GetSizer()->SetSizeHints(this);
  SetSize(rect);
  // The property panel shows its texts whole: without a stored sash it gets the width its layout
  // needs, and the window grows for it as far as the screen allows.
  const int panelWidth = m_verticalSplitter->GetWindow2()->GetSizer()->GetMinSize().GetWidth() +
                         wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + 4;
  if (vertical < 0 && !maximized) {
    const int needed = m_verticalSplitter->GetMinimumPaneSize() + m_verticalSplitter->GetSashSize() + panelWidth;
    const int screen = wxDisplay(this).GetClientArea().GetWidth();
    if (GetClientSize().GetWidth() < needed) SetClientSize(std::min(needed, screen), GetClientSize().GetHeight());
  }
  if (maximized) {
    SetSize(wxDisplay(this).GetClientArea());  // the screen's size also where no window manager maximises
    Maximize(true);
  }
  m_verticalSplitter->SetSashPosition(vertical < 0 ? -panelWidth : vertical, true);
  m_horizontalSplitter->SetSashPosition(horizontal, true);
}

void NetassignFrame::SaveSettings() {
  wxConfigBase* config = wxConfigBase::Get(true);
  const bool was = wxLog::EnableLogging(false);
  config->Write("/MainFrame/useAdvancedDeviceDiscovery", m_useAdvancedDiscovery->IsChecked());
  config->Write("/MainFrame/autoFixNetworkingIssues", m_autoFix->IsChecked());
  config->Write("/MainFrame/showWarningOnIgnoredInterfaces", m_warnIgnored->IsChecked());
  config->Write("/MainFrame/verticalSplitter", m_verticalSplitter->GetSashPosition());
  config->Write("/MainFrame/horizontalSplitter", m_horizontalSplitter->GetSashPosition());
  config->Flush();
  wxLog::EnableLogging(was);
}

void NetassignFrame::WriteLogFile() {
  if (m_logFile.empty()) return;
  FILE* file = std::fopen(m_logFile.utf8_str().data(), "w");
  if (!file) return;
  const wxString all = m_log->GetValue();
  const wxScopedCharBuffer text = all.utf8_str();
  std::fwrite(text.data(), 1, text.length(), file);
  std::fclose(file);
}

void NetassignFrame::WriteToLogWindow(const wxString& text, const wxTextAttr& style) {
  zotools::AppendStyledText(m_log, text, style);
}
void NetassignFrame::WriteNormal(const wxString& text) { WriteToLogWindow(text, m_normalStyle); }
void NetassignFrame::WriteError(const wxString& text) { WriteToLogWindow(text, m_errorStyle); }
void NetassignFrame::WriteFailure(const wxString& text, int exitStatus) {
  WriteError(text);
  NoteFailure(exitStatus);
}

bool NetassignFrame::ShowMessage(const wxString& caption, const wxString& message, long style, bool isError) {
  const wxString line = wxString::Format("%s: %s\n", caption, message);
  if (m_hiddenMode) {
    WriteToLogWindow(line, isError ? m_errorStyle : m_normalStyle);
    // Nobody can answer a question in a hidden run: only the command line can confirm it.
    return (style & wxYES) == 0 || commandLineConfirms();
  }
  if (isError) WriteError(line);
  wxMessageDialog dialog(this, message, caption, style);
  const int answer = dialog.ShowModal();
  return answer == wxID_OK || answer == wxID_APPLY || answer == wxID_YES || answer == wxID_YESTOALL;
}

void NetassignFrame::OnClose(wxCloseEvent&) {
  if (m_timer.IsRunning()) m_timer.Stop();
  Destroy();
}

void NetassignFrame::OnQuit(wxCommandEvent&) { Close(true); }

void NetassignFrame::OnAbout(wxCommandEvent&) {
  zotools::AboutInfo info;
  info.icon = GetIcon();
  info.parent = this;
  info.name = kToolName;
  info.description = "Configuration tool for network related settings of GigE Vision(tm) devices";
  info.firstYear = 2008;
  info.iconCredit = true;
  const wxTextAttr normal = zotools::CreateNormalTextAttr();
  auto hint = [&](const wxString& text) { info.usageHints.emplace_back(text, normal); };
  hint(wxString::Format("%s device=HW004217 usePersistentIP=0;1 persistentIPAddress=0;172.111.2.1 "
                        "persistentSubnetMask=0;255.255.255.0 persistentDefaultGateway=0;172.111.2.2 quit\n\n",
                        kToolName));
  hint(wxString::Format("%s forceAutoConfigurePersistent=192.168.* quit (will automatically enable persistent IPv4 "
                        "address acquisition for all devices with an incorrect network setup on Ethernet adapters with "
                        "an IP address matching the value after the '=' character and will terminate the application "
                        "automatically afterwards)\n\n",
                        kToolName));
  hint(wxString::Format("%s facd=192.168.1.* (will automatically enable DHCP address acquisition for all devices with "
                        "an incorrect network setup on Ethernet adapters with an IP address matching the value after "
                        "the '=' character)\n\n",
                        kToolName));
  hint("Both 'force*' parameters will only apply to misconfigured devices utilizing a persistent IP address and the "
       "'Auto-fix Invalid Network Configurations' option from 'Settings' menu is active.\n");
  info.shortcuts = {{"CTRL+D", "Auto-Assign DHCP IPv4 Address"},
                    {"CTRL+M", "Manually Assign Temporary IPv4 Address"},
                    {"CTRL+P", "Auto-Assign Persistent IPv4 Address"},
                    {"CTRL+Q", "Quit"},
                    {"CTRL+T", "Auto-Assign Temporary IPv4 Address"},
                    {"CTRL+V", "View Potential Performance Issues"},
                    {"F1", "Display 'About' dialog"},
                    {"F5", "Update device list"},
                    {"F12", "Online Documentation"}};
  info.commandLineOptions = {
      {"'device' or 'd'", "Selects a serial number of a device for configuration"},
      {"'forceAutoConfigureDHCP' or 'facd'",
       "Configures devices using misconfigured IP addresses connected to the adapter specified by a wildcard to use "
       "DHCP mode. If no wildcard is specified every detected misconfigured device will be configured to use DHCP "
       "mode. (syntax: <Adapter IP address wildcard>)"},
      {"'forceAutoConfigurePersistent' or 'facp'",
       "Assigns automatically a persistent IP address to devices connected to the adapter specified by a wildcard. If "
       "no wildcard is specified every misconfigured device will set up for a persistent IP address. (syntax: "
       "<Adapter IP address wildcard>)"},
      {"'hidden'",
       "Will start the application without showing the splash screen or the application window. This might be "
       "useful when doing a silent configuration in combination with the 'quit' parameter"},
      {"'log_file' or 'lf'", "Specifies a log file storing the content of this text control upon application shutdown"},
      {"'persistentIPAddress'",
       "Defines a persistent IP address for the device currently selected(value syntax: <interface index>;<value>)"},
      {"'persistentSubnetMask'",
       "Defines a persistent subnet mask for the device currently selected(value syntax: <interface index>;<value>)"},
      {"'persistentDefaultGateway'",
       "Defines a persistent default gateway for the device currently selected(value syntax: <interface "
       "index>;<value>)"},
      {"'quit' or 'q'", "Terminates the application automatically after all the configuration has been applied"},
      {"'useDHCP'",
       "Enables/disables the usage of DHCP for the device currently selected(value syntax: <interface index>;<value>)"},
      {"'userDefinedName' or 'udn'", "Sets a user defined name for the device currently selected"},
      {"'usePersistentIP'",
       "Enables/disables the usage of a persistent IP address for the device currently selected(value syntax: "
       "<interface index>;<value>)"}};
  zotools::ShowAboutDialog(info);
}

void NetassignFrame::OnOnlineDocumentation(wxCommandEvent&) {
  wxLaunchDefaultBrowser(wxString::Format("%s/GUI_section_%s.html", kManualBaseAddress, kToolName));
}

void NetassignFrame::OnAction(wxCommandEvent& event) {
  const long row = m_deviceList->selectedIndex();
  switch (event.GetId()) {
    case ID_AUTO_ASSIGN_PERSISTENT: AutoAssignPersistentIPOrDHCP(row, true); break;
    case ID_AUTO_ASSIGN_DHCP: AutoAssignPersistentIPOrDHCP(row, false); break;
    case ID_AUTO_ASSIGN_TEMPORARY: AutoAssignTemporaryIP(row); break;
    case ID_MANUALLY_ASSIGN_TEMPORARY: ManuallyAssignTemporaryIP(row); break;
    case ID_VIEW_PERFORMANCE_ISSUES: ShowPerformanceIssues(row); break;
    case ID_SET_UP_UNICAST_DISCOVERY: OnSetUpUnicastDiscovery(); break;
  }
}

void NetassignFrame::OnUpdateDeviceList(wxCommandEvent&) { UpdateDeviceList(true, 2); }

void NetassignFrame::OnAutoFixOption(wxCommandEvent&) {
  if (m_autoFix->IsChecked()) {
    FillDeviceListRows(false);
    if (m_misconfiguredDeviceFound) m_timer.StartOnce(1000);
  }
}

void NetassignFrame::OnWarnIgnoredInterfacesOption(wxCommandEvent&) {
  if (m_warnIgnored->IsChecked() && m_ignoredInterfacesDetected) m_timer.StartOnce(1000);
}

void NetassignFrame::OnSelectedInterfaceChanged(wxCommandEvent&) {
  if (m_panelUpdating) return;
  WriteNormal(wxString::Format("Interface %d selected\n", m_selectedInterface->GetValue()));
  UpdatePropertyPanel(true);
}

void NetassignFrame::OnConnectedAdapterChanged(wxCommandEvent&) { UpdateConnectionInfo(); }

void NetassignFrame::OnPersistentAddressChanged(wxCommandEvent&) {
  if (m_panelUpdating) return;
  FillPersistentDefaults(m_persistentAddress, m_persistentNetmask, m_persistentGateway);
  InterfaceInfo& link = m_interfaceInfo[SelectedLink()];
  link.persistentIPAddress_ = m_persistentAddress->GetValue().ToStdString();
  link.persistentSubnetMask_ = m_persistentNetmask->GetValue().ToStdString();
  link.persistentDefaultGateway_ = m_persistentGateway->GetValue().ToStdString();
}

void NetassignFrame::OnPersistentNetmaskChanged(wxCommandEvent&) {
  if (!m_panelUpdating) m_interfaceInfo[SelectedLink()].persistentSubnetMask_ = m_persistentNetmask->GetValue().ToStdString();
}

void NetassignFrame::OnPersistentGatewayChanged(wxCommandEvent&) {
  if (!m_panelUpdating)
    m_interfaceInfo[SelectedLink()].persistentDefaultGateway_ = m_persistentGateway->GetValue().ToStdString();
}

void NetassignFrame::OnUsePersistentIP(wxCommandEvent&) {
  const bool on = m_usePersistentIP->IsChecked();
  m_interfaceInfo[SelectedLink()].persistentIPEnabled_ = on;
  m_persistentAddress->Enable(on);
  m_persistentNetmask->Enable(on);
  m_persistentGateway->Enable(on);
}

void NetassignFrame::OnUseDHCP(wxCommandEvent&) { m_interfaceInfo[SelectedLink()].DHCPEnabled_ = m_useDHCP->IsChecked(); }

void NetassignFrame::OnConfigure(wxCommandEvent&) { UpdatePropertyPanel(true); }

void NetassignFrame::OnApplyChanges(wxCommandEvent&) {
  if (m_deviceList->selectedIndex() < 0) {
    WriteFailure("ERROR: No device selected.\n", kExitDevice);
    return;
  }
  DeviceRecord* record = SelectedRecord();
  if (!record) {
    WriteFailure(wxString::Format("ERROR: Could not obtain serial number for device %s.\n",
                                  m_deviceList->GetItemText(m_deviceList->selectedIndex(), 0)),
                 kExitDevice);
    return;
  }
  ApplyChanges(record->serialNumber_, record->modelName_, connectedAdapter(), m_userDefinedName->GetValue());
}

void NetassignFrame::OnTimer(wxTimerEvent& event) {
  if (event.GetId() != TIMER_MAIN) return;
  // Nothing is asked while the splash is still up.
  if (zotools::SplashScreenScope::Slot()) {
    m_timer.StartOnce(100);
    return;
  }
  if (m_ignoredInterfacesDetected && m_warnIgnored->IsChecked()) PromptIgnoredInterfaces();
  // A force option on the command line acts whatever the menu option says.
  if (m_misconfiguredDeviceFound && (m_autoFix->IsChecked() || m_forceAutoPersistent || m_forceAutoDHCP))
    AutoFixInvalidNetworkConfigurations();
  m_misconfiguredDeviceFound = false;
  if (m_quitRequested) Close(true);
}

void NetassignFrame::PromptIgnoredInterfaces() {
  bool fix = false;
  if (m_hiddenMode) {
    // Nobody can answer in a hidden run: the warning goes to the log and nothing is started.
    fix = false;
  } else {
    MessageDialogPopUpWithCheckbox dialog(
        this, wxID_ANY, "Ignored Interfaces Detected!",
        "At least one network interface on this system will not show\n any devices connected to it.\n\nClick 'Fix "
        "Issue' to fix this issue (will launch OrvantControlCenter)\n\nClick 'Ignore' to ignore this issue and "
        "continue",
        wxString::Format("Always do this check on %s start", kToolName), "Fix Issue", "Ignore", m_warnIgnored->IsChecked());
    fix = dialog.ShowModal() == wxID_YES;
    m_warnIgnored->Check(dialog.checked());
  }
  if (fix) {
    wxExecute("OrvantControlCenter interfaceConfiguration=1", wxEXEC_ASYNC);
    m_quitRequested = true;
  } else {
    WriteNormal("\nWARNING: Some interfaces are being ignored during device enumeration!!! Devices connected to those "
                "interfaces will NOT appear in the device list above. To fix this issue re-enable "
                "Menu->Settings->'Warn If Ignored Interfaces Are Detected'");
  }
}
