// zo-pcikmd-install [--remove] [INF]: installs the PCIe camera driver from its INF (by default the
// kit's KernelDrivers/pcikmd/pcikmd.inf), so that the kernel layer starts it for the first client
// that lists or opens a camera; --remove takes the installation back.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/module.h"
#include "platform/netcfg.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The kit's INF: in the installed data directory, else beside the program (the build tree).
std::string KitInf() {
  std::string bin = platform::ExecutablePath();
  bin = bin.substr(0, bin.rfind('/') + 1);
  const std::string installed = bin + ZO_PCIKMD_DATA_DIR "/KernelDrivers/pcikmd/pcikmd.inf";
  return IsFile(installed) ? installed : bin + "KernelDrivers/pcikmd/pcikmd.inf";
}

// Where an installation goes: the service key and the INF copy in the kit's registry store.
std::string StoreText() {
  return "the registry store " + platform::RegistryRoot() +
         " (service key HKLM\\SYSTEM\\CurrentControlSet\\Services\\pcikmd, INF copies in " +
         platform::InfStoreDirectory() + ")";
}

constexpr const char kUsage[] =
    "usage: zo-pcikmd-install [-h] [--remove] [INF]\n"
    "Installs the PCIe camera driver in the kit's registry store from its INF (default: the kit's\n"
    "KernelDrivers/pcikmd/pcikmd.inf), so that it starts in the process of the first program that lists\n"
    "the cameras.\n"
    "  -h, --help           prints this text\n"
    "  --remove             takes the installation back\n";

// A wrong option: the usage on stderr, status 2.
int Usage(const char* wrong) {
  std::fprintf(stderr, "zo-pcikmd-install: unknown option or extra argument '%s'\n%s", wrong, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool remove = false;
  std::string inf;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--remove") == 0 && !remove) {
      remove = true;
    } else if (argv[i][0] != '-' && inf.empty()) {
      inf = argv[i];
    } else {
      return Usage(argv[i]);
    }
  }
  if (inf.empty()) inf = KitInf();
  const bool done = remove ? platform::DiUninstallDriver(inf.c_str()) : platform::DiInstallDriver(inf.c_str());
  if (!done) {
    const uint32_t error = platform::SetupGetLastError();
    std::fprintf(stderr, "zo-pcikmd-install: cannot %s the driver of %s: %s (error 0x%X)\n", remove ? "remove" : "install",
                 inf.c_str(), platform::SystemMessageText(platform::HRESULT_FROM_WIN32(error)).c_str(), error);
    // A folder this user may not write: name it, and the way to a folder of one's own.
    if (error == platform::ERROR_ACCESS_DENIED)
      std::fprintf(stderr,
                   "zo-pcikmd-install: this user may not write %s; ZO_REGISTRY_ROOT=DIR installs into a folder of "
                   "your own (give the programs the same ZO_REGISTRY_ROOT)\n",
                   StoreText().c_str());
    return 1;
  }
  std::printf("%s the driver of %s %s %s\n", remove ? "removed" : "installed", inf.c_str(), remove ? "from" : "into",
              StoreText().c_str());
  return 0;
}
