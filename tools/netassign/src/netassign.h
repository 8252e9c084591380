// netassign: lists the GigE Vision devices behind every network adapter with their network state and
// assigns temporary (FORCEIP) and persistent IP configurations, through camtransport.cti.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/dynlib.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/valtext.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gentl/gentl.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxMenu;
class wxMenuItem;
class wxSpinCtrl;
class wxSplitterWindow;
class wxStaticText;
class NetassignFrame;

inline constexpr const char* kToolName = "netassign";
inline constexpr const char* kMakerName = "Corvel";
inline constexpr const char* kSubnetMismatch = "SUBNET MISMATCH! CAN'T QUERY DATA";
inline constexpr const char* kInvalidAddressText = "This IP address is not valid!";
inline constexpr unsigned kMaxLinks = 4;
inline constexpr const char* kCannotOpenNote = "Cannot open device thus cannot check data stream parameters";

enum {
  ID_AUTO_ASSIGN_PERSISTENT = 6000,
  ID_AUTO_ASSIGN_DHCP = 6001,
  ID_AUTO_ASSIGN_TEMPORARY = 6002,
  ID_MANUALLY_ASSIGN_TEMPORARY = 6003,
  ID_VIEW_PERFORMANCE_ISSUES = 6004,
  ID_SET_UP_UNICAST_DISCOVERY = 6005,
  ID_UPDATE_DEVICE_LIST = 6006,
  ID_USE_ADVANCED_DEVICE_DISCOVERY = 6007,
  ID_AUTO_FIX = 6008,
  ID_WARN_IGNORED_INTERFACES = 6009,
  ID_SPLITTER_VERTICAL = 6010,
  ID_SPLITTER_HORIZONTAL = 6011,
  ID_MANUFACTURER_INFO = 6012,
  ID_SERIAL_NUMBER = 6013,
  ID_INTERFACE_COUNT = 6014,
  ID_SELECTED_INTERFACE = 6015,
  ID_CONNECTED_TO = 6016,
  ID_PERSISTENT_ADDRESS = 6017,
  ID_PERSISTENT_NETMASK = 6018,
  ID_PERSISTENT_GATEWAY = 6019,
  ID_USE_PERSISTENT_IP = 6020,
  ID_USE_DHCP = 6021,
  ID_CONFIGURE = 6022,
  ID_APPLY_CHANGES = 6023,
  ID_DEVICE_LIST = 1000,
  ID_LIST_AUTO_ASSIGN_PERSISTENT = 1001,
  ID_LIST_AUTO_ASSIGN_DHCP = 1002,
  ID_LIST_AUTO_ASSIGN_TEMPORARY = 1003,
  ID_LIST_MANUALLY_ASSIGN_TEMPORARY = 1004,
  ID_LIST_VIEW_PERFORMANCE_ISSUES = 1005,
  TIMER_MAIN = 0
};

// Exit status of a hidden run: 0, or the kind of the first failure it logged (tools/README.md lists them).
enum ExitStatus {
  kExitSuccess = 0,
  kExitCommandLine = 2,       // an invalid command-line parameter
  kExitUnknownDevice = 3,     // device= without a serial, or with one no listed device has
  kExitValidation = 4,        // an address, mask or gateway refused by the validation check
  kExitForceIP = 5,           // FORCEIP failed
  kExitProducerCall = 6,      // a producer call failed (a write the device refused, an open, ...)
  kExitDevice = 7,            // a device not found for an operation or its reset, no free address, ...
  kExitProducerMissing = 8,   // camtransport.cti or one of its functions is missing
};
// The program's exit status, set when the main window is destroyed.
int& ProgramExitStatus();

// The producer functions the tool calls; null when the producer does not export one.
struct ProducerFunctions {
  decltype(&::GCInitLib) GCInitLib = nullptr;
  decltype(&::GCCloseLib) GCCloseLib = nullptr;
  decltype(&::TLOpen) TLOpen = nullptr;
  decltype(&::TLClose) TLClose = nullptr;
  decltype(&::TLUpdateInterfaceList) TLUpdateInterfaceList = nullptr;
  decltype(&::TLGetNumInterfaces) TLGetNumInterfaces = nullptr;
  decltype(&::TLGetInterfaceID) TLGetInterfaceID = nullptr;
  decltype(&::TLOpenInterface) TLOpenInterface = nullptr;
  decltype(&::IFClose) IFClose = nullptr;
  decltype(&::IFUpdateDeviceList) IFUpdateDeviceList = nullptr;
  decltype(&::IFGetNumDevices) IFGetNumDevices = nullptr;
  decltype(&::IFGetDeviceID) IFGetDeviceID = nullptr;
  decltype(&::IFGetInfo) IFGetInfo = nullptr;
  decltype(&::IFGetDeviceInfo) IFGetDeviceInfo = nullptr;
  decltype(&::IFOpenDevice) IFOpenDevice = nullptr;
  decltype(&::DevClose) DevClose = nullptr;
  decltype(&::DevGetNumDataStreams) DevGetNumDataStreams = nullptr;
  decltype(&::DevGetDataStreamID) DevGetDataStreamID = nullptr;
  decltype(&::DevOpenDataStream) DevOpenDataStream = nullptr;
  decltype(&::DSGetInfo) DSGetInfo = nullptr;
  decltype(&::DSClose) DSClose = nullptr;
  decltype(&::TLIZO_IFGetDeviceInterfaceInfo) TLIZO_IFGetDeviceInterfaceInfo = nullptr;
  decltype(&::TLIZO_IFSetInterfaceParam) TLIZO_IFSetInterfaceParam = nullptr;
  decltype(&::TLIZO_DevSetParam) TLIZO_DevSetParam = nullptr;
  decltype(&::TLIZO_DevSetInterfaceParam) TLIZO_DevSetInterfaceParam = nullptr;
  decltype(&::TLIZO_ForceIP) TLIZO_ForceIP = nullptr;
  decltype(&::TLIZO_MACFromSerial) TLIZO_MACFromSerial = nullptr;
  decltype(&::TLIZO_IsValidIPv4Address) TLIZO_IsValidIPv4Address = nullptr;
  decltype(&::TLIZO_DoAddressesMatch) TLIZO_DoAddressesMatch = nullptr;
};

// One network link of a device.
struct InterfaceInfo {
  std::string currentIPAddress_;
  std::string currentSubnetMask_;
  std::string currentDefaultGateway_;
  std::string persistentIPAddress_;
  std::string persistentSubnetMask_;
  std::string persistentDefaultGateway_;
  std::string MACAddress_;
  bool8_t supportsLLA_ = 0;
  bool8_t supportsDHCP_ = 0;
  bool8_t supportsPersistentIP_ = 0;
  bool8_t LLAEnabled_ = 1;
  bool8_t DHCPEnabled_ = 0;
  bool8_t persistentIPEnabled_ = 0;
};

// A host adapter through which a device answered.
struct AdapterEntry {
  std::string adapterIPAddress_;
  std::string adapterNetmask_;
  uint32_t adapterMTU_ = 0xFFFFFFFF;
  uint32_t adapterLinkSpeed_ = 0;
};

enum DeviceStatus {
  dsNotChecked = 0,
  dsNoIssues = 1,
  dsCannotOpen = 2,
  dsUnicastOutsideSubnet = 3,
  dsPerformanceIssues = 4,
  dsMisconfigured = 5
};

class PerformanceIssuesDlg : public wxDialog {
 public:
  PerformanceIssuesDlg(wxWindow* parent, wxWindowID id, const wxString& title);
  wxTreeCtrl* tree() const { return m_tree; }
  void ExpandAllItems();

 private:
  void OnOkButton(wxCommandEvent& event);
  void OnCancelButton(wxCommandEvent& event);
  wxTreeCtrl* m_tree;
  wxDECLARE_EVENT_TABLE();
};

// A question with two buttons and a check box the caller reads afterwards.
class MessageDialogPopUpWithCheckbox : public wxDialog {
 public:
  MessageDialogPopUpWithCheckbox(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                                 const wxString& checkLabel, const wxString& firstButton, const wxString& secondButton,
                                 bool checked);
  bool checked() const;

 private:
  void OnFirstButton(wxCommandEvent& event);
  void OnSecondButton(wxCommandEvent& event);
  wxCheckBox* m_check;
  wxDECLARE_EVENT_TABLE();
};

struct DeviceRecord {
  std::string deviceName_;
  std::string serialNumber_;
  std::string modelName_;
  std::string vendorName_;
  std::string userDefinedName_;
  bool discoveredByUnicast_ = false;
  bool supportsUserDefinedName_ = false;
  std::vector<AdapterEntry> adapters_;
  uint32_t interfaceCount_ = 1;
  std::array<InterfaceInfo, kMaxLinks> interfaceInfo_;
  int32_t recordID_ = 0;
  int32_t status_ = dsNotChecked;
  std::string performanceIssuesText_ = "Not Checked";
  std::vector<std::string> performanceIssues_;  // every finding of the last check
  std::unique_ptr<PerformanceIssuesDlg> performanceIssuesDlg_;
  ~DeviceRecord() {
    if (performanceIssuesDlg_) performanceIssuesDlg_.release()->Destroy();
  }
};

// IPv4 text to number, first dotted part most significant; false when it does not parse.
bool ParseIPv4(const std::string& text, uint32_t& value);
std::string IPv4ToString(uint32_t value);
// Network part of each pair, 0 for a pair that does not parse; true when they are equal.
bool IsSameSubnet(const std::string& addressA, const std::string& netmaskA, const std::string& addressB,
                  const std::string& netmaskB);
const char* GetDeviceStatusText(int status);
// Whether an adapter address matches a wildcard: '*' one character, a final '*' of a shorter pattern
// the rest; a pattern longer than the address does not match.
bool MatchesAdapterWildcard(const std::string& address, const std::string& wildcard);
// Decimal integer as the command line reads it: leading blanks, one sign, digits up to the first other.
long ReadDecimal(const wxString& text);
// Whether a token's key (before the first '=', any case) is "hidden".
bool IsHiddenRun(int argc, wxChar** argv);
// The places camtransport.cti is loaded from: GENICAM_GENTL64_PATH's absolute entries, then the kit's.
std::vector<wxString> ProducerLocations();

wxBitmap ApplicationImage();
wxBitmap SplashImage();
wxBitmap StatusIcon(bool reachable);

class DeviceListCtrl : public wxListCtrl {
 public:
  DeviceListCtrl(wxWindow* parent, wxWindowID id, NetassignFrame* owner);
  long selectedIndex() const { return m_selectedIndex; }
  // Sorts by the column; the selection stays on the same device.
  void SortByColumn(int column);
  void ClearSelectionIndex() { m_selectedIndex = -1; }
  // Selects the row as a user's click does, notifying the main window.
  void SelectDevice(long row);
  // The right-click menu of a row: the five device commands, built anew for each click.
  static std::unique_ptr<wxMenu> CreateContextMenu();

 private:
  void OnItemSelected(wxListEvent& event);
  void OnItemDeselected(wxListEvent& event);
  void OnColumnClick(wxListEvent& event);
  void OnItemRightClick(wxListEvent& event);
  void OnContextCommand(wxCommandEvent& event);

  NetassignFrame* m_owner;
  long m_selectedIndex = -1;
  wxDECLARE_EVENT_TABLE();
};

class NetassignFrame : public wxFrame {
 public:
  NetassignFrame(const wxString& title, const wxPoint& position, const wxSize& size, int argc, wxChar** argv);
  ~NetassignFrame() override;

  void WriteToLogWindow(const wxString& text, const wxTextAttr& style);
  void WriteNormal(const wxString& text);
  void WriteError(const wxString& text);
  // A failure of the run: the line in red, and the run's exit status unless an earlier failure set it.
  void WriteFailure(const wxString& text, int exitStatus);
  void NoteFailure(int exitStatus) {
    if (m_exitStatus == kExitSuccess) m_exitStatus = exitStatus;
  }
  int exitStatus() const { return m_exitStatus; }
  // The tool's one message box: in a hidden run only the log line. True for OK or Yes; in a hidden
  // run a question (a Yes button) counts as confirmed only when the command line confirmed it.
  bool ShowMessage(const wxString& caption, const wxString& message, long style, bool isError);

  // Producer binding and session.
  void ResolveProducerEntryPoints();
  void* ResolveSymbol(const char* name, const char* alternativeName = "");
  void InitZOORVANTDuzudavCAPI();
  void ShutdownZOORVANTDuzudavCAPI();
  std::string GetInterfaceStringInfo(IF_HANDLE hInterface, INTERFACE_INFO_CMD info);
  std::string GetDeviceStringInfo(IF_HANDLE hInterface, const std::string& deviceID, DEVICE_INFO_CMD info);
  std::string GetDeviceInterfaceStringInfo(IF_HANDLE hInterface, const std::string& deviceID, uint32_t link,
                                           DEVICE_INFO_CMD info);
  std::string GetStreamID(DEV_HANDLE hDev, uint32_t streamChannelIndex);
  wxString GetUnusedIPAddress(IF_HANDLE hInterface, const wxString& address, const wxString& netmask);
  int32_t IsValidIPv4Address(const std::string& text);
  int32_t MACFromSerial(const char* serial, char* buffer, size_t* bufferSize);
  int32_t ForceIP(const std::string& mac, const std::string& address, const std::string& netmask,
                  const std::string& gateway, const std::string& adapterAddress, int timeoutMs);

  // Enumeration, records and checks.
  void UpdateDeviceList(bool rebuildRows = true, int logLevel = 2);
  bool CheckIgnoredInterfaces();
  bool IsUnicastDiscoveryAddress(const std::string& address) const;
  // Appends the unicast discovery destinations of every GigE Vision interface; needs a device manager.
  void CollectUnicastDiscoveryAddresses();
  void CollectGevDestinations();
  // The destinations dialog, with the producer session closed around it.
  void OnSetUpUnicastDiscovery();
  void ReportAdapterSubnetConflicts(const std::map<uint32_t, std::set<std::string>>& adapterNets);
  void FillDeviceListRows(bool logWarnings);
  void UpdatePropertyPanel(bool editMode);
  void UpdateConnectionInfo();
  void DeviceSelected();
  bool SelectDeviceBySerial(const wxString& serial);
  DeviceRecord* SelectedRecord();
  DeviceRecord* RecordOfRow(long row);
  void CheckForPotentialPerformanceIssues(DeviceRecord& record);
  void ShowPerformanceIssues(long row);

  // IP configuration.
  bool LocateDevice(const std::string& serial, const std::string& adapterAddress, DeviceRecord*& record,
                    IF_HANDLE& hInterface);
  void ApplyChanges(const wxString& serial, const wxString& modelName, const wxString& adapterAddress,
                    const wxString& userDefinedName);
  void FillPersistentDefaults(wxTextCtrl* address, wxTextCtrl* netmask, wxTextCtrl* gateway);
  void ManuallyAssignTemporaryIP(long row);
  void ResetDevice(const wxString& serial);
  void PromptIgnoredInterfaces();
  void AutoAssignTemporaryIP(long row);
  void AutoAssignPersistentIPOrDHCP(long row, bool persistent);
  void AutoFixInvalidNetworkConfigurations();

  // Command line.
  void ProcessCommandLine(int argc, wxChar** argv);

  DeviceListCtrl* deviceList() const { return m_deviceList; }
  wxTextCtrl* logWindow() const { return m_log; }
  const std::map<std::string, std::unique_ptr<DeviceRecord>>& devices() const { return m_devices; }
  const std::map<std::string, IF_HANDLE>& openInterfaces() const { return m_openInterfaces; }
  bool hiddenMode() const { return m_hiddenMode; }
  bool producerLoaded() const { return m_producer.IsLoaded(); }
  std::array<InterfaceInfo, kMaxLinks>& pendingLinks() { return m_interfaceInfo; }
  wxString connectedAdapter() const;
  // Question answers the command line gave (in a hidden run nobody else can answer).
  bool commandLineConfirms() const { return m_forceAutoPersistent || m_forceAutoDHCP; }

 private:
  void BuildMenus();
  void BuildWindows();
  void RestoreSettings();
  void SaveSettings();
  void WriteLogFile();

  void OnClose(wxCloseEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnOnlineDocumentation(wxCommandEvent& event);
  void OnAction(wxCommandEvent& event);
  void OnUpdateDeviceList(wxCommandEvent& event);
  void OnAutoFixOption(wxCommandEvent& event);
  void OnWarnIgnoredInterfacesOption(wxCommandEvent& event);
  void OnSelectedInterfaceChanged(wxCommandEvent& event);
  void OnConnectedAdapterChanged(wxCommandEvent& event);
  void OnPersistentAddressChanged(wxCommandEvent& event);
  void OnPersistentNetmaskChanged(wxCommandEvent& event);
  void OnPersistentGatewayChanged(wxCommandEvent& event);
  void OnUsePersistentIP(wxCommandEvent& event);
  void OnUseDHCP(wxCommandEvent& event);
  void OnConfigure(wxCommandEvent& event);
  void OnApplyChanges(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);
  long SelectedLink() const;
  void SetTextAndEnable(wxTextCtrl* control, const wxString& text, bool show, bool enable);

  wxTimer m_timer;
  wxTextCtrl* m_log = nullptr;
  wxTextAttr m_normalStyle;
  wxTextAttr m_errorStyle;
  wxTextAttr m_headingStyle;
  wxColour m_lightRed{255, 200, 200};
  wxColour m_orange{255, 180, 70};
  wxColour m_lightBlue{200, 220, 255};
  std::map<std::string, std::unique_ptr<DeviceRecord>> m_devices;
  std::map<std::string, IF_HANDLE> m_openInterfaces;
  std::array<InterfaceInfo, kMaxLinks> m_interfaceInfo;
  wxDynamicLibrary m_producer;
  ProducerFunctions m_fn;
  TL_HANDLE m_hTLI = nullptr;
  wxString m_logFile;
  bool m_quitRequested = false;
  bool m_ignoredInterfacesDetected = false;
  bool m_subnetMismatch = false;
  bool m_netmaskMismatch = false;
  bool m_forceAutoPersistent = false;
  bool m_forceAutoDHCP = false;
  bool m_misconfiguredDeviceFound = false;
  bool m_hiddenMode = false;
  int m_exitStatus = kExitSuccess;
  std::string m_forceAutoPersistentWildcard;
  std::string m_forceAutoDHCPWildcard;
  std::vector<std::string> m_unicastDiscoveryAddresses;
  std::set<std::string> m_assignedAddresses;  // temporary addresses handed out by automatic assignment
  wxImageList m_images;
  wxMenuItem* m_actionItems[5] = {};
  wxMenuItem* m_useAdvancedDiscovery = nullptr;
  wxMenuItem* m_autoFix = nullptr;
  wxMenuItem* m_warnIgnored = nullptr;
  wxSplitterWindow* m_verticalSplitter = nullptr;
  wxSplitterWindow* m_horizontalSplitter = nullptr;
  DeviceListCtrl* m_deviceList = nullptr;
  wxStaticText* m_manufacturer = nullptr;
  wxStaticText* m_serial = nullptr;
  wxTextCtrl* m_userDefinedName = nullptr;
  wxStaticText* m_interfaceCount = nullptr;
  wxSpinCtrl* m_selectedInterface = nullptr;
  wxStaticText* m_currentAddress = nullptr;
  wxStaticText* m_currentNetmask = nullptr;
  wxStaticText* m_currentGateway = nullptr;
  wxStaticText* m_macAddress = nullptr;
  wxChoice* m_connectedTo = nullptr;
  wxStaticText* m_connectedNetmask = nullptr;
  wxStaticText* m_connectedMTU = nullptr;
  wxStaticText* m_connectedLinkSpeed = nullptr;
  wxTextCtrl* m_persistentAddress = nullptr;
  wxTextCtrl* m_persistentNetmask = nullptr;
  wxTextCtrl* m_persistentGateway = nullptr;
  wxCheckBox* m_usePersistentIP = nullptr;
  wxCheckBox* m_useDHCP = nullptr;
  wxCheckBox* m_useLLA = nullptr;
  wxButton* m_configure = nullptr;
  wxButton* m_apply = nullptr;
  bool m_panelUpdating = false;
  wxDECLARE_EVENT_TABLE();
};

// Text validators refusing typed characters outside their lists: dotted decimal, and hexadecimal digits.
class IPv4StringValidator : public wxTextValidator {
 public:
  IPv4StringValidator() : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST) { SetCharIncludes("0123456789."); }
};
class MACStringValidator : public wxTextValidator {
 public:
  MACStringValidator() : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST) { SetCharIncludes("abcdefABCDEF0123456789"); }
};

// The temporary-address dialog: MAC, address, mask, gateway, the adapter to send from.
class AssignIPDlg : public wxDialog {
 public:
  AssignIPDlg(NetassignFrame* parent, const wxString& mac, const wxString& adapterAddress, bool macEditable);
  void OnExecute(wxCommandEvent& event);

  wxTextCtrl* mac = nullptr;
  wxTextCtrl* address = nullptr;
  wxTextCtrl* netmask = nullptr;
  wxTextCtrl* gateway = nullptr;
  wxChoice* adapters = nullptr;

 private:
  void OnIPAddressChanged(wxCommandEvent& event);
  void OnBuildMACAddress(wxCommandEvent& event);
  NetassignFrame* m_frame;
  wxDECLARE_EVENT_TABLE();
};

// The checks of a temporary or persistent configuration; false after reporting the first failure.
bool ValidateIPv4Parameters(const std::string& address, const std::string& netmask, const std::string& gateway,
                            NetassignFrame* frame, bool quiet);
