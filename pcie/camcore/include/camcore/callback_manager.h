// Numbered callback slots, called as callback(context, argument).
#pragma once

#include <cstdint>

typedef void (*cbmCallback)(void* context, void* argument);

struct CallbackMgr {
  int n;
  cbmCallback* callbacks;
  void** contexts;
};

// The context of a periodic callback of cbmCallOnTimeout.
struct TimingRecord {
  uint32_t period;   // ms
  uint32_t elapsed;  // ms
};

// Null when n < 0 or memory runs out.
CallbackMgr* cbmCreateCallbackMgr(int n);
void cbmDeleteCallbackMgr(CallbackMgr* manager);
// Slots may be registered while another thread calls them: a slot's context is published before
// its callback.
int cbmRegisterCallback(CallbackMgr* manager, cbmCallback callback, void* context);
int cbmRegisterCallbackAtIndex(CallbackMgr* manager, cbmCallback callback, int index, void* context);
int cbmUnregisterCallback(CallbackMgr* manager, cbmCallback callback);
void cbmCall(CallbackMgr* manager, void* argument);
void cbmCallAtIndex(CallbackMgr* manager, int index, void* argument);
// Adds elapsedMs to every slot's TimingRecord; a record now past its period is called with
// (record, null) and restarts at 0.
void cbmCallOnTimeout(CallbackMgr* manager, uint32_t elapsedMs);
