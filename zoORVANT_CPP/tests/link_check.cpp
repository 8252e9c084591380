// A program that includes only the main header and links only libdevhub.so: lists the devices.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

int main() {
  using namespace zoORVANT::duzudav;
  try {
    DeviceManager manager;
    const unsigned int count = manager.deviceCount();
    for (unsigned int i = 0; i < count; ++i)
      std::printf("%s\n", manager.getDevice(i)->serial.readS().c_str());
    if (count == 0) return 1;
  } catch (const OrvantDuzudavException& e) {
    std::fprintf(stderr, "%s: %s (%s)\n", e.getErrorOrigin().c_str(), e.getErrorString().c_str(),
                 e.getErrorCodeAsString().c_str());
    return 1;
  }
  return 0;
}
