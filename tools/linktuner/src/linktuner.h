// linktuner: installs and removes the GigE Vision capture driver and switches its binding per
// network adapter, through the driver functions of camtransport.cti.
#pragma once

#include <wx/bitmap.h>
#include <wx/dynlib.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gentl/gentl.h"

namespace zoORVANT::duzudav {
class DeviceManager;
}

class wxButton;
class wxMenuItem;
class MainFrame;

inline constexpr const char* kToolName = "linktuner";
inline constexpr const char* kMakerName = "Corvel";
inline constexpr const char* kNdis5Component = "streamtap5";
inline constexpr const char* kNdis6Component = "streamtap6";
inline constexpr unsigned kInstallRetryPauseSeconds = 45;
inline constexpr const char* kNeedsAdministratorRights =
    "linktuner needs administrator rights (the capability CAP_NET_ADMIN or CAP_SYS_ADMIN, as root has them) to change "
    "the network configuration. Can't install/remove/configure capture driver.";

enum {
  ID_INSTALL_DRIVER = 6000,
  ID_REMOVE_DRIVER = 6001,
  ID_UPDATE_DEVICE_LIST = 6002,
  ID_DISPLAY_NIC_SETUP_HINTS = 6003,
  ID_ONLINE_DOC_NETWORK_SETUP = 6004,
  ID_BUTTON_INSTALL = 6005,
  ID_BUTTON_REMOVE = 6006,
  ID_BUTTON_DONE = 6007,
  ID_ADAPTER_LIST = 1000,
  ID_ENABLE_FILTER_DRIVER = 1001,
  ID_DISABLE_FILTER_DRIVER = 1002,
  TIMER_REMOVE = 0,
  TIMER_QUIT = 1
};

// Exit status of a hidden run: 0, or the kind of the first failure it logged (tools/README.md lists them).
enum ExitStatus {
  kExitSuccess = 0,
  kExitCommandLine = 2,       // an invalid command-line parameter
  kExitFolder = 3,            // no installation folder, or one refused (missing, no INF, no main INF, unsafe)
  kExitInstall = 4,           // the installation failed
  kExitRemove = 5,            // the removal failed
  kExitBinding = 6,           // a binding could not be listed, read or changed
  kExitNoRights = 7,          // a change was refused for want of administrator rights
  kExitProducerMissing = 8,   // camtransport.cti or one of its driver functions is missing
};
// The program's exit status, set when the main window is destroyed.
int& ProgramExitStatus();

// The ten producer functions the tool uses.
struct DriverFunctions {
  int32_t (*GCInitLib)() = nullptr;
  int32_t (*GCCloseLib)() = nullptr;
  int32_t (*GCGetLastError)(GC_ERROR*, char*, size_t*) = nullptr;
  int32_t (*TLIZO_InstallDriver)(const char*, const char**, size_t, void*, int64_t) = nullptr;
  int32_t (*TLIZO_RemoveDriver)(const char*, void*, int64_t) = nullptr;
  int32_t (*TLIZO_IsDriverInstalled)(const char*, bool8_t*, void*, int64_t) = nullptr;
  int32_t (*TLIZO_CreateBindingList)(const char*, size_t*, void*, int64_t) = nullptr;
  int32_t (*TLIZO_DeleteBindingList)(void*, int64_t) = nullptr;
  int32_t (*TLIZO_QueryBindingInfo)(size_t, int32_t, INFO_DATATYPE*, void*, size_t*) = nullptr;
  int32_t (*TLIZO_ConfigureBindingPath)(size_t, int32_t, const void*) = nullptr;
};

// The tokens of the command line, read once at start-up.
struct CommandLine {
  struct Install {
    wxString folder;
    int attempts = 1;
  };
  std::vector<Install> installs;  // in token order, each with the attempt count then in force
  bool disableAll = false;
  bool enableAll = false;
  bool enableWithDevices = false;
  bool quit = false;
  bool remove = false;
  bool welcome = false;
  bool postInstallMessage = false;
  std::vector<long> disable;
  std::vector<long> enable;
  wxString producer;
  wxString logFile;
  wxString processed;
  wxString invalid;
  // The order the tokens act in while read: install, welcome and post-install message.
  enum class Action { Install, Welcome, PostInstallMessage };
  std::vector<Action> actions;
};

// Keys are matched regardless of case, values keep theirs; unknown keys are listed in invalid.
CommandLine ParseCommandLine(const std::vector<wxString>& tokens);
// Whether any token's key is "hidden" (any case).
bool IsHiddenRun(const std::vector<wxString>& tokens);
// "stdlogdir" in a log-file path: the data directory's "Logs" folder.
wxString ExpandLogFilePath(const wxString& path);

// CAP_NET_ADMIN or CAP_SYS_ADMIN in the effective set (root has both unless they were dropped).
bool HasAdministratorRights();
// Where the kit keeps its drivers, found from the program's own location.
wxString KitDriverFolder();
// Why a folder must not be installed from (writable by other users), or empty.
wxString UnsafeFolderReason(const wxString& folder);

// Drawn artwork: the 32 x 32 application image, the splash, the two state icons, the hint screenshots.
wxBitmap ApplicationImage();
wxBitmap SplashImage();
wxBitmap StateIcon(bool enabled);
wxBitmap HintScreenshot(int page, const wxSize& size);

class AdapterListCtrl : public wxListCtrl {
 public:
  AdapterListCtrl(wxWindow* parent, wxWindowID id, MainFrame* owner);
  long selectedBinding() const { return m_selected; }

 private:
  void OnItemSelected(wxListEvent& event);
  void OnItemDeselected(wxListEvent& event);
  void OnItemRightClick(wxListEvent& event);
  void OnEnableFilterDriver(wxCommandEvent& event);
  void OnDisableFilterDriver(wxCommandEvent& event);

  MainFrame* m_owner;
  long m_selected = -1;
  wxDECLARE_EVENT_TABLE();
};

struct NICSetupHintPage {
  bool backAllowed = false;
  bool nextAllowed = false;
  wxBitmap screenshot;
  wxString text;
};

class MainFrame : public wxFrame {
 public:
  MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, wxChar** argv, int argc);
  ~MainFrame() override;

  void WriteToLogWindow(const wxString& text, const wxTextAttr& style);
  void WriteNormal(const wxString& text);
  void WriteError(const wxString& text);

  // Driver installation and removal.
  // With removeFirst the installed drivers are removed once the folder has passed its checks.
  void InstallDriver(const wxString& folder, bool silent, int attempts, bool removeFirst = false);
  void RemoveDriver(const char* componentId, bool silent);
  bool IsDriverInstalled(const char* componentId);
  void ReportDriverState();
  void ReportError(const wxString& message, bool silent, int exitStatus);
  // A failure of the run: the line in red, and the run's exit status unless an earlier failure set it.
  void WriteFailure(const wxString& text, int exitStatus);
  void NoteFailure(int exitStatus) {
    if (m_exitStatus == kExitSuccess) m_exitStatus = exitStatus;
  }
  int exitStatus() const { return m_exitStatus; }

  // Adapter bindings.
  void UpdateDeviceList();
  void CreateBindingList();
  void UpdateAdapterList(size_t count);
  wxString QueryBindingString(size_t index, int32_t info);
  bool IsBindingEnabled(size_t index);
  void ConfigureBindingPath(size_t index, bool enable);
  void SetBindingEnabled(size_t index, bool enable);
  void EnableBindingsWithDevices();

  void ShowNICSetupHints();
  wxString GetProducerErrorText();
  bool DriverFunctionsAvailable() const { return m_driverFunctionsAvailable; }
  AdapterListCtrl* adapterList() const { return m_adapterList; }
  wxTextCtrl* logWindow() const { return m_log; }
  bool hiddenRun() const { return m_hidden; }

 private:
  void BindProducer(const wxString& producerPath);
  void ProcessCommandLine(const CommandLine& commandLine);
  void RunDeferredCommandLineActions(const CommandLine& commandLine);
  void StopTimers();
  void ShowWelcomeMessage();
  void ShowPostInstallMessage();

  void OnInstallDriver(wxCommandEvent& event);
  void OnRemoveDriver(wxCommandEvent& event);
  void OnUpdateDeviceList(wxCommandEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnDisplayNICSetupHints(wxCommandEvent& event);
  void OnOnlineDocumentation(wxCommandEvent& event);
  void OnOnlineDocumentationNetworkSetup(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);

  wxDynamicLibrary m_producer;
  DriverFunctions m_fn;
  bool m_driverFunctionsAvailable = false;
  bool m_administrator = false;  // may change the network configuration
  bool m_hidden = false;
  int m_exitStatus = kExitSuccess;
  wxTimer m_removeTimer;
  wxTimer m_quitTimer;
  AdapterListCtrl* m_adapterList = nullptr;
  wxButton* m_installButton = nullptr;
  wxButton* m_removeButton = nullptr;
  wxButton* m_doneButton = nullptr;
  wxMenuItem* m_installItem = nullptr;
  wxMenuItem* m_removeItem = nullptr;
  wxTextCtrl* m_log = nullptr;
  wxString m_logFile;
  wxImageList m_images;
  wxTextAttr m_errorStyle;
  std::unique_ptr<zoORVANT::duzudav::DeviceManager> m_deviceManager;
  std::map<std::string, std::set<std::string>> m_devices;  // adapter -> serial numbers
  std::vector<std::unique_ptr<NICSetupHintPage>> m_hintPages;
  wxDECLARE_EVENT_TABLE();
};
