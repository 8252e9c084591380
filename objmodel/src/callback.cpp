// Callback objects: attach, detach with waiting for a running call, invocation and self-destruction.
#include "callback.h"

#include "library.h"

namespace zo {

CCallback::CCallback(int type, const UParam* params, uint32_t count) : m_type(type) {
  if (params && count > 0) {
    m_userParams.assign(params, params + count);
  }
}

CCallback::~CCallback() = default;

bool CCallback::attach(CComponent* component) {
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_components.insert(component).second) {
      return false;
    }
  }
  addRef();  // the component's use
  return true;
}

bool CCallback::detach(CComponent* component) {
  bool mustWait;
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // A callback that detaches itself from inside its own call must not wait for that call.
    mustWait = m_invoking && m_invokingThread != std::this_thread::get_id();
  }
  if (mustWait) {
    OutsideCall outside;
    std::unique_lock<std::mutex> state(m_stateLock);
    m_finished.wait(state, [this] { return !m_invoking; });
  }
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_components.erase(component) == 0) {
      return false;
    }
  }
  release();  // may delete this: the component's was the last use
  return true;
}

void CCallback::beginInvoke() {
  std::lock_guard<std::mutex> guard(m_stateLock);
  m_invoking = true;
  m_invokingThread = std::this_thread::get_id();
}

void CCallback::endInvoke() {
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_invoking = false;
    m_invokingThread = std::thread::id();
  }
  m_finished.notify_all();
}

void CCallback::release() {
  if (m_useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

CCallbackComponentChanged::CCallbackComponentChanged(TComponentChangedCallback function, const UParam* params,
                                                     uint32_t count)
    : CCallback(ctChanged, params, count), m_function(function) {}

int64_t CCallbackComponentChanged::invoke(HOBJ handle, UParam*, uint32_t) {
  void* userData = m_userParams.empty() ? nullptr : m_userParams.front().value.pVal;
  beginInvoke();
  {
    OutsideCall outside;
    if (m_function) {
      m_function(handle, userData);
    }
    endInvoke();  // before the process-wide lock is taken again: a waiting detacher may hold it
  }
  return 0;
}

CCallbackPropertyAccess::CCallbackPropertyAccess(int type, TPropertyAccessCallback function, const UParam* params,
                                                 uint32_t count)
    : CCallback(type, params, count), m_function(function) {}

int64_t CCallbackPropertyAccess::invoke(HOBJ handle, UParam* params, uint32_t count) {
  std::vector<UParam> user = m_userParams;
  if (!m_function) {
    return 0;
  }
  OutsideCall outside;
  return m_function(handle, INVALID_ID, user.empty() ? nullptr : user.data(), static_cast<unsigned int>(user.size()),
                    params, count);
}

}  // namespace zo
