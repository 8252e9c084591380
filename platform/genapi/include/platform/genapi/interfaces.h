// The node interfaces of a GenICam node map, the port a node map reads through, and CPointer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/genapi/types.h"

namespace platform::genapi {

// Forward declarations suffice here because the aliases below hold only pointers to these types.
struct INode;
struct IValue;
struct INodeMap;

using NodeList_t = std::vector<INode*>;
// A category's features (or a selector's) in their order.
using value_vector = std::vector<IValue*>;
using FeatureList_t = value_vector;
using CallbackHandleType = intptr_t;
// Called after a node changed (written, invalidated, polled, or fed by a chunk or event).
// Runs in the thread that caused the change; inside or outside the node map's lock by its type.
using NodeCallback = std::function<void(INode*)>;

// The interfaces derive from this virtually, so an object that is node, integer and selector at
// once has a single IBase and gives one access mode. Without virtual inheritance the conversion to
// const IBase* in the helpers below would be ambiguous.
struct IBase {
  virtual ~IBase() = default;
  virtual EAccessMode GetAccessMode() const = 0;
};

// What a node map reads and writes through; the caller of Connect keeps it alive.
struct IPort : virtual IBase {
  // Neither call returns a status, so an implementation can report a failed transfer only by
  // raising. pBuffer must have room for Length bytes.
  virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
  virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

// Carries what does not depend on a value's type. Reach the typed side of the same object through
// CPointer, for example CIntegerPtr(node).
struct INode : virtual IBase {
  virtual gcstring GetName(bool FullQualified = false) const = 0;
  virtual gcstring GetNameSpace() const = 0;
  virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
  virtual EVisibility GetVisibility() const = 0;
  virtual ECachingMode GetCachingMode() const = 0;
  virtual bool IsCachable() const = 0;
  virtual int64_t GetPollingTime() const = 0;
  virtual gcstring GetToolTip() const = 0;
  virtual gcstring GetDescription() const = 0;
  virtual gcstring GetDisplayName() const = 0;
  virtual gcstring GetDeviceName() const = 0;
  virtual gcstring GetEventID() const = 0;
  virtual gcstring GetDocuURL() const = 0;
  virtual bool IsStreamable() const = 0;
  virtual bool IsDeprecated() const = 0;
  virtual bool IsFeature() const = 0;
  // Nodes this node references, and nodes that reference it.
  virtual void GetChildren(NodeList_t& Children) const = 0;
  virtual void GetParents(NodeList_t& Parents) const = 0;
  virtual void InvalidateNode() = 0;
  virtual INodeMap* GetNodeMap() const = 0;
  // Keep the returned handle: DeregisterCallback takes it to remove the callback. With the default
  // type the callback runs under the map's lock, so it should be short and must not wait for
  // another thread that needs the map.
  virtual CallbackHandleType RegisterCallback(NodeCallback callback, ECallbackType type = cbPostInsideLock) = 0;
  virtual bool DeregisterCallback(CallbackHandleType handle) = 0;
  virtual INode* GetAlias() const = 0;
};

// A selector's value decides which instance its selected features refer to: with GainSelector at
// one channel, Gain reads and writes that channel. So set the selector first, then the feature.
struct ISelector : virtual IBase {
  virtual bool IsSelector() const = 0;
  virtual void GetSelectedFeatures(FeatureList_t& features) const = 0;
  virtual void GetSelectingFeatures(FeatureList_t& features) const = 0;
};

struct IValue : virtual IBase {
  virtual INode* GetNode() = 0;
  virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
  virtual bool IsValueCacheValid() const = 0;
};

struct IInteger : virtual IValue {
  virtual void SetValue(int64_t Value, bool Verify = true) = 0;
  virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMin() = 0;
  virtual int64_t GetMax() = 0;
  virtual EIncMode GetIncMode() = 0;
  // Applies with fixedIncrement, counted from the minimum: with a minimum of 16 and an increment
  // of 8, 24 and 32 are valid and 20 is not. With listIncrement use GetListOfValidValues instead.
  virtual int64_t GetInc() = 0;
  virtual int64_autovector_t GetListOfValidValues(bool bounded = true) = 0;
  virtual ERepresentation GetRepresentation() = 0;
  virtual gcstring GetUnit() const = 0;
  // Writes the feature and does not rebind anything: with a CIntegerPtr p, *p = 5 calls
  // SetValue(5) with verification, while p = node changes what p points to.
  IInteger& operator=(int64_t Value) { SetValue(Value); return *this; }
  int64_t operator()() { return GetValue(); }
  int64_t operator*() { return GetValue(); }
};

struct IFloat : virtual IValue {
  virtual void SetValue(double Value, bool Verify = true) = 0;
  virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual double GetMin() = 0;
  virtual double GetMax() = 0;
  // Ask this before GetInc, since a float feature need not have an increment.
  virtual bool HasInc() = 0;
  virtual EIncMode GetIncMode() = 0;
  virtual double GetInc() = 0;
  virtual double_autovector_t GetListOfValidValues(bool bounded = true) = 0;
  virtual ERepresentation GetRepresentation() = 0;
  virtual gcstring GetUnit() const = 0;
  virtual EDisplayNotation GetDisplayNotation() const = 0;
  virtual int64_t GetDisplayPrecision() const = 0;
  IFloat& operator=(double Value) { SetValue(Value); return *this; }
  double operator()() { return GetValue(); }
  double operator*() { return GetValue(); }
};

struct IBoolean : virtual IValue {
  virtual void SetValue(bool Value, bool Verify = true) = 0;
  virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;
  IBoolean& operator=(bool Value) { SetValue(Value); return *this; }
  bool operator()() const { return GetValue(); }
};

struct ICommand : virtual IValue {
  // Starts the command; the device may still be working when this returns, so poll IsDone when the
  // outcome matters.
  virtual void Execute(bool Verify = true) = 0;
  virtual bool IsDone(bool Verify = true) = 0;
  void operator()() { Execute(); }
};

struct IString : virtual IValue {
  virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
  virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMaxLength() = 0;
  IString& operator=(const gcstring& Value) { SetValue(Value); return *this; }
  gcstring operator()() { return GetValue(); }
};

struct IRegister : virtual IValue {
  virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
  virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetLength() = 0;
  virtual int64_t GetAddress() = 0;
};

struct ICategory : virtual IValue {
  virtual void GetFeatures(FeatureList_t& Features) = 0;
};

struct IEnumEntry : virtual IValue {
  virtual int64_t GetValue() = 0;
  virtual gcstring GetSymbolic() const = 0;
  virtual double GetNumericValue() = 0;
  // True for an entry the device leaves by itself after it was written, so the value read later
  // can differ.
  virtual bool IsSelfClearing() = 0;
};

struct IEnumeration : virtual IValue {
  // Symbolic names of the entries available now, in file order.
  virtual void GetSymbolics(StringList_t& Symbolics) = 0;
  // Gives INode pointers, so wrap each in a CEnumEntryPtr to get its value or symbolic name.
  virtual void GetEntries(NodeList_t& Entries) = 0;
  virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
  virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
  virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;
  virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;
  // Text selects the entry by symbolic name, an integer by its value: *e = "Off" comes here, and
  // *e = 0 takes the overload below, since int to int64_t is a standard conversion.
  IEnumeration& operator=(const gcstring& Symbolic) { FromString(Symbolic); return *this; }
  IEnumeration& operator=(int64_t Value) { SetIntValue(Value); return *this; }
};

struct Version_t {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t SubMinor = 0;
};

// The description file's own data (the attributes of its root element).
struct IDeviceInfo : virtual IBase {
  virtual gcstring GetModelName() = 0;
  virtual gcstring GetVendorName() = 0;
  virtual gcstring GetToolTip() = 0;
  virtual gcstring GetStandardNameSpace() = 0;
  virtual void GetSchemaVersion(Version_t& Version) = 0;
  virtual void GetDeviceVersion(Version_t& Version) = 0;
  virtual gcstring GetProductGuid() = 0;
  virtual gcstring GetVersionGuid() = 0;
};

// A node map. Thread-safe: every call takes the map's lock.
struct INodeMap : virtual IBase {
  virtual void GetNodes(NodeList_t& Nodes) const = 0;
  virtual INode* GetNode(const gcstring& Name) const = 0;
  virtual void InvalidateNodes() const = 0;
  // Connects the Port node of that name; false when there is none.
  virtual bool Connect(IPort* pPort, const gcstring& PortName) const = 0;
  // Connects the port "Device" (or the only port of the map).
  virtual bool Connect(IPort* pPort) const = 0;
  virtual gcstring GetDeviceName() = 0;
  // Lets ElapsedTime (ms) pass for the nodes with a polling time.
  virtual void Poll(int64_t ElapsedTime) = 0;
  virtual uint32_t GetNumNodes() const = 0;
};

// A typed view of a node; null when the node lacks the interface. Owns nothing.
template <class T>
class CPointer {
 public:
  CPointer() = default;
  CPointer(T* p) : m_p(p) {}  // NOLINT: implicit as in the consumer code
  // INode and IInteger are siblings, so moving between them takes a dynamic_cast, which gives null
  // when the object lacks T. U equal to T is excluded here and goes to the constructor above
  // without a cast.
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  CPointer(U* p) : m_p(p ? dynamic_cast<T*>(p) : nullptr) {}  // NOLINT
  // Starts again from the stored pointer, so converting a CNodePtr to a CFloatPtr gives an empty
  // view when the node is no float.
  template <class U>
  CPointer(const CPointer<U>& other) : CPointer(other.get()) {}  // NOLINT
  template <class U>
  CPointer& operator=(U* p) { *this = CPointer(p); return *this; }

  // Goes through checked, so use of an empty view raises LogicalErrorException. The conversion to
  // T* and get hand out the null instead.
  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  operator T*() const { return m_p; }  // NOLINT
  T* get() const { return m_p; }
  bool IsValid() const { return m_p != nullptr; }
  explicit operator bool() const { return m_p != nullptr; }
  // Empties the view only; the node stays with its map.
  void Release() { m_p = nullptr; }

 private:
  T* checked() const {
    if (!m_p) throw LogicalErrorException("NULL pointer dereferenced");
    return m_p;
  }
  T* m_p = nullptr;
};

using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CCommandPtr = CPointer<ICommand>;
using CStringPtr = CPointer<IString>;
using CRegisterPtr = CPointer<IRegister>;
using CCategoryPtr = CPointer<ICategory>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CSelectorPtr = CPointer<ISelector>;
using CPortPtr = CPointer<IPort>;
using CNodeMapPtr = CPointer<INodeMap>;
using CDeviceInfoPtr = CPointer<IDeviceInfo>;

// Null counts as no access, so callers need not test the pointer first. The inner call picks the
// EAccessMode overload from types.h.
inline bool IsReadable(const IBase* p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase* p) { return p && IsWritable(p->GetAccessMode()); }
inline bool IsImplemented(const IBase* p) { return p && IsImplemented(p->GetAccessMode()); }
inline bool IsAvailable(const IBase* p) { return p && IsAvailable(p->GetAccessMode()); }
// An exact match for a CPointer. An empty one converts to a null IBase pointer and gives false
// rather than raising, because get is used and not operator->.
template <class T> bool IsReadable(const CPointer<T>& p) { return IsReadable(static_cast<const IBase*>(p.get())); }
template <class T> bool IsWritable(const CPointer<T>& p) { return IsWritable(static_cast<const IBase*>(p.get())); }
template <class T> bool IsImplemented(const CPointer<T>& p) { return IsImplemented(static_cast<const IBase*>(p.get())); }
template <class T> bool IsAvailable(const CPointer<T>& p) { return IsAvailable(static_cast<const IBase*>(p.get())); }

// Member and free-function callbacks; Deregister with the node and the handle.
template <class Client>
CallbackHandleType Register(INode* pNode, Client& client, void (Client::*member)(INode*),
                            ECallbackType type = cbPostInsideLock) {
  // The lambda holds client by reference and nothing here ends the registration by itself, so
  // deregister before client is destroyed. pNode must not be null.
  return pNode->RegisterCallback([&client, member](INode* n) { (client.*member)(n); }, type);
}
inline CallbackHandleType Register(INode* pNode, void (*function)(INode*), ECallbackType type = cbPostInsideLock) {
  return pNode->RegisterCallback(function, type);
}

}  // namespace platform::genapi
