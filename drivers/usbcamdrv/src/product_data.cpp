// Where the product's data files (FPGA and FX2 firmware images) are looked up.
#include "product_data.h"

#include <cstdlib>
#include <filesystem>

#include "platform/module.h"

namespace zo {

std::string UsbProductDataDir() {
  const char* configured = std::getenv("ZO_USB2_FPGA_DIR");
  if (configured && *configured) return configured;
  return std::filesystem::path(
             platform::ModulePathOfAddress(reinterpret_cast<const void*>(&UsbProductDataDir)))
      .parent_path()
      .string();
}

}  // namespace zo
