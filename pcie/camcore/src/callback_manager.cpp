// The callback manager: slots of (callback, context) pairs.
#include "camcore/callback_manager.h"

#include <cstdlib>

namespace {
cbmCallback LoadCallback(const CallbackMgr* m, int i) { return __atomic_load_n(&m->callbacks[i], __ATOMIC_ACQUIRE); }
void* LoadContext(const CallbackMgr* m, int i) { return __atomic_load_n(&m->contexts[i], __ATOMIC_ACQUIRE); }

void Store(CallbackMgr* m, int i, cbmCallback callback, void* context) {
  __atomic_store_n(&m->contexts[i], context, __ATOMIC_RELEASE);
  __atomic_store_n(&m->callbacks[i], callback, __ATOMIC_RELEASE);
}
}  // namespace

CallbackMgr* cbmCreateCallbackMgr(int n) {
  if (n < 0) return nullptr;
  auto* manager = static_cast<CallbackMgr*>(calloc(1, sizeof(CallbackMgr)));
  if (manager == nullptr) return nullptr;
  manager->n = n;
  manager->callbacks = static_cast<cbmCallback*>(calloc(n > 0 ? n : 1, sizeof(cbmCallback)));
  manager->contexts = static_cast<void**>(calloc(n > 0 ? n : 1, sizeof(void*)));
  if (manager->callbacks == nullptr || manager->contexts == nullptr) {
    cbmDeleteCallbackMgr(manager);
    return nullptr;
  }
  return manager;
}

void cbmDeleteCallbackMgr(CallbackMgr* manager) {
  if (manager == nullptr) return;
  free(manager->callbacks);
  free(manager->contexts);
  free(manager);
}

int cbmRegisterCallback(CallbackMgr* manager, cbmCallback callback, void* context) {
  if (manager == nullptr || manager->n <= 0) return -1;
  for (int i = 0; i < manager->n; ++i) {
    const cbmCallback held = LoadCallback(manager, i);
    if (held == nullptr || held == callback) {
      Store(manager, i, callback, context);
      return 0;
    }
  }
  return -1;
}

int cbmRegisterCallbackAtIndex(CallbackMgr* manager, cbmCallback callback, int index, void* context) {
  if (manager == nullptr || index < 0 || index >= manager->n) return -1;
  const cbmCallback held = LoadCallback(manager, index);
  if (held != nullptr && held != callback) return -1;
  Store(manager, index, callback, context);
  return 0;
}

int cbmUnregisterCallback(CallbackMgr* manager, cbmCallback callback) {
  if (manager == nullptr) return -1;
  for (int i = 0; i < manager->n; ++i) {
    if (LoadCallback(manager, i) == callback) {
      __atomic_store_n(&manager->callbacks[i], nullptr, __ATOMIC_RELEASE);
      return 0;
    }
  }
  return -1;
}

void cbmCall(CallbackMgr* manager, void* argument) {
  if (manager == nullptr) return;
  for (int i = 0; i < manager->n; ++i) cbmCallAtIndex(manager, i, argument);
}

void cbmCallAtIndex(CallbackMgr* manager, int index, void* argument) {
  if (manager == nullptr || index < 0 || index >= manager->n) return;
  const cbmCallback callback = LoadCallback(manager, index);
  if (callback != nullptr) callback(LoadContext(manager, index), argument);
}

void cbmCallOnTimeout(CallbackMgr* manager, uint32_t elapsedMs) {
  if (manager == nullptr) return;
  for (int i = 0; i < manager->n; ++i) {
    const cbmCallback callback = LoadCallback(manager, i);
    auto* record = static_cast<TimingRecord*>(LoadContext(manager, i));
    if (callback == nullptr || record == nullptr) continue;
    record->elapsed += elapsedMs;
    if (record->elapsed > record->period) {
      callback(record, nullptr);
      record->elapsed = 0;
    }
  }
}
