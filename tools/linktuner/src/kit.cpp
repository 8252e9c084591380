// Where the kit lives, and whether the tool may change the network configuration.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "linktuner.h"

namespace {
wxString ProgramDirectory() {
  return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}
wxString Normalized(const wxString& path) {
  wxFileName name = wxFileName::DirName(path);
  name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  return name.GetPath();
}
}  // namespace

wxString KitDriverFolder() {
  const wxString bin = ProgramDirectory();
  const wxString installed = Normalized(bin + "/" + ZO_LINKTUNER_DATA_DIR + "/KernelDrivers/streamtap6");
  if (wxFileName::DirExists(installed)) return installed;
  return Normalized(bin + "/KernelDrivers/streamtap6");
}

bool HasAdministratorRights() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  auto has = [&](int cap) { return (data[cap / 32].effective & (1u << (cap % 32))) != 0; };
  return has(CAP_NET_ADMIN) || has(CAP_SYS_ADMIN);
}
