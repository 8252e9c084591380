// Callback objects: functions of a caller attached to components (changed, read, validation, access).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "objmodel/objmodel.h"
#include "support/instance_count.h"

namespace zo {

class CComponent;

// Lifetime: a use count, 1 for the callback table, 1 for each component it is attached to and 1 for
// each running invocation. The object deletes itself when the count reaches 0, so a deleted handle
// leaves the callback working for its components until they detach it or are destroyed.
// Lock order: the process-wide lock before the state lock.
class CCallback {
 public:
  virtual ~CCallback();
  CCallback(const CCallback&) = delete;
  CCallback& operator=(const CCallback&) = delete;

  int type() const { return m_type; }
  // Runs the function with the process-wide lock released; returns its 64-bit result.
  virtual int64_t invoke(HOBJ handle, UParam* params, uint32_t count) = 0;

  // Takes a use for the component.
  bool attach(CComponent* component);
  // Waits for a running invocation on another thread first (with the process-wide lock released), then
  // drops the component's use, which may delete the object.
  bool detach(CComponent* component);

  void addRef() { m_useCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one use; destroys the object at 0. Call with the process-wide lock held.
  void release();

  bool enabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }

 protected:
  CCallback(int type, const UParam* params, uint32_t count);
  // Marks the start and end of an invocation by the calling thread (changed callbacks).
  void beginInvoke();
  void endInvoke();
  std::vector<UParam> m_userParams;

 private:
  InstanceCounter m_instances{"zo::CCallback"};
  int m_type;
  std::set<CComponent*> m_components;  // guarded by m_stateLock
  bool m_enabled = true;
  std::atomic<int> m_useCount{1};
  std::mutex m_stateLock;              // guards the fields below and m_components
  std::condition_variable m_finished;
  bool m_invoking = false;
  std::thread::id m_invokingThread;
};

// Type 0: called after a change with the handle and the first user parameter's value.
class CCallbackComponentChanged : public CCallback {
 public:
  CCallbackComponentChanged(TComponentChangedCallback function, const UParam* params, uint32_t count);
  int64_t invoke(HOBJ handle, UParam* params, uint32_t count) override;

 private:
  TComponentChangedCallback m_function;
};

// Types 1 (read), 2 (validation) and 3 (access): method-function form.
class CCallbackPropertyAccess : public CCallback {
 public:
  CCallbackPropertyAccess(int type, TPropertyAccessCallback function, const UParam* params, uint32_t count);
  int64_t invoke(HOBJ handle, UParam* params, uint32_t count) override;

 private:
  TPropertyAccessCallback m_function;
};

// Keeps a callback alive across a call into outside code.
class CallbackHold {
 public:
  explicit CallbackHold(CCallback* callback) : m_callback(callback) { m_callback->addRef(); }
  ~CallbackHold() { m_callback->release(); }
  CallbackHold(const CallbackHold&) = delete;
  CallbackHold& operator=(const CallbackHold&) = delete;

 private:
  CCallback* m_callback;
};

}  // namespace zo
