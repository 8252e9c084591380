// One object-model component for one node: registration, limits, dictionaries, values, links.
#include <cfloat>
#include <algorithm>
#include <climits>
#include <sstream>
#include <vector>

#include "driver_framework/device_error_codes.h"
#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr int kMax = -1, kMin = -2, kStep = -3, kDefault = -4;

std::string defaultNotation(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void addDoubleTranslation(HOBJ prop, const std::string& text, double value) {
  UValue v{};
  v.doubleVal = value;
  const int rc = zoPropRegisterTranslationEntry(prop, text.c_str(), v, 1);
  if (rc != 0) ComponentRef(prop).raiseException(rc);
}

const char* integerFormat(gapi::ERepresentation r) {
  switch (r) {
    case gapi::HexNumber: return "0x%llx";
    case gapi::IPV4Address: return "0x%08llx";
    case gapi::MACAddress: return "0x%012llx";
    default: return "";
  }
}

HOBJ queryHandle(HOBJ h, int param) {
  UParam out{};
  if (zoCompGetParam(h, param, nullptr, 0, &out, 1, 0) != 0) return -1;
  return out.value.hObj;
}

bool handleValid(HOBJ h) {
  if (h == -1) return false;
  UParam out{};
  return zoCompGetParam(h, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

int64_t CommandStub(HOBJ hMethod, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  if (defaultCount < 1 || !defaults || defaults[0].type != ptPtr || !defaults[0].value.pVal) return DEV_HANDLE_INVALID;
  try {
    return static_cast<GenICamAdapter*>(defaults[0].value.pVal)->ExecuteCommand(hMethod);
  } catch (...) {
    return DEV_INTERNAL_ERROR;
  }
}
}  // namespace

namespace {
template <class T, class R>
R guardedLimit(T* p, R (T::*get)(), R fallback) {
  try {
    if (gapi::IsReadable(p)) return (p->*get)();
  } catch (const gapi::GenericException&) {
  }
  return fallback;
}
}  // namespace

int64_t GetIntMin(gapi::IInteger* p) { return guardedLimit(p, &gapi::IInteger::GetMin, INT64_MIN); }
int64_t GetIntMax(gapi::IInteger* p) { return guardedLimit(p, &gapi::IInteger::GetMax, INT64_MAX); }
int64_t GetIntIncrement(gapi::IInteger* p) {
  const int64_t inc = guardedLimit(p, &gapi::IInteger::GetInc, int64_t{1});
  return inc > 0 ? inc : 1;
}
double GetFloatMin(gapi::IFloat* p) { return guardedLimit(p, &gapi::IFloat::GetMin, -DBL_MAX); }
double GetFloatMax(gapi::IFloat* p) { return guardedLimit(p, &gapi::IFloat::GetMax, DBL_MAX); }

bool GenICamAdapter::CreateElement(HOBJ list, gapi::INode* node, HOBJ method, int index, const std::string& name,
                                   bool link, HOBJ* out, bool callbacks) {
  static const char fn[] = "zo::GenICamAdapter::CreateElement";
  if (out) *out = -1;
  gapi::CValuePtr value(node);
  if (!value) {
    if (m_log) {
      if (!node) m_log->writeError("%s: Unassigned pointer detected.\n", fn);
      else m_log->writeError("%s: Node %s is not a value node.\n", fn, node->GetName().c_str());
    }
    return false;
  }
  const int flags = GetComponentFlags(node);
  const std::string compName = name.empty() ? std::string(node->GetName()) : name;
  std::ostringstream info;
  info << node->GetName() << ";";
  if (((flags & cfNotImplemented) && !m_includeNotImplemented) || GetIgnoredFeatures().count(compName)) return true;

  const int slot = index == kNextFreeSlot ? ComponentRef::kAppend : index;
  ComponentRef owner(list);
  HOBJ handle = -1;
  try {
    try {
      switch (node->GetPrincipalInterfaceType()) {
        case gapi::intfIInteger: {
          gapi::CIntegerPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtInt64, flags, 1, integerFormat(p->GetRepresentation()), slot);
          handle = c.handle();
          const int64_t mn = GetIntMin(p);
          const int64_t mx = GetIntMax(p);
          const int64_t inc = GetIntIncrement(p);
          info << "IInteger;Min=" << mn << ",Max=" << mx << ",Inc=" << inc;
          c.writeI64(mx, kMax).writeI64(mn, kMin).writeI64(inc, kStep);
          if (gapi::IsReadable(p)) {
            const auto valid = p->GetListOfValidValues(true);
            for (int64_t v : valid) {
              info << v << ",";
              c.addTranslationEntryI64(std::to_string(v), v);
            }
            const int64_t v = p->GetValue(false, false);
            info << ",Val=" << v;
            c.writeI64(v, kDefault).writeI64(v);
          }
          break;
        }
        case gapi::intfIBoolean: {
          gapi::CBooleanPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtInt, flags, 1, std::string(), slot);
          handle = c.handle();
          c.addTranslationEntry("0", 0).addTranslationEntry("1", 1);
          info << "IBoolean;";
          if (gapi::IsReadable(p)) {
            const int32_t v = p->GetValue(false, false) ? 1 : 0;
            info << "Val=" << v;
            c.writeI(v, kDefault).writeI(v);
          }
          break;
        }
        case gapi::intfICommand: {
          info << "ICommand;";
          const std::string methodName = node->GetName();
          auto handler = m_writeHandlers.find(methodName);
          ComponentRef m = handler != m_writeHandlers.end()
                               ? owner.registerMethod(methodName, "i", handler->second.function,
                                                      handler->second.defaults.data(),
                                                      static_cast<unsigned int>(handler->second.defaults.size()),
                                                      flags, slot)
                               : [&] {
                                   UParam defaults[1]{};
                                   defaults[0].type = ptPtr;
                                   defaults[0].value.pVal = this;
                                   return owner.registerMethod(methodName, "i", CommandStub, defaults, 1, flags, slot);
                                 }();
          handle = m.handle();
          break;
        }
        case gapi::intfIFloat: {
          gapi::CFloatPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtDouble, flags, 1, "%.3f", slot);
          handle = c.handle();
          const double mn = GetFloatMin(p);
          const double mx = GetFloatMax(p);
          info << "IFloat;Min=" << mn << ",Max=" << mx;
          c.writeF(mx, kMax).writeF(mn, kMin);
          if (gapi::IsReadable(p)) {
            for (double v : p->GetListOfValidValues(true)) {
              info << v << ",";
              addDoubleTranslation(c.handle(), defaultNotation(v), v);
            }
            if (p->HasInc()) {
              const double inc = p->GetInc();
              info << ",Inc=" << inc;
              c.writeF(inc, kStep);
            }
            const double v = p->GetValue(false, false);
            info << ",Val=" << v;
            c.writeF(v, kDefault).writeF(v);
          }
          break;
        }
        case gapi::intfIString: {
          gapi::CStringPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtString, flags, 1, std::string(), slot);
          handle = c.handle();
          info << "IString;";
          if (gapi::IsReadable(p)) {
            const std::string v = p->GetValue(false, false);
            info << "Val=" << v;
            c.writeS(v);
          }
          break;
        }
        case gapi::intfIRegister: {
          gapi::CRegisterPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtString, flags, 1, std::string(), slot);
          handle = c.handle();
          info << "IRegister;";
          const int64_t length = p->GetLength();
          if (length < 0 || length > (1 << 24)) throw gapi::OutOfRangeException("register length out of range");
          if (gapi::IsReadable(p)) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            p->Get(bytes.data(), length, false, false);
            info << "Val=" << p->ToString(false, false);
            c.writeWithParams(bytes.data(), bytes.size());
          }
          c.setBinaryBufferMaxSize(static_cast<unsigned int>(length));
          break;
        }
        case gapi::intfIEnumeration: {
          gapi::CEnumerationPtr p(node);
          ComponentRef c = owner.registerProperty(compName, vtInt64, flags | cfShouldBeDisplayedAsEnumeration, 1,
                                                  std::string(), slot);
          handle = c.handle();
          info << "IEnumeration;";
          gapi::StringList_t symbolics;
          p->GetSymbolics(symbolics);
          std::vector<int64_t> values;
          for (const auto& symbolic : symbolics) {
            gapi::CEnumEntryPtr entry = p->GetEntryByName(symbolic);
            if (!entry) continue;
            const int64_t v = entry->GetValue();
            info << entry->GetSymbolic() << "(" << v << "),";
            c.addTranslationEntryI64(entry->GetSymbolic(), v);
            values.push_back(v);
          }
          if (gapi::IsReadable(p)) {
            const int64_t v = p->GetIntValue(false, false);
            info << "Val=" << v;
            if (std::find(values.begin(), values.end(), v) != values.end()) {
              c.writeI64(v, kDefault).writeI64(v);
            } else if (m_log) {
              m_log->writeWarning("%s: Feature %s has a current value of %lld which is not part of the valid enum range.\n",
                                  fn, compName.c_str(), static_cast<long long>(v));
            }
          }
          break;
        }
        default:
          if (m_log) m_log->writeWarning("%s: Unsupported node(%s) ignored.\n", fn, node->GetName().c_str());
          return false;
      }
    } catch (const EValTooLarge& e) {
      // The component stays: the object model refused one value only.
      if (m_log)
        m_log->writeWarning("%s: %s(%d) while accessing node %s(collected feature info so far: %s).\n", fn,
                            e.message().c_str(), e.code(), node->GetName().c_str(), info.str().c_str());
    }
    if (handle != -1) {
      ComponentRef c(handle);
      SetComponentDocFromNode(c, node);
      if (link) c.setUserData(node);
      if (callbacks) AttachCallbacks(c, node, method);
    }
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s: %s(%d) Info: %s.\n", fn, e.message().c_str(), e.code(), info.str().c_str());
    if (handle != -1) zoPropListRemoveComp(handle, 1);
    return false;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, fn, __LINE__, m_log, " Info: " + info.str() + ".");
    if (handle != -1) zoPropListRemoveComp(handle, 1);
    return false;
  }
  if (out) *out = handle;
  if (handle != -1) {
    ++m_createdComponentCount;
    ResetWriteCount(compName);
  }
  return true;
}

void GenICamAdapter::ProcessSelectorData(HOBJ list) {
  static const char fn[] = "zo::GenICamAdapter::ProcessSelectorData";
  for (HOBJ h = queryHandle(list, cpFirstChild); handleValid(h); h = queryHandle(h, cpNextSibling)) {
    ComponentRef comp(h);
    const std::string compName = comp.name();
    gapi::CSelectorPtr selector(GetNodeByName(compName));
    if (selector && selector->IsSelector()) {
      gapi::FeatureList_t selected;
      selector->GetSelectedFeatures(selected);
      for (gapi::IValue* f : selected) {
        try {
          if (!m_includeNotImplemented && !gapi::IsImplemented(f->GetAccessMode())) continue;
          gapi::INode* n = f->GetNode();
          std::string name = n->GetName();
          if (n->GetPrincipalInterfaceType() == gapi::intfICommand) name += "@i";
          HOBJ found = -1;
          const int rc = zoPropListFindComp(&found, list, name.c_str(), 0, -1, 0);
          if (rc == 0 && handleValid(found)) {
            const int r = zoCompAddSelectedFeature(h, found, 1);
            if (r != 0) comp.raiseException(r);
          } else if (!GetIgnoredFeatures().count(n->GetName()) && m_log) {
            m_log->writeImportantInformation(
                "%s: Feature %s is selected by %s but has not been created(might be a deprecated feature which is "
                "no longer referenced by a category).\n",
                fn, n->GetName().c_str(), compName.c_str());
          }
        } catch (const Ezo&) {
          // Skip this selected feature only.
        }
      }
    }
  }
}

}  // namespace zo
