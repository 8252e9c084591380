// The sensor controller's user-data elements and their static data blocks.
#include "camcore/sensor_ctrl_elements.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "camcore/build_variant.h"

int g_UserDataElementIndexAoiAndSequencerSet = -1;
int g_UserDataElementIndexBinning = -1;
int g_UserDataElementIndexWhiteBalance = -1;
int g_UserDataElementIndexMicroSequencer = -1;
int g_UserDataElementIndexFramebuffer = -1;
int g_UserDataElementIndexMultiAoi = -1;
int g_UserDataElementIndexMultiPart = -1;
int g_UserDataElementIndexDynAoi = -1;
int g_UserDataElementIndexDPC = -1;

namespace {

constexpr int kRoom = 9;
uint8_t g_aoiBlock[48];
uint8_t g_binningBlock[32];  // room for either variant's element
uint8_t g_whiteBalanceBlock[16];
uint8_t g_microSequencerBlock[80];

ControlChunk* g_elements = nullptr;
int g_count = 0;
// Guards g_elements, g_count, g_mustWrite and the elements' bytes; held across a transfer.
std::recursive_mutex g_userDataLock;
bool g_mustWrite = false;
// The sequencer limits its own transfer: a dispatcher transfer between its mark and its transfer
// must still write every element. The thread that set the limit (no thread-local storage: the core
// is loaded in copies of its own).
std::atomic<std::thread::id> g_areaOnlyThread{};

}  // namespace

int SensorCtrlAllocateUserDataElements() {
  const std::lock_guard lock(g_userDataLock);
  if (g_elements == nullptr) g_elements = static_cast<ControlChunk*>(std::calloc(kRoom, sizeof(ControlChunk)));
  if (g_elements == nullptr) {
    g_count = 0;
    return -3;
  }
  const uint8_t binningLength = static_cast<uint8_t>(kVariant.binningElementLength);
  // The controller's program build gives each its place in the control RAM.
  const ControlChunk elements[] = {{0x17, 44, g_aoiBlock, 0},
                                   {0x37, binningLength, g_binningBlock, 0},
                                   {0x47, 16, g_whiteBalanceBlock, 0},
                                   {0x57, 80, g_microSequencerBlock, 0}};
  for (int i = 0; i < 4; ++i) g_elements[i] = elements[i];
  if (SensorCtrlStoreUserDataElements(g_elements, 4) != 0) return -3;
  g_UserDataElementIndexAoiAndSequencerSet = 0;
  g_UserDataElementIndexBinning = 1;
  g_UserDataElementIndexWhiteBalance = 2;
  g_UserDataElementIndexMicroSequencer = 3;
  g_count = 4;
  return 0;
}

int SensorCtrlFreeUserDataElements() {
  const std::lock_guard lock(g_userDataLock);
  if (g_elements == nullptr) return -4;
  std::free(g_elements);
  g_elements = nullptr;
  g_count = 0;
  SensorCtrlStoreUserDataElements(nullptr, 0);  // the controller holds no elements either
  return 0;
}

SensorCtrlUserDataGuard::SensorCtrlUserDataGuard() { g_userDataLock.lock(); }
SensorCtrlUserDataGuard::~SensorCtrlUserDataGuard() { g_userDataLock.unlock(); }

int SensorCtrlGetUserDataElementCount() { return g_count; }

uint32_t fpga_get_byte_length_of_userdata() {
  uint32_t length = 10;
  for (int i = 0; g_elements != nullptr && i < g_count; ++i) length += g_elements[i].length + 1u;
  return length;
}

int SensorCtrlGetUserDataElement(int index, ControlChunk** out) {
  if (g_elements == nullptr || index < 0 || index >= g_count) {
    if (out) *out = nullptr;
    return -4;
  }
  if (out) *out = &g_elements[index];
  return 0;
}

void SensorCtrlSetUpdateUserDataNecessary(int flag) {
  const std::lock_guard lock(g_userDataLock);
  g_mustWrite = flag != 0;
}

bool SensorCtrlIsUpdateUserDataNecessary() {
  const std::lock_guard lock(g_userDataLock);
  return g_mustWrite;
}

void SensorCtrlUpdateAOIAndSequencerSetOnly() { g_areaOnlyThread.store(std::this_thread::get_id()); }

int SensorCtrlUpdateUserDataElements() {
  std::thread::id self = std::this_thread::get_id();
  const bool areaOnly = g_areaOnlyThread.compare_exchange_strong(self, std::thread::id{});
  const std::lock_guard lock(g_userDataLock);
  if (g_elements == nullptr || g_count == 0) return -4;
  const int last = areaOnly ? 1 : g_count;
  for (int i = 0; i < last; ++i) SensorCtrlWriteUserDataElement(&g_elements[i]);
  // Element 0 alone leaves the others' mark for the transfer that writes them.
  if (!areaOnly) g_mustWrite = false;
  return 0;
}
