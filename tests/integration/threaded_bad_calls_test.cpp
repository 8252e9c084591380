// Bad and racing calls at the C interface from many threads against the open virtual device: restores of
// defaults in derived settings (whose change handlers run with the object model's lock released), value
// writes of every form that make private copies and grow value counts, and a thread that keeps opening
// the device that is already open.
// Under AddressSanitizer a component freed before its last use is a heap use after free.
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "framework_test_driver.h"

namespace integration {
namespace {

// Every component below list, depth first.
void Collect(HOBJ list, std::vector<HOBJ>& out, int depth = 0) {
  HOBJ child = INVALID_ID;
  if (depth > 16 || OBJ_GetFirstChild(list, &child) != 0) return;
  while (child != INVALID_ID) {
    out.push_back(child);
    int type = 0;
    if (OBJ_GetType(child, &type) == 0 && type == ctList) Collect(child, out, depth + 1);
    HOBJ next = INVALID_ID;
    if (OBJ_GetNextSibling(child, &next) != 0) break;
    child = next;
  }
}

// A write of one of the interface's forms; an array or a write past the end grows the value count.
void Write(HOBJ h, std::mt19937& random) {
  const int index = int(random() % 4);
  const unsigned int count = 1 + random() % 6;
  const int ints[6] = {1, 2, 3, 4, 5, 6};
  const int64_t wide[6] = {1, 2, 3, 4, 5, 6};
  const double reals[6] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
  switch (random() % 9) {
    case 0:
      OBJ_SetI(h, int(random() % 64), index);
      break;
    case 1:
      OBJ_SetIArray(h, ints, count, index);
      break;
    case 2:
      OBJ_SetI64(h, int64_t(random() % 64), index);
      break;
    case 3:
      OBJ_SetI64Array(h, wide, count, index);
      break;
    case 4:
      OBJ_SetF(h, double(random() % 64), index);
      break;
    case 5:
      OBJ_SetFArray(h, reals, count, index);
      break;
    case 6:
      OBJ_SetS(h, "1", index);
      break;
    case 7:
      OBJ_SetBinary(h, "\x01\x02\x03", 1 + count % 3, index);
      break;
    default:
      OBJ_SetI(h, int(random() % 64), 0);
      break;
  }
}

long CallsPerThread() {
  const char* text = std::getenv("ZO_BAD_CALLS_PER_THREAD");
  return text ? std::atol(text) : 20000;
}

class ThreadedBadCalls : public OpenedDevice {};

TEST_F(ThreadedBadCalls, RestoringDefaultsInDerivedSettingsWhileTheDeviceIsReopened) {
  OpenDevice("VD000001");
  HLIST derived = INVALID_ID;
  ASSERT_EQ(DMR_CreateSetting(m_drv, "Derived", "Base", &derived), DMR_NO_ERROR);
  HLIST derivedAgain = INVALID_ID;
  ASSERT_EQ(DMR_CreateSetting(m_drv, "DerivedAgain", "Derived", &derivedAgain), DMR_NO_ERROR);
  std::vector<HOBJ> handles;
  for (HLIST setting : {List(dmltSetting, "Base"), derived, derivedAgain}) {
    handles.push_back(setting);
    Collect(setting, handles);
  }
  ASSERT_GT(handles.size(), 100u);
  // Handles that never were: a bad list id, a bad index, a negative handle.
  handles.insert(handles.end(), {HOBJ(0x7FFF0000), HOBJ(derived | 0xFFFF), HOBJ(-2)});

  std::atomic<bool> stop{false};
  std::thread reopener([&] {
    while (!stop.load()) {
      HDRV again = -1;
      EXPECT_NE(DMR_OpenDevice(m_dev, &again), DMR_NO_ERROR);
    }
  });
  const long calls = CallsPerThread();
  std::vector<std::thread> callers;
  for (unsigned int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      for (long i = 0; i < calls; ++i) {
        const HOBJ h = handles[random() % handles.size()];
        switch (random() % 6) {
          case 0:
          case 1: OBJ_RestoreDefault(h); break;
          case 2:
            Write(h, random);
            break;
          case 3: {
            HOBJ parent = INVALID_ID;
            if (OBJ_GetParent(h, &parent) == 0) OBJ_RestoreDefault(parent);
            break;
          }
          case 4: {
            int value = 0;
            OBJ_GetI(h, &value, 0);
            break;
          }
          default: {
            unsigned int isDefault = 0;
            OBJ_IsDefault(h, &isDefault);
            break;
          }
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  stop.store(true);
  reopener.join();
  // The device still works after it all.
  int value = -1;
  EXPECT_EQ(OBJ_GetI(Handle(derivedAgain, "Camera/Aoi/W"), &value, 0), 0);
}

// Writes of every form and restores of defaults (whose change handlers run on the device's function
// objects with the lock released) while the device closes: the device's lists and objects go with it
// only once no call runs on them any more, and every call either works or fails with a code.
TEST_F(ThreadedBadCalls, WritesAndRestoredDefaultsWhileTheDeviceCloses) {
  OpenDevice("VD000001");
  HLIST derived = INVALID_ID;
  ASSERT_EQ(DMR_CreateSetting(m_drv, "Derived", "Base", &derived), DMR_NO_ERROR);
  std::vector<HOBJ> handles;
  // A write into the derived setting makes a private copy there, also while the close deletes it.
  for (HLIST setting : {List(dmltSetting, "Base"), derived}) Collect(setting, handles);
  ASSERT_GT(handles.size(), 100u);
  std::atomic<long> done{0};
  const long calls = CallsPerThread() / 4;
  std::vector<std::thread> callers;
  for (unsigned int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 random(t + 11);
      for (long i = 0; i < calls; ++i, ++done) {
        const HOBJ h = handles[random() % handles.size()];
        if (random() % 2 == 0) {
          OBJ_RestoreDefault(h);
        } else {
          Write(h, random);
        }
      }
    });
  }
  while (done.load() < calls) std::this_thread::yield();  // a quarter of the calls made
  CloseDevice();
  for (std::thread& caller : callers) caller.join();
  ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR) << "the device opens again";
  int value = -1;
  EXPECT_EQ(OBJ_GetI(Handle(List(dmltSetting, "Base"), "Camera/Aoi/W"), &value, 0), 0);
}

}  // namespace
}  // namespace integration
