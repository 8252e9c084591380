// Property and node synchronisation: callbacks on components, write handlers, command execution.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver.h"
#include "gentl_errors.h"
#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;


// The handler runs later from CallWriteHandler, just before a changed value is written to the node
// of this name. With null defaults the stored list stays empty, whatever defaultCount says.
void GenICamAdapter::RegisterWriteHandler(const std::string& featureName, TMethodFunction function,
                                          const UParam* defaults, unsigned int defaultCount) {
  WriteHandler handler;
  handler.function = function;
  if (defaults) handler.defaults.assign(defaults, defaults + defaultCount);
  m_writeHandlers.emplace(featureName, std::move(handler));  // the first handler of a name stays
}

namespace {

// Leaves node null when the user data cannot be read, so callers test the pointer and need no
// error code.
HOBJ userNodeHandle(HOBJ h, gapi::INode** node) {
  UParam out{};
  *node = nullptr;
  if (zoCompGetParam(h, cpUserData, nullptr, 0, &out, 1, 0) == 0) *node = static_cast<gapi::INode*>(out.value.pVal);
  return h;
}

// A failed query gives 0, which has no ctProp bit, so callers treat such a component as no
// property.
int componentType(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpType, nullptr, 0, &out, 1, 0) == 0 ? out.value.intVal : 0;
}

// Both the query and its answer must succeed; -1 is rejected before the object model is asked.
bool handleValid(HOBJ h) {
  if (h == -1) return false;
  UParam out{};
  return zoCompGetParam(h, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// Callers set this to 1 before they copy node state into a component and back to 0 afterwards,
// also in their catch blocks.
void setMarker(HOBJ h, int on) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = on;
  zoCompSetParam(h, cpChangedCallbackSuppressed, &in, 1, 1);
}

// Clamps instead of truncating: 5000000000 becomes 2147483647, where a plain cast would give
// 705032704.
int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Runs a member on the adapter passed as the first default parameter; object-model callbacks of the
// adapter never let an exception escape.
int64_t ObjectHandlerCall(int (GenICamAdapter::*member)(HOBJ), HOBJ h, UParam* defaults, unsigned int count) {
  // The callbacks are registered with the adapter as first default parameter. Without a usable
  // pointer there is no adapter to log through, so only the code is returned.
  if (count < 1 || !defaults || defaults[0].type != ptPtr || !defaults[0].value.pVal) return DEV_HANDLE_INVALID;
  auto* adapter = static_cast<GenICamAdapter*>(defaults[0].value.pVal);
  try {
    return (adapter->*member)(h);
  } catch (const Ezo& e) {
    if (adapter->logWriter()) adapter->logWriter()->writeError("%s(%d): %s.\n", "zo::ObjectHandlerCall", __LINE__, e.message().c_str());
    // The error goes into the last-error state as well as the return value, so the caller can
    // still obtain the message after the exception has been swallowed.
    objmodelSetLastError(e.code(), e.message().c_str());
    return e.code();
  } catch (const std::exception& e) {
    objmodelSetLastError(DEV_INTERNAL_ERROR, e.what());
    return DEV_INTERNAL_ERROR;
  }
}

int64_t ReadStub(HOBJ h, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall(&GenICamAdapter::OnPropertyRead, h, defaults, count);
}

int64_t RefreshStub(HOBJ h, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall(&GenICamAdapter::OnRefreshComponentCache, h, defaults, count);
}

}  // namespace

// Checks the parameter count before reading params[0]; the adapter pointer in defaults is checked
// afterwards by ObjectHandlerCall.
int64_t GenICamAdapter::PropertyChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params,
                                            unsigned int paramCount) {
  // The changed component arrives as the method's parameter.
  if (paramCount < 1 || !params) return DEV_WRONG_INPUT_PARAM_COUNT;
  return ObjectHandlerCall(&GenICamAdapter::OnPropertyChanged, params[0].value.hObj, defaults, count);
}

// Marks a component as being updated from its node, so that its change does not echo as a write.
class GenICamAdapter::UpdateScope {
 public:
  // Scopes are counted per handle because they can nest on one component, for example when a
  // refresh triggers a read. The lock covers just the map change, not the lifetime of the scope,
  // so node and object model calls run without it.
  UpdateScope(GenICamAdapter& a, HOBJ h) : m_a(a), m_h(h) {
    CCriticalSectionLocker lock(m_a.m_lock);
    ++m_a.m_updateScopes[m_h];
  }
  ~UpdateScope() {
    CCriticalSectionLocker lock(m_a.m_lock);
    auto it = m_a.m_updateScopes.find(m_h);
    // The entry must vanish at 0, since inUpdateScope tests for its presence and not for its
    // count.
    if (it != m_a.m_updateScopes.end() && --it->second <= 0) m_a.m_updateScopes.erase(it);
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  GenICamAdapter& m_a;
  HOBJ m_h;
};

// Marks a node as written by the adapter, so that its node callback does not invalidate.
class GenICamAdapter::WriteScope {
 public:
  // Marks the node only if it has a registered callback and is not marked yet. With two nested
  // scopes on one node the outer one inserts and the inner one does nothing.
  WriteScope(GenICamAdapter& a, gapi::INode* n) : m_a(a), m_n(n) {
    CCriticalSectionLocker lock(m_a.m_lock);
    auto it = m_a.m_nodes.find(m_n);
    if (it != m_a.m_nodes.end() && !m_a.m_writtenNodes.count(m_n)) {
      m_a.m_writtenNodes.insert(*it);
      m_inserted = true;
    }
  }
  ~WriteScope() {
    CCriticalSectionLocker lock(m_a.m_lock);
    // Only the scope that inserted the mark removes it; otherwise the end of an inner scope would
    // unmark the node while the outer write is still running.
    if (m_inserted) m_a.m_writtenNodes.erase(m_n);
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  GenICamAdapter& m_a;
  gapi::INode* m_n;
  bool m_inserted = false;
};

// The cookie is taken by reference and zeroed, so a second call for the same registration does
// nothing.
void DeregisterNodeCallback(gapi::INode* node, gapi::CallbackHandleType& cookie) {
  if (!node || !cookie) return;
  node->DeregisterCallback(cookie);
  cookie = 0;
}

// Both callbacks carry the adapter as default parameter, as ObjectHandlerCall requires. They are
// created once here and attached to each component by AttachCallbacks, so this has to run first;
// with a handle of -1 the attachment is skipped.
void GenICamAdapter::CreateObjectModelCallbacks() {
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = this;
  zoCompCreateCallback(1, ReadStub, &self, 1, &m_readCallback, 0);
  zoCompCreateCallback(3, RefreshStub, &self, 1, &m_refreshCallback, 0);
}

// Node callbacks go first, so that no node reports into the maps while they are torn down. The
// handles end as -1, which makes a repeated call harmless and lets AttachCallbacks see that
// nothing is left to attach.
void GenICamAdapter::ReleaseSynchronisation() {
  {
    CCriticalSectionLocker lock(m_lock);
    for (auto& [node, entry] : m_nodes) DeregisterNodeCallback(node, entry.first);
    m_nodes.clear();
    m_writtenNodes.clear();
  }
  if (m_readCallback != -1) zoCompDeleteCallback(m_readCallback, 0);
  if (m_refreshCallback != -1) zoCompDeleteCallback(m_refreshCallback, 0);
  m_readCallback = m_refreshCallback = -1;
}

// The node callback is registered first: it throws for a node that is already mapped, before
// anything is attached to the new component. Refresh applies to every component, while read and
// change callbacks make sense for properties alone. kNoMethod leaves a property without
// write-back.
void GenICamAdapter::AttachCallbacks(ComponentRef component, gapi::INode* node, HOBJ method) {
  RegisterNodeCallback(node, component.handle());
  if (m_refreshCallback != -1) component.attachCallback(m_refreshCallback);
  if ((component.type() & ctProp) == 0) return;
  if (m_readCallback != -1) component.attachCallback(m_readCallback);
  if (method != kNoMethod) component.registerCallback(ComponentRef(method), 0);
}

// A node can be tied to one component only, and a second registration throws. The lock spans
// registration and map entry, so a callback from another thread waits in UpdateProperty until the
// entry is there.
void GenICamAdapter::RegisterNodeCallback(gapi::INode* node, HOBJ handle) {
  CCriticalSectionLocker lock(m_lock);
  if (m_nodes.count(node)) {
    throw gapi::PropertyException("The node " + node->GetName() + " already has a registered update callback");
  }
  // cbPostOutsideLock delivers the callback after the node map lock has been released, so
  // UpdateProperty does not enter the object model while holding that lock.
  const auto cookie = gapi::Register(node, *this, &GenICamAdapter::UpdateProperty, gapi::cbPostOutsideLock);
  // The pair is cookie, then component: ReleaseSynchronisation needs the first, UpdateProperty the
  // second.
  m_nodes[node] = {cookie, handle};
}

// Called by the node map when a node changes. It does not fetch the new value but only sets
// cpRearmAccessCallback on the component; the value itself is copied in OnPropertyRead. Exceptions
// are logged here instead of travelling back into the node map.
void GenICamAdapter::UpdateProperty(gapi::INode* node) {
  static const char fn[] = "zo::GenICamAdapter::UpdateProperty";
  try {
    if (m_nodeUpdatesSuppressed || !node || !dynamic_cast<gapi::IValue*>(node)) return;
    HOBJ handle = -1;
    {
      CCriticalSectionLocker lock(m_lock);
      auto it = m_nodes.find(node);
      // A node the adapter is writing right now is left alone, since its component already holds
      // the new value. Other nodes that change as a consequence have no mark and are handled
      // normally.
      if (it == m_nodes.end() || m_writtenNodes.count(node)) return;
      // The handle is copied so that the lock is free again before the object model is called.
      handle = it->second.second;
    }
    if (handleValid(handle)) {
      zoCompSetParam(handle, cpRearmAccessCallback, nullptr, 0, 1);
    } else if (m_log) {
      m_log->writeError("%s: Failed to update node %s(Referenced property is invalid).\n", fn, node->GetName().c_str());
    }
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s: Failed to update property (%s(%d)).\n", fn, e.message().c_str(), e.code());
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, fn, __LINE__, m_log);
    if (m_log) m_log->writeError("%s: Failed to update node %s.\n", fn, node ? node->GetName().c_str() : "");
  } catch (const std::exception& e) {
    if (m_log) m_log->writeError("%s: Failed to update node %s(%s).\n", fn, node ? node->GetName().c_str() : "", e.what());
  }
}

bool GenICamAdapter::inUpdateScope(HOBJ handle) {
  CCriticalSectionLocker lock(m_lock);
  return m_updateScopes.count(handle) != 0;
}

// Runs without a component or parameters of its own: both handles are -1 and only the stored
// defaults are passed. A name without a handler is not an error.
void GenICamAdapter::CallWriteHandler(const std::string& featureName) {
  auto it = m_writeHandlers.find(featureName);
  if (it == m_writeHandlers.end() || !it->second.function) return;
  it->second.function(-1, -1, it->second.defaults.data(), static_cast<unsigned int>(it->second.defaults.size()),
                      nullptr, 0);
}

// Carries a component change to its node. Changes during creation or inside an UpdateScope came
// from the node and are ignored. Otherwise the new value is compared with the cached node value
// and written only if it differs. Returns 0 for success and for nothing to do, else a driver error
// code that is also stored as last error.
int GenICamAdapter::OnPropertyChanged(HOBJ handle) {
  static const char fn[] = "zo::GenICamAdapter::OnPropertyChanged";
  if (m_creationDepth > 0 || inUpdateScope(handle)) return 0;
  gapi::INode* node = nullptr;
  userNodeHandle(handle, &node);
  if (!node) {
    if (m_log) m_log->writeError("%s: ERROR!!! Invalid property pointer.\n", fn);
    return DMR_INTERNAL_ERROR;
  }
  if (!gapi::IsWritable(node)) return 0;
  ComponentRef prop(handle);
  const std::string name = node->GetName();
  // The order matters: the node is marked first, so that callbacks caused by the handler or the
  // write itself do not invalidate it; then the handler runs, then the write. If the handler
  // throws, the value is not written and the mark is still removed.
  auto write = [&](auto&& set) {
    WriteScope scope(*this, node);
    CallWriteHandler(name);
    set();
  };
  // Reading the new value must not fetch the old one from the node first.
  struct ReadCallbackSuspension {
    HOBJ h;
    HCALLBACK cb;
    ReadCallbackSuspension(HOBJ handle, HCALLBACK callback) : h(handle), cb(callback) {
      // The destructor attaches the callback again on every way out, exceptions included. With a
      // handle of -1 there was nothing attached, so both steps are skipped.
      if (cb != -1) zoCompDetachCallback(h, cb, 0);
    }
    ~ReadCallbackSuspension() {
      if (cb != -1) zoCompAttachCallback(h, cb, 0);
    }
  } suspension(handle, m_readCallback);
  try {
    gapi::CValuePtr value(node);
    // Comparing needs a readable node with a valid cache. Without one the value is written
    // unconditionally, which also spares a read from the device just for the comparison.
    const bool mustWrite = !gapi::IsReadable(node) || !value->IsValueCacheValid();
    bool written = false;
    switch (node->GetPrincipalInterfaceType()) {
      case gapi::intfIInteger: {
        gapi::CIntegerPtr p(node);
        const int64_t v = prop.readI64();
        // The comma expression puts both the write and the written flag under the if. The true
        // passed to SetValue requests verification, while GetValue(false, false) skips
        // verification and may answer from the cache.
        if (mustWrite || p->GetValue(false, false) != v) write([&] { p->SetValue(v, true); }), written = true;
        break;
      }
      case gapi::intfIBoolean: {
        gapi::CBooleanPtr p(node);
        // Any non-zero integer counts as true, so changing the property from 1 to 2 is no change
        // for the node.
        const bool v = prop.readI() != 0;
        if (mustWrite || p->GetValue(false, false) != v) write([&] { p->SetValue(v, true); }), written = true;
        break;
      }
      case gapi::intfIFloat: {
        gapi::CFloatPtr p(node);
        const double v = prop.readF();
        // Floats are compared with an absolute tolerance: with 10.0 in the node, 10.0005 is not
        // written but 10.002 is.
        if (mustWrite || std::fabs(p->GetValue(false, false) - v) > 0.001) {
          write([&] { p->SetValue(v, true); });
          written = true;
          // Reached only if SetValue did not throw, so the follow-up sees values the node has
          // accepted.
          OnFloatValueWritten(node, v);
        }
        break;
      }
      case gapi::intfIString: {
        gapi::CStringPtr p(node);
        const std::string v = prop.readStringValue();
        if (mustWrite || p->GetValue(false, false) != v) write([&] { p->SetValue(v, true); }), written = true;
        break;
      }
      case gapi::intfIRegister: {
        gapi::CRegisterPtr p(node);
        const int64_t length = p->GetLength();
        // The limit of 16777216 bytes is checked before the buffer is allocated and also makes the
        // narrowing to unsigned int lossless.
        if (length < 0 || length > (1 << 24)) throw gapi::OutOfRangeException("register length out of range");
        std::vector<char> bytes(static_cast<size_t>(length));
        unsigned int size = static_cast<unsigned int>(bytes.size());
        const int rc = zoPropGetValAsBinaryDataEx(handle, bytes.data(), &size, 0, 0);
        if (rc != 0) prop.raiseException(rc);
        // The property may report a size other than the register length; the minimum keeps the
        // write within the buffer.
        const size_t n = std::min<size_t>(size, bytes.size());
        bool same = false;
        // Contents are compared only at full length. With 4 bytes in the property and a register
        // of 8, same stays false and the 4 bytes are written.
        if (!mustWrite && static_cast<int64_t>(size) == length) {
          std::vector<uint8_t> current(static_cast<size_t>(length));
          p->Get(current.data(), length, false, false);
          same = std::equal(current.begin(), current.end(), reinterpret_cast<const uint8_t*>(bytes.data()));
        }
        if (!same) {
          write([&] { p->Set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(n), true); });
          written = true;
        }
        break;
      }
      case gapi::intfIEnumeration: {
        gapi::CEnumerationPtr p(node);
        const int64_t v = prop.readI64();
        if (mustWrite || p->GetIntValue(false, false) != v) write([&] { p->SetIntValue(v, true); }), written = true;
        break;
      }
      default:
        // Other interface types go through their string form. There is no comparison, so each
        // change is written.
        if (m_log) m_log->writeError("%s: Unhandled node(%s) modified.\n", fn, name.c_str());
        write([&] { value->FromString(prop.readS(), true); });
        written = true;
        break;
    }
    // Only writes that reached the node count; a skipped one is no write.
    if (written) CountWrite(prop.name());
    return 0;
  } catch (const ETransportLayer& e) {
    // m_reportErrors silences only the log; the last error is set either way. Exceptions of other
    // types leave this method and are turned into codes by ObjectHandlerCall.
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, e.message().c_str());
    objmodelSetLastError(GCErrorToDriverError(e.code()), e.message().c_str());
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    const std::string text = std::string("GenApi exception: ") + e.what() + ".";
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, text.c_str());
    objmodelSetLastError(PROPHANDLING_INVALID_PROP_VALUE, text.c_str());
    return PROPHANDLING_INVALID_PROP_VALUE;
  }
}

// Copies the node value into the component, the opposite direction of OnPropertyChanged. Callers
// hold an UpdateScope, or the write would come back as a change. An unreadable node leaves the
// component untouched.
void GenICamAdapter::ReadValueFromNode(HOBJ handle, gapi::INode* node, bool ignoreCache) {
  if (!gapi::IsReadable(node)) return;
  ComponentRef prop(handle);
  const int type = componentType(handle);
  switch (node->GetPrincipalInterfaceType()) {
    case gapi::intfIInteger: {
      const int64_t v = gapi::CIntegerPtr(node)->GetValue(false, ignoreCache);
      // The component type decides the width: 3000000000 arrives as 2147483647 in a 32-bit
      // property and unchanged in a 64-bit one.
      if (type == ctPropInt) prop.writeI(saturate32(v));
      else if (type == ctPropInt64) prop.writeI64(v);
      break;
    }
    case gapi::intfIBoolean: {
      const int v = gapi::CBooleanPtr(node)->GetValue(false, ignoreCache) ? 1 : 0;
      if (type == ctPropInt) prop.writeI(v);
      else if (type == ctPropInt64) prop.writeI64(v);
      break;
    }
    case gapi::intfIFloat: prop.writeF(gapi::CFloatPtr(node)->GetValue(false, ignoreCache)); break;
    case gapi::intfIString: prop.writeS(gapi::CStringPtr(node)->GetValue(false, ignoreCache)); break;
    case gapi::intfIRegister: {
      gapi::CRegisterPtr p(node);
      const int64_t length = p->GetLength();
      if (length < 0 || length > (1 << 24)) throw gapi::OutOfRangeException("register length out of range");
      std::vector<uint8_t> bytes(static_cast<size_t>(length));
      p->Get(bytes.data(), length, false, ignoreCache);
      prop.writeWithParams(bytes.data(), bytes.size());
      break;
    }
    case gapi::intfIEnumeration: {
      const int64_t v = gapi::CEnumerationPtr(node)->GetIntValue(false, ignoreCache);
      if (type == ctPropInt) prop.writeI(saturate32(v));
      else prop.writeI64(v);
      break;
    }
    // Matches the string fallback in OnPropertyChanged, so such values travel as text in both
    // directions.
    default: prop.writeS(gapi::CValuePtr(node)->ToString(false, ignoreCache)); break;
  }
}

// Runs when a property is read and fills it from the node. The cached value is tried first; if
// that throws, a second attempt bypasses the cache. A missing or unreadable node is not an error,
// and the property keeps its value.
int GenICamAdapter::OnPropertyRead(HOBJ handle) {
  static const char fn[] = "zo::GenICamAdapter::OnPropertyRead";
  gapi::INode* node = nullptr;
  userNodeHandle(handle, &node);
  if (!node || !gapi::IsReadable(node)) return 0;
  try {
    // The scope makes OnPropertyChanged ignore the writes that follow, and the marker tells the
    // component itself to hold back its change callback.
    UpdateScope scope(*this, handle);
    setMarker(handle, 1);
    try {
      ReadValueFromNode(handle, node, false);
    } catch (const gapi::GenericException& e) {
      if (m_log && m_reportErrors)
        m_log->writeError("%s: Failed to update property '%s' from cache(Original message: '%s'). Retrying ignoring the cache now!\n",
                          fn, node->GetName().c_str(), e.what());
      // An exception from this retry is not caught by the neighbouring handler but by the outer
      // ones, which reset the marker and report the failure.
      ReadValueFromNode(handle, node, true);
    } catch (const Ezo& e) {
      if (m_log && m_reportErrors)
        m_log->writeError("%s: Failed to update property '%s' from cache(Original message: '%s(%d)'). Retrying ignoring the cache now!\n",
                          fn, node->GetName().c_str(), e.message().c_str(), e.code());
      ReadValueFromNode(handle, node, true);
    }
    setMarker(handle, 0);
    return 0;
  } catch (const Ezo& e) {
    setMarker(handle, 0);
    const std::string text = "Failed to update property '" + node->GetName() + "'(" + e.message() + "(" +
                             std::to_string(e.code()) + "))";
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, text.c_str());
    objmodelSetLastError(DMR_EXECUTION_FAILED, text.c_str());
    // The return value carries the translated code, while the last error holds
    // DMR_EXECUTION_FAILED with the original code in its text.
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    setMarker(handle, 0);
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, e.what());
    objmodelSetLastError(DMR_INTERNAL_ERROR, e.what());
    return DMR_INTERNAL_ERROR;
  }
}

namespace {
// Sets or clears one flag bit of a component when it differs from wanted.
void SyncComponentFlag(ComponentRef& comp, int current, int wanted, int bit) {
  // The XOR leaves just the differing bits. With current 5, wanted 6 and bit 2, 5 ^ 6 is 3, which
  // contains 2, so the flag is set; bit 4 is equal in both and causes no call.
  if ((current ^ wanted) & bit) comp.setFlag((wanted & bit) != 0, bit);
}

// Default stream formatting keeps six significant digits, so 0.1234567 becomes "0.123457". This is
// just the label of a table entry; the full value is registered beside it.
std::string defaultNotation(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void addDoubleTranslation(ComponentRef& prop, const std::string& text, double value) {
  UValue v{};
  v.doubleVal = value;
  const int rc = zoPropRegisterTranslationEntry(prop.handle(), text.c_str(), v, 1);
  if (rc != 0) prop.raiseException(rc);
}

// Only asks the object model whether the value would be valid; the property is not changed.
bool acceptsF(const ComponentRef& prop, double value) {
  UValue slot{};
  slot.doubleVal = value;
  ValBuffer buffer{vtDouble, 1, &slot};
  return zoPropValidateVal(prop.handle(), &buffer, 0, 0, 0, 0, 0) == 0;
}

// A failed query counts as an empty table, so UpdateTranslationTable rebuilds it if the node has
// values to offer.
unsigned int dictionarySize(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpDictSize, nullptr, 0, &out, 1, 0) == 0 ? out.value.uintVal : 0;
}
}  // namespace

// Brings flags, translation table and limits in line with the node, in that order, and the value
// last on request, so that it meets the current table and limits. Flags are synchronised even for
// unreadable nodes; the rest needs a readable node and a property.
void GenICamAdapter::RefreshComponent(HOBJ handle, gapi::INode* node, bool readValue) {
  ComponentRef comp(handle);
  const int wanted = GetComponentFlags(node);
  UParam out{};
  if (zoCompGetParam(handle, cpFlags, nullptr, 0, &out, 1, 0) != 0) return;
  const int current = out.value.intVal;
  // The remaining flags are not touched here, even if GetComponentFlags returns them.
  for (int bit : {cfReadAccess, cfWriteAccess, cfInvisible}) SyncComponentFlag(comp, current, wanted, bit);
  if (m_includeNotImplemented) SyncComponentFlag(comp, current, wanted, cfNotImplemented);
  if (!gapi::IsReadable(node) || (componentType(handle) & ctProp) == 0) return;
  UpdateTranslationTable(handle, node);
  UpdateLimits(handle, node);
  if (readValue) ReadValueFromNode(handle, node, false);
}

// The negative constants are value indexes that address the limits of a property instead of its
// elements.
void GenICamAdapter::UpdateLimits(HOBJ handle, gapi::INode* node) {
  constexpr int kMax = -1, kMin = -2, kStep = -3, kDefault = -4;
  ComponentRef comp(handle);
  const bool int32 = componentType(handle) == ctPropInt;
  switch (node->GetPrincipalInterfaceType()) {
    case gapi::intfIInteger: {
      gapi::CIntegerPtr p(node);
      const int64_t mn = GetIntMin(p), mx = GetIntMax(p), inc = GetIntIncrement(p);
      // Limits are clamped for 32-bit properties as values are: a maximum of 4294967295 becomes
      // 2147483647.
      if (int32) comp.writeI(saturate32(mn), kMin).writeI(saturate32(mx), kMax).writeI(saturate32(inc), kStep);
      else comp.writeI64(mn, kMin).writeI64(mx, kMax).writeI64(inc, kStep);
      // The default is written once, from the value the node has at that time. Later refreshes
      // find it defined and do not overwrite it with the current value.
      if (!comp.isConstantDefined(kDefault)) {
        const int64_t v = p->GetValue(false, false);
        if (int32) comp.writeI(saturate32(v), kDefault);
        else comp.writeI64(v, kDefault);
      }
      break;
    }
    case gapi::intfIBoolean:
      if (!comp.isConstantDefined(kDefault)) comp.writeI(gapi::CBooleanPtr(node)->GetValue(false, false) ? 1 : 0, kDefault);
      break;
    case gapi::intfIFloat: {
      gapi::CFloatPtr p(node);
      comp.writeF(GetFloatMin(p), kMin).writeF(GetFloatMax(p), kMax);
      // A float node need not have an increment; without one no step is written.
      if (p->HasInc()) comp.writeF(p->GetInc(), kStep);
      if (!comp.isConstantDefined(kDefault)) comp.writeF(p->GetValue(false, false), kDefault);
      break;
    }
    case gapi::intfIRegister: {
      const int64_t length = gapi::CRegisterPtr(node)->GetLength();
      // Same bound as for reading and writing registers, so the buffer limit cannot exceed what
      // those paths accept.
      if (length < 0 || length > (1 << 24)) throw gapi::OutOfRangeException("register length out of range");
      comp.setBinaryBufferMaxSize(static_cast<unsigned int>(length));
      break;
    }
    default: break;
  }
}

// Rebuilds the table only if it no longer fits the node: first the sizes are compared, then each
// node value is tested against the property. Three valid values against two entries means a
// rebuild; equal sizes with all values accepted leave the table as it is.
void GenICamAdapter::UpdateTranslationTable(HOBJ handle, gapi::INode* node) {
  ComponentRef prop(handle);
  const unsigned int size = dictionarySize(handle);
  switch (node->GetPrincipalInterfaceType()) {
    case gapi::intfIInteger: {
      gapi::CIntegerPtr p(node);
      const auto valid = p->GetListOfValidValues(true);
      bool changed = valid.size() != size;
      for (size_t i = 0; !changed && i < valid.size(); ++i) changed = !prop.acceptsI64(valid[i]);
      if (!changed) return;
      // Read before the old table is removed, so a failing node read leaves that table intact.
      const int64_t current = p->GetValue(false, false);
      prop.removeTranslationTable();
      for (int64_t v : valid) prop.addTranslationEntryI64(std::to_string(v), v);
      // The value is put back only if the new table allows it; writing a value that is no longer
      // valid would fail.
      if (prop.acceptsI64(current)) prop.writeI64(current);
      break;
    }
    case gapi::intfIFloat: {
      gapi::CFloatPtr p(node);
      const auto valid = p->GetListOfValidValues(true);
      bool changed = valid.size() != size;
      for (size_t i = 0; !changed && i < valid.size(); ++i) changed = !acceptsF(prop, valid[i]);
      if (!changed) return;
      const double current = p->GetValue(false, false);
      prop.removeTranslationTable();
      for (double v : valid) addDoubleTranslation(prop, defaultNotation(v), v);
      if (acceptsF(prop, current)) prop.writeF(current);
      break;
    }
    case gapi::intfIEnumeration: {
      gapi::CEnumerationPtr p(node);
      gapi::StringList_t symbolics;
      p->GetSymbolics(symbolics);
      bool changed = symbolics.size() != size;
      for (size_t i = 0; !changed && i < symbolics.size(); ++i) changed = !prop.isValueValid(symbolics[i]);
      if (!changed) return;
      // As for integers, the current value is fetched while the old table still exists.
      const int64_t current = p->GetIntValue(false, false);
      prop.removeTranslationTable();
      for (const auto& symbolic : symbolics) {
        gapi::CEnumEntryPtr entry = p->GetEntryByName(symbolic);
        // The entry's symbolic name becomes the label and its integer the value, which is why
        // reads and writes of enumerations work with integers.
        if (entry) prop.addTranslationEntryI64(entry->GetSymbolic(), entry->GetValue());
      }
      if (prop.acceptsI64(current)) prop.writeI64(current);
      break;
    }
    default: break;
  }
}

// Same guards and error handling as OnPropertyRead, but there is no retry and the value is not
// copied.
int GenICamAdapter::OnRefreshComponentCache(HOBJ handle) {
  static const char fn[] = "zo::GenICamAdapter::OnRefreshComponentCache";
  gapi::INode* node = nullptr;
  userNodeHandle(handle, &node);
  if (!node) return 0;
  try {
    UpdateScope scope(*this, handle);
    setMarker(handle, 1);
    // With false, flags, translations and limits are refreshed and the value is left to
    // OnPropertyRead.
    RefreshComponent(handle, node, false);
    setMarker(handle, 0);
    return 0;
  } catch (const Ezo& e) {
    setMarker(handle, 0);
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, e.message().c_str());
    objmodelSetLastError(DMR_EXECUTION_FAILED, e.message().c_str());
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    setMarker(handle, 0);
    if (m_log && m_reportErrors) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, e.what());
    objmodelSetLastError(DMR_INTERNAL_ERROR, e.what());
    return DMR_INTERNAL_ERROR;
  }
}

// Invalidating nodes can fire their callbacks and so reach many components through UpdateProperty;
// component access stays locked until all that is done.
void GenICamAdapter::InvalidateNodes() {
  LockedCompAccess lock;
  m_nodeMap._InvalidateNodes();
}

bool GenICamAdapter::EnableNodeUpdates(bool enable) {
  // The flag is stored inverted: enabling stores false. The exchange is one atomic step, and
  // UpdateProperty checks the flag before it does anything else.
  const bool previous = m_nodeUpdatesSuppressed.exchange(!enable);
  return previous;
}

// Runs the command node stored in the method's user data and, if polling is configured, waits for
// it to finish. Returns 0 on success and a driver error code otherwise.
int GenICamAdapter::ExecuteCommand(HOBJ method) {
  static const char fn[] = "zo::GenICamAdapter::ExecuteCommand";
  // Keeps the stored error apart from the returned one, because for some failures the two differ.
  auto fail = [&](const std::string& text, int stored, int result) {
    if (m_log) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, text.c_str());
    objmodelSetLastError(stored, text.c_str());
    return result;
  };
  UParam data{};
  gapi::CCommandPtr command;
  if (zoCompGetParam(method, cpUserData, nullptr, 0, &data, 1, 0) == 0 && data.value.pVal) {
    command = static_cast<gapi::INode*>(data.value.pVal);
  }
  if (!command) return fail("Invalid command pointer", DMR_INTERNAL_ERROR, DMR_INTERNAL_ERROR);
  const std::string name = command->GetNode()->GetName();
  try {
    if (!gapi::IsWritable(command)) {
      return fail("Failed to execute command '" + name + "'(no write access)", DMR_EXECUTION_PROHIBITED,
                  DMR_EXECUTION_PROHIBITED);
    }
    command->Execute(true);
    // Counted once Execute returns, so a command that later times out is included.
    CountWrite(name + "@i");
    // A command that cannot be read cannot be asked whether it is done, and a poll count of 0
    // means not to wait; both report success right after the start.
    if (!gapi::IsReadable(command) || m_commandPollCount == 0) return 0;
    // The loop checks once more than it sleeps: a count of 3 with 10 ms gives four checks and
    // three pauses, about 30 ms in total. There is no pause after the last check.
    for (uint32_t i = 0; i <= m_commandPollCount; ++i) {
      if (command->IsDone(true)) return 0;
      if (i < m_commandPollCount) std::this_thread::sleep_for(std::chrono::milliseconds(m_commandPollSleep_ms));
    }
    return fail("Execution of command '" + name + "' failed or took very long", DMR_EXECUTION_FAILED, DMR_EXECUTION_FAILED);
  } catch (const Ezo& e) {
    // Used here just for logging and the last error; its result is dropped in favour of the
    // translated code below.
    fail(e.message() + "(" + std::to_string(e.code()) + ")", DMR_EXECUTION_FAILED, 0);
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    return fail(e.what(), DMR_INTERNAL_ERROR, DMR_INTERNAL_ERROR);
  }
}

// Polls like ExecuteCommand but takes its own count and pause, and neither logs nor sets the last
// error; exceptions reach the caller. False means not writable or not done in time. True can also
// mean that completion was not checked, with a count of 0 or an unreadable command.
bool GenICamAdapter::ExecuteCommandAndWait(gapi::ICommand* command, uint32_t count, uint32_t sleep_ms) {
  if (!gapi::IsWritable(command)) return false;
  command->Execute(true);
  if (!gapi::IsReadable(command) || count == 0) return true;
  for (uint32_t i = 0; i <= count; ++i) {
    if (command->IsDone(true)) return true;
    if (i < count) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
  return false;
}

}  // namespace zo
