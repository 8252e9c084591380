// Components: construction, copies, change notification, callbacks, default state and text forms.
#include "component.h"

#include "callback.h"
#include "library.h"
#include "method.h"
#include "process_lock.h"
#include "prop_list.h"
#include "support/exceptions.h"

namespace zo {

// One line per thread stripe, so that threads of different devices never write the same line.
struct CComponent::ChangeStripes {
  struct alignas(64) Stripe {
    std::atomic<int> changes{0};
    std::atomic<int> attrChanges{0};
  };
  Stripe stripes[kThreadStripes];

  // Summed as unsigned, like the counters they extend: they wrap.
  int sum(std::atomic<int> Stripe::*counter) const {
    uint32_t total = 0;
    for (const Stripe& s : stripes) total += uint32_t((s.*counter).load(std::memory_order_relaxed));
    return int(total);
  }
};

CComponent::CComponent(const std::string& name, CPropList* ownerList, uint64_t changeMask)
    : m_alive(std::make_shared<int>(0)), m_changeMask(changeMask), m_ownerList(ownerList), m_name(name) {}

CComponent::CComponent(const CComponent& source, CPropList* ownerList, const char* name)
    : m_alive(std::make_shared<int>(0)),
      m_changeCounter(source.changeCounter()),
      m_attrChangeCounter(source.attrChangeCounter()),
      m_changeMask(source.m_changeMask),
      m_callbackMethodSuppressed(source.m_callbackMethodSuppressed),
      m_changedCallbackSuppressed(source.m_changedCallbackSuppressed),
      m_callbackMethod(source.m_callbackMethod),
      m_callbackMethodAlive(source.m_callbackMethodAlive),
      m_accessCallbackDone(source.m_accessCallbackDone),
      m_ownerList(ownerList),
      m_name(name ? name : source.m_name) {
  if (source.m_changedCallback) {
    CComponent::configureCallback(ctChanged, source.m_changedCallback);
  }
  if (source.m_accessCallback) {
    CComponent::configureCallback(ctAccess, source.m_accessCallback);
  }
}

CComponent::~CComponent() {
  expireLifeToken();
  detachComponentCallbacks();
  delete m_changeStripes.load(std::memory_order_relaxed);
}

void CComponent::detachComponentCallbacks() {
  CComponent::configureCallback(ctChanged, nullptr);
  CComponent::configureCallback(ctAccess, nullptr);
}

CMethod* CComponent::callbackMethod() const {
  return m_callbackMethodAlive.expired() ? nullptr : m_callbackMethod;
}

HOBJ CComponent::handleInOwner() const {
  return m_ownerList ? m_ownerList->handleOf(m_index) : INVALID_ID;
}

bool CComponent::changeRunsOutsideCode() const {
  // A component without an owner list runs nothing on a change.
  for (const CComponent* c = this; c && c->m_ownerList; c = c->m_ownerList) {
    if ((c->callbackMethod() && !c->m_callbackMethodSuppressed) || c->m_changedCallback) return true;
  }
  return false;
}

CComponent::ChangeStripes* CComponent::changeStripes() {
  ChangeStripes* stripes = m_changeStripes.load(std::memory_order_acquire);
  if (stripes || (m_ownerList && m_ownerList->ownerList())) return stripes;
  // Writes under the shared form count here at once: the first to install its stripes wins.
  auto* fresh = new ChangeStripes();
  if (m_changeStripes.compare_exchange_strong(stripes, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return stripes;
}

int CComponent::changeCounter() const {
  const ChangeStripes* stripes = m_changeStripes.load(std::memory_order_acquire);
  const int own = m_changeCounter.load(std::memory_order_relaxed);
  return stripes ? int(uint32_t(own) + uint32_t(stripes->sum(&ChangeStripes::Stripe::changes))) : own;
}

int CComponent::attrChangeCounter() const {
  const ChangeStripes* stripes = m_changeStripes.load(std::memory_order_acquire);
  const int own = m_attrChangeCounter.load(std::memory_order_relaxed);
  return stripes ? int(uint32_t(own) + uint32_t(stripes->sum(&ChangeStripes::Stripe::attrChanges))) : own;
}

void CComponent::countChange(bool attributesChanged) {
  int stripe = -1;
  countChange(attributesChanged, stripe);
}

void CComponent::countChange(bool attributesChanged, int& threadStripeIndex) {
  if (ChangeStripes* stripes = changeStripes()) {
    if (threadStripeIndex < 0) threadStripeIndex = int(threadStripe());
    ChangeStripes::Stripe& stripe = stripes->stripes[threadStripeIndex];
    stripe.changes.fetch_add(1, std::memory_order_relaxed);
    if (attributesChanged) stripe.attrChanges.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  m_changeCounter.fetch_add(1, std::memory_order_relaxed);
  if (attributesChanged) {
    m_attrChangeCounter.fetch_add(1, std::memory_order_relaxed);
  }
}

int CComponent::onChanged(bool valueChanged, bool attributesChanged, bool, bool notifyAlways) {
  // Nothing to call here or above: only the counters change, and nothing can delete a component
  // meanwhile, so no life token is needed (lists do not override this slot).
  if (!changeRunsOutsideCode()) {
    int stripe = -1;  // looked up once, by the first list that counts in stripes
    for (CComponent* c = this; c; c = c->m_ownerList) c->countChange(attributesChanged, stripe);
    return 0;
  }
  countChange(attributesChanged);
  if (!m_ownerList) {
    return 0;
  }
  const std::weak_ptr<void> alive = m_alive;
  m_ownerList->onChanged(valueChanged, attributesChanged, false, false);
  if (alive.expired() || !m_ownerList) {
    return 0;
  }
  int result = 0;
  if (valueChanged) {
    if (callbackMethod() && !m_callbackMethodSuppressed) {
      result = m_ownerList->runCallbackMethod(m_index);
      if (alive.expired() || !m_ownerList) {
        return result;
      }
    }
  } else if (!notifyAlways) {
    return 0;
  }
  runChangedCallback(m_ownerList->handleOf(m_index));
  return result;
}

void CComponent::runChangedCallback(HOBJ h) {
  CCallback* callback = m_changedCallback;
  if (!callback || !callback->enabled() || m_changedCallbackSuppressed) {
    return;
  }
  CallbackHold hold(callback);
  callback->setEnabled(false);
  callback->invoke(h, nullptr, 0);
  callback->setEnabled(true);
}

bool CComponent::configureCallback(int type, CCallback* callback) {
  CCallback** member = nullptr;
  if (type == ctChanged) {
    member = &m_changedCallback;
  } else if (type == ctAccess) {
    member = &m_accessCallback;
  } else {
    throw EImplementationMissing(printfText("Invalid/Unsupported callback type(%d) passed to function %s", type,
                                            "zo::CComponent::configureCallback"));
  }
  if (*member == callback) {
    return false;
  }
  CCallback* old = *member;
  *member = callback;
  bool result = true;
  if (old) {
    result = old->detach(this);
  }
  if (callback) {
    result = callback->attach(this);
  }
  return result;
}

bool CComponent::isDefault() { return m_defaultState; }

void CComponent::rearmAccessCallback() {
  m_accessCallbackDone = false;
  onChanged(false, true, true, true);
}

void CComponent::registerCallback(CMethod* method, int type) {
  if (type != 0) {
    throw EImplementationMissing(printfText(
        "Invalid callback type(%d) passed for registration. OnRead/OnWrite callbacks should no longer be passed "
        "to this function.",
        type));
  }
  if (method == callbackMethod()) {
    return;
  }
  m_callbackMethod = method;
  m_callbackMethodAlive = method ? method->lifeToken() : std::weak_ptr<void>();
  onChanged(true, true, false, false);
}

bool CComponent::setCallbackMethodSuppressed(bool on) {
  const bool old = m_callbackMethodSuppressed;
  if (old != on) {
    m_callbackMethodSuppressed = on;
    onChanged(true, true, false, false);
  }
  return old;
}

bool CComponent::setChangedCallbackSuppressed(bool on) {
  const bool old = m_changedCallbackSuppressed;
  m_changedCallbackSuppressed = on;
  return old;
}

void CComponent::setDefaultState(bool value) {
  if (m_ownerList && m_ownerList->defaultState() != value) {
    m_ownerList->setDefaultState(value);
  }
  m_defaultState = value;
}

void CComponent::fireAccessCallback() {
  if (m_accessCallbackDone || !m_accessCallback) {
    return;
  }
  requireExclusiveAccess();
  m_accessCallbackDone = true;
  // Held across the call: another thread may delete the callback while it runs.
  CCallback* callback = m_accessCallback;
  CallbackHold hold(callback);
  callback->invoke(handleInOwner(), nullptr, 0);
}

void CComponent::fireChangedCallback(uint16_t listId) {
  runChangedCallback(static_cast<HOBJ>((static_cast<uint32_t>(listId) << 16) | m_index));
}

void CComponent::selectFeature(CComponent& feature, int rights) {
  if (!hasLibraryRights(rights)) {
    throw ENoWriteRights("No write rights for component '" + m_name + "'");
  }
  if (m_ownerList != feature.m_ownerList) {
    const char* ownName = m_ownerList ? m_ownerList->name().c_str() : "null";
    const char* featureOwner = feature.m_ownerList ? feature.m_ownerList->name().c_str() : "null";
    throw EInvalidInputParameter(printfText(
        "A component can only select features having the same owner! '%s' is owned by '%s' while the feature it "
        "shall select('%s') is owned by '%s'",
        m_name.c_str(), ownName, feature.m_name.c_str(), featureOwner));
  }
  shared().addSelectedFeature(feature, this);
  feature.shared().addSelectingFeature(*this, &feature);
}

const char* componentTypeName(int type) {
  switch (type) {
    case 0x10000: return "property";
    case 0x10001: return "32 bit integer property";
    case 0x10002: return "64 bit floating point property";
    case 0x10003: return "pointer property";
    case 0x10004: return "string property";
    case 0x10005: return "64 bit integer property";
    case 0x20000: return "list";
    case 0x40000: return "method";
    default: return "unknown component type";
  }
}

const char* visibilityName(int visibility) {
  static const char* const names[] = {"Beginner", "Expert", "Guru", "Invisible"};
  return visibility >= 0 && visibility < 4 ? names[visibility] : "Unknown visibility";
}

const char* representationName(int representation) {
  static const char* const names[] = {"Undefined",   "Linear",     "Logarithmic", "Boolean",  "PureNumber",
                                      "HexNumber",   "IPv4Address", "MACAddress", "FileName", "DirectoryName"};
  return representation >= 0 && representation < 10 ? names[representation] : "Unknown representation";
}

std::string flagsText(int flags, const std::string& separator) {
  static const struct {
    int bit;
    const char* name;
  } table[] = {{0x2000, "cfAlwaysForceUpdate"},
               {0x1000, "cfShouldBeDisplayedAsEnumeration"},
               {0x0800, "cfContainsBinaryData"},
               {0x0400, "cfNotImplemented"},
               {0x0200, "cfNotAvailable"},
               {0x0100, "cfAlwaysForceClone"},
               {0x0080, "cfDisallowSerialize"},
               {0x0040, "cfShouldBeDisplayedAsList"},
               {0x0020, "cfAllowValueCombinations"},
               {0x0010, "cfInvisible"},
               {0x0004, "cfFixedSize"},
               {0x0002, "cfWriteAccess"},
               {0x0001, "cfReadAccess"}};
  std::string text;
  for (const auto& entry : table) {
    if (flags & entry.bit) {
      if (!text.empty()) {
        text += separator;
      }
      text += entry.name;
    }
  }
  return text;
}

}  // namespace zo
