// Base of every object-model element (property, list, method): name, slot, counters, callbacks, notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "component_shared_data.h"
#include "objmodel/objmodel.h"
#include "support/instance_count.h"

namespace zo {

class CPropList;
class CMethod;
class CCallback;

inline constexpr int kKindProperty = 0x10000;
inline constexpr int kKindList = 0x20000;
inline constexpr int kKindMethod = 0x40000;
inline constexpr int kSlotFlagMask = 0x1450;      // flags kept per list slot
inline constexpr int kSettableFlagMask = 0x15D3;  // flags the flag setter may change
inline constexpr uint16_t kNoIndex = 0xFFFF;

// All members are guarded by the process-wide lock; callbacks run with it released. A property
// whose value is written under its list's lock (list_write.h) changes only its own members there.
class CComponent {
 public:
  virtual ~CComponent();
  CComponent(const CComponent&) = delete;
  CComponent& operator=(const CComponent&) = delete;

  // Slot 0: the change-notification protocol. Returns the callback method's result or 0.
  virtual int onChanged(bool valueChanged, bool attributesChanged, bool notifyAllDerived, bool notifyAlways);
  // Slot 1: attaches (or detaches with null) the callback of a type; false when nothing changed.
  virtual bool configureCallback(int type, CCallback* callback);
  // Slot 2.
  virtual bool isDefault();
  // Slot 4: copy for a cloned or derived list; the caller takes ownership.
  virtual CComponent* clone(CPropList* ownerList, const char* name, bool shareAttributes) const = 0;
  // Slot 5.
  virtual void rearmAccessCallback();
  // Slot 11: type 0 sets the callback method (properties also take type 2).
  virtual void registerCallback(CMethod* method, int type);

  // Null when none is registered or the method has been destroyed since.
  CMethod* callbackMethod() const;
  // True when a change notification of this component runs a callback method or a changed callback
  // of it or of a list above it.
  bool changeRunsOutsideCode() const;
  bool setCallbackMethodSuppressed(bool on);
  bool isCallbackMethodSuppressed() const { return m_callbackMethodSuppressed; }
  bool setChangedCallbackSuppressed(bool on);
  bool isChangedCallbackSuppressed() const { return m_changedCallbackSuppressed; }
  CCallback* changedCallback() const { return m_changedCallback; }
  CCallback* accessCallback() const { return m_accessCallback; }

  void setDefaultState(bool value);
  bool defaultState() const { return m_defaultState; }
  // Runs the access callback once after a re-arm. The lock is released during the call.
  void fireAccessCallback();
  bool accessCallbackPending() const { return !m_accessCallbackDone && m_accessCallback; }
  // Runs the changed callback for the handle (listId, index).
  void fireChangedCallback(uint16_t listId);
  // Records that this component selects feature (library rights, same owner list).
  void selectFeature(CComponent& feature, int rights);

  const std::string& name() const { return m_name; }
  int type() const { return m_shared->type(); }
  int flags() const { return m_shared->flags(); }
  bool isList() const { return (type() & kKindList) != 0; }
  bool isProperty() const { return (type() & kKindProperty) != 0; }
  bool isMethod() const { return (type() & kKindMethod) != 0; }
  uint16_t index() const { return m_index; }
  void setIndex(uint16_t index) { m_index = index; }
  CPropList* ownerList() const { return m_ownerList; }
  void setOwnerList(CPropList* list) { m_ownerList = list; }
  CComponentSharedData& shared() const { return *m_shared; }
  const std::shared_ptr<CComponentSharedData>& sharedPtr() const { return m_shared; }
  uint64_t changeMask() const { return m_changeMask; }
  void setChangeMask(uint64_t mask) { m_changeMask = mask; }
  int changeCounter() const;
  int attrChangeCounter() const;
  // (owner list id << 16) | index, or -1 without owner list.
  HOBJ handleInOwner() const;

  // A token that expires when the component is destroyed. Code that releases the
  // process-wide lock keeps a weak copy and checks it before touching the component again.
  std::weak_ptr<void> lifeToken() const { return m_alive; }

 protected:
  CComponent(const std::string& name, CPropList* ownerList, uint64_t changeMask);
  // Copy: counters, mask, suppression flags, callback method, access-callback-done flag, callbacks.
  CComponent(const CComponent& source, CPropList* ownerList, const char* name);
  void setShared(std::shared_ptr<CComponentSharedData> shared) { m_shared = std::move(shared); }
  // Detaches the changed and access callbacks (destructors of derived classes call it first).
  void detachComponentCallbacks();
  void setAccessCallbackDone(bool done) { m_accessCallbackDone = done; }
  // Called first by every destructor, so that guards of running calls see the end at once.
  void expireLifeToken() { m_alive.reset(); }
  // Runs the changed callback for handle h (step 5 of the protocol).
  void runChangedCallback(HOBJ h);
  void countChange(bool attributesChanged);
  // The same; threadStripeIndex is this thread's stripe once a list has looked it up (-1 before).
  void countChange(bool attributesChanged, int& threadStripeIndex);

 private:
  struct ChangeStripes;
  // Null below the top two levels of the tree; allocated on the first change counted there.
  ChangeStripes* changeStripes();

  InstanceCounter m_instances{"zo::CComponent"};
  std::shared_ptr<void> m_alive;
  // Atomic: value writes under different list locks count changes in the lists above them at once.
  std::atomic<int> m_changeCounter{0};
  std::atomic<int> m_attrChangeCounter{0};
  // The top two levels (a list without owner list, and the lists in it) hold every device's tree,
  // so the writes of all devices count there: they count in per-thread stripes instead, summed when
  // read, and those lists' lines stay shared for the reads of every write.
  std::atomic<ChangeStripes*> m_changeStripes{nullptr};
  uint64_t m_changeMask = 0;
  uint16_t m_index = kNoIndex;
  bool m_defaultState = false;
  bool m_callbackMethodSuppressed = false;
  bool m_changedCallbackSuppressed = false;
  CMethod* m_callbackMethod = nullptr;
  std::weak_ptr<void> m_callbackMethodAlive;
  CCallback* m_changedCallback = nullptr;
  bool m_accessCallbackDone = true;
  CCallback* m_accessCallback = nullptr;
  CPropList* m_ownerList = nullptr;
  std::string m_name;
  std::shared_ptr<CComponentSharedData> m_shared;
};

// Text forms.
const char* componentTypeName(int type);
const char* visibilityName(int visibility);
const char* representationName(int representation);
std::string flagsText(int flags, const std::string& separator);

}  // namespace zo
