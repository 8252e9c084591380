// flowbridge in a host that loads its LabVIEW run time only after the library's first call: the
// library looks for the run-time functions again at each call until it finds them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace {
namespace zd = zoORVANT::duzudav;

struct LStr {
  int32_t cnt;
  uint8_t str[1];
};
using StringReader = int32_t (*)(HOBJ, int32_t, LStr**);

TEST(FlowbridgeRuntime, LooksForTheRunTimeAgainUntilTheHostHasLoadedIt) {
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "NumericArrayResize"), nullptr) << "this host must not bring the run time itself";
  zd::DeviceManager manager;
  zd::Device* device = manager.findDeviceBySerial("VD000001");
  ASSERT_NE(device, nullptr) << "the virtual device VD000001 is not listed";
  void* flowbridge = dlopen(FLOWBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(flowbridge, nullptr) << dlerror();
  const auto getS = reinterpret_cast<StringReader>(dlsym(flowbridge, "QFB_OBJ_GetS"));
  ASSERT_NE(getS, nullptr);

  auto** text = static_cast<LStr**>(std::malloc(sizeof(LStr*)));
  *text = static_cast<LStr*>(std::calloc(1, sizeof(LStr)));
  EXPECT_EQ(getS(device->serial.hObj(), 0, text), DMR_OUT_OF_MEMORY) << "no run time to grow the string with";
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(getS(device->serial.hObj(), 0, text), DMR_OUT_OF_MEMORY) << "still none, call " << call;

  void* runtime = dlopen(LABVIEW_RUNTIME_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(runtime, nullptr) << dlerror();
  ASSERT_EQ(getS(device->serial.hObj(), 0, text), DMR_NO_ERROR) << "the run time loaded since is found";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*text)->str), std::size_t((*text)->cnt)), "VD000001");
  std::free(*text);
  std::free(text);
  device->close();
  // Both stay loaded: flowbridge keeps the run time's functions, and devhub may still run code of either.
}

}  // namespace
