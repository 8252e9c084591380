// The device dispatcher: the register map's set-up around the managers' initialisation, and the
// table of manager registrations that Create walks and Destroy unwinds.
#pragma once

#include <cstddef>
#include <cstdint>

struct ManagerRegistration {
  const char* name;
  int (*registerManager)();    // 0 on success
  int (*unregisterManager)();  // null: the manager keeps its callbacks
  bool resultChecked;          // false: a failure is not looked at
  bool unregisterOnLaterFailure;
  const char* unwoundFrom;  // with the above: only when this or a later registration fails; null: any later one
  int teardownOrder;        // > 0: unregistered by Destroy, lowest first
};

// The managers of this build, in creation order.
const ManagerRegistration* DeviceDispatcherManagers(size_t* count);
// 0, or -1 after unregistering, in reverse order, the earlier entries marked for the failing one.
int DeviceDispatcherRegisterManagers(const ManagerRegistration* table, size_t count);
// 0, or -1 when any unregistration failed.
int DeviceDispatcherUnregisterManagers(const ManagerRegistration* table, size_t count);

int DeviceDispatcherCreate();
int DeviceDispatcherStart();
int DeviceDispatcherStop();
int DeviceDispatcherDestroy();
// Given to DM_Init: trims the capability store and copies it into BITFIELDSEGMENT.
void DeviceDispatcherPostInitialize();
