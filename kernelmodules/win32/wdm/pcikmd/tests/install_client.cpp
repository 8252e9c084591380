// What a user program does to reach a PCIe camera: list pcikmd's interfaces, open the first (or the
// path given, without listing) and read its family code. Prints each path listed, then
// "family 0xNN (error N)", or "no camera", or "open failed N".
#include <cstdio>
#include <string>
#include <vector>

#include "pcikmd/pcikmd_ioctl.h"
#include "platform/devio.h"

int main(int argc, char** argv) {
  namespace devio = platform::devio;
  const PCIKMD_GUID& c = GUID_DEVINTERFACE_PCIKMD;
  const devio::GUID interfaceClass = {c.Data1, c.Data2, c.Data3, {c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3],
                                                                   c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]}};
  std::vector<std::string> paths;
  if (argc > 1) {
    paths.push_back(argv[1]);
  } else {
    paths = devio::GetDeviceInterfaceList(interfaceClass, "");
    for (const std::string& path : paths) std::printf("%s\n", path.c_str());
  }
  if (paths.empty()) {
    std::printf("no camera\n");
    return 0;
  }
  uint32_t error = 0;
  auto handle = devio::Handle::Open(paths[0], devio::GENERIC_READ | devio::GENERIC_WRITE, 0, devio::OPEN_EXISTING, 0,
                                    error);
  if (handle == nullptr) {
    std::printf("open failed %u\n", error);
    return 1;
  }
  uint32_t family = 0;
  size_t n = 0;
  error = handle->DeviceIoControl(IOCTL_READ_FAMILY, nullptr, 0, &family, sizeof family, &n, nullptr);
  std::printf("family 0x%02X (error %u)\n", family, error);
  return 0;
}
