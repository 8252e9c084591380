#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <algorithm>

#include "linktuner.h"

namespace {
// The text form the producer takes (UTF-8 is the system's code page here).
std::string ProducerText(const wxString& text) { return std::string(text.utf8_str().data()); }

bool IsMainInstallationFile(const wxString& path) {
  const wxString name = wxFileName(path).GetFullName().Lower();
  return name == "streamtap5.inf" || name == "streamtap6.inf";
}
}  // namespace

wxString UnsafeFolderReason(const wxString& folder) {
  struct stat info{};
  if (stat(folder.utf8_str().data(), &info) != 0) return wxString();  // reported as missing later
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return wxString::Format("Can't install driver from %s as the folder is writable by other users.\n", folder);
  if (info.st_uid != 0 && info.st_uid != geteuid())
    return wxString::Format("Can't install driver from %s as the folder belongs to another user.\n", folder);
  return wxString();
}

void MainFrame::ReportError(const wxString& message, bool silent, int exitStatus) {
  WriteFailure(message, exitStatus);
  if (!silent) wxMessageBox(message, "Error", wxOK | wxICON_WARNING, this);
}

void MainFrame::InstallDriver(const wxString& folderArgument, bool silent, int attempts, bool removeFirst) {
  wxString folder = folderArgument;
  if (folder.empty()) {
    folder = KitDriverFolder();
    if (!wxFileName::DirExists(folder)) {
      ReportError(wxString::Format("Can't install driver directly as the folder of this installation's capture drivers('%s') "
                                   "is missing...\nPlease select the folder containing the GigE Vision Filter driver "
                                   "files(e.g. 'streamtap6.inf') manually.\n",
                                   folder),
                  silent, kExitFolder);
      if (m_hidden) {
        WriteNormal("Installation canceled: no folder can be chosen in a hidden run.\n");
        return;
      }
      wxDirDialog chooser(this, "Select The Folder Containing The GigE Vision Filter Driver Files", wxEmptyString,
                          wxDD_DEFAULT_STYLE);
      if (chooser.ShowModal() != wxID_OK) {
        WriteNormal("Installation canceled by the user.\n");
        return;
      }
      folder = chooser.GetPath();
    }
  }
  WriteNormal(wxString::Format("Trying to install GigE capture filter driver from %s...\n", folder));
  wxArrayString found;
  if (wxFileName::DirExists(folder)) wxDir::GetAllFiles(folder, &found, "*.inf", wxDIR_FILES);
  std::vector<wxString> files(found.begin(), found.end());
  std::sort(files.begin(), files.end());
  const wxString unsafe = UnsafeFolderReason(folder);
  const auto main = std::find_if(files.begin(), files.end(), IsMainInstallationFile);
  // The folder is checked before anything is removed: a bad folder leaves the working driver in place.
  bool usable = false;
  if (files.empty()) {
    ReportError(wxString::Format("Can't install driver as the installation directory(%s) either doesn't exist or "
                                 "doesn't contain any installation files.\n",
                                 folder),
                silent, kExitFolder);
  } else if (!unsafe.empty()) {
    ReportError(unsafe, silent, kExitFolder);
  } else if (main == files.end()) {
    ReportError(wxString::Format("Can't install driver as the installation directory(%s) doesn't contain the main "
                                 "installation file.\n",
                                 folder),
                silent, kExitFolder);
  } else {
    usable = true;
  }
  // Fewer than one attempt installs nothing: removing first would leave the machine without a driver.
  if (usable && attempts < 1) {
    ReportError(wxString::Format("Can't install driver as the number of installation attempts is %d.\n", attempts),
                silent, kExitInstall);
    usable = false;
  }
  if (!usable && removeFirst) WriteNormal("Nothing has been removed: the installed capture driver stays as it is.\n");
  if (usable && removeFirst) {
    RemoveDriver(kNdis5Component, silent);
    RemoveDriver(kNdis6Component, silent);
  }
  if (usable) {
    if (m_driverFunctionsAvailable && !m_administrator) {
      ReportError(wxString(kNeedsAdministratorRights) + "\n", silent, kExitNoRights);
    } else if (m_driverFunctionsAvailable) {
      const std::string mainFile = ProducerText(*main);
      std::vector<std::string> additional;
      for (auto it = files.begin(); it != files.end(); ++it)
        if (it != main) additional.push_back(ProducerText(*it));
      std::vector<const char*> additionalPointers;
      for (const std::string& file : additional) additionalPointers.push_back(file.c_str());
      for (int attempt = 1; attempt <= attempts; ++attempt) {
        const int32_t result =
            m_fn.TLIZO_InstallDriver(mainFile.c_str(), additionalPointers.empty() ? nullptr : additionalPointers.data(),
                                     additionalPointers.size(), nullptr, 0);
        if (result == GC_ERR_SUCCESS) {
          WriteNormal("Installation process completed...\n");
          ReportDriverState();
          break;
        }
        if (attempt < attempts) {
          ReportError(wxString::Format("Failed to install driver(%d, %s). More information can be found in the "
                                       "log-files. This was attempt %d out of %d. Will try again in %u seconds.\n",
                                       result, GetProducerErrorText(), attempt, attempts, kInstallRetryPauseSeconds),
                      silent, kExitInstall);
          wxSleep(static_cast<int>(kInstallRetryPauseSeconds));
        } else {
          ReportError(wxString::Format("Failed to install driver(%d, %s). More information can be found in the "
                                       "log-files.\n",
                                       result, GetProducerErrorText()),
                      silent, kExitInstall);
          WriteError(wxString::Format("The installation failed after %d attempt(s).\n", attempts));
          ReportDriverState();
        }
      }
    }
  }
  CreateBindingList();
}

void MainFrame::RemoveDriver(const char* componentId, bool silent) {
  if (IsDriverInstalled(componentId)) {
    WriteNormal("Trying to remove capture driver...\n");
    if (!m_administrator) {
      ReportError(wxString(kNeedsAdministratorRights) + "\n", silent, kExitNoRights);
    } else if (m_driverFunctionsAvailable) {
      const int32_t result = m_fn.TLIZO_RemoveDriver(componentId, nullptr, 0);
      if (result != GC_ERR_SUCCESS)
        ReportError(wxString::Format("Failed to remove capture driver(%d, %s). More information can be found in the "
                                     "log-files.\n",
                                     result, GetProducerErrorText()),
                    silent, kExitRemove);
      else
        WriteNormal("Remove process done...\n");
    }
  }
  CreateBindingList();
}

bool MainFrame::IsDriverInstalled(const char* componentId) {
  if (!m_driverFunctionsAvailable) return false;
  bool8_t installed = 0;
  const int32_t result = m_fn.TLIZO_IsDriverInstalled(componentId, &installed, nullptr, 0);
  if (result != GC_ERR_SUCCESS)
    WriteFailure(wxString::Format("Error calling 'TLIZO_IsDriverInstalled': %d.\n", result), kExitBinding);
  return installed != 0;
}

void MainFrame::ReportDriverState() {
  WriteNormal(wxString::Format("Currently the NDIS 5.x filter driver is %sinstalled.\n",
                               IsDriverInstalled(kNdis5Component) ? "" : "NOT "));
  WriteNormal(wxString::Format("Currently the NDIS 6.x filter driver is %sinstalled.\n",
                               IsDriverInstalled(kNdis6Component) ? "" : "NOT "));
}
