// Small object-model helpers of the request lists.
#include "prop_access.h"

#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::detail {

namespace {

constexpr int kLibraryRights = 1;

int ReadName(HOBJ handle, std::string& name) {
  LockedCompAccess lock;
  UParam out{};
  const int code = zoCompGetParam(handle, cpName, nullptr, 0, &out, 1, 0);
  if (code == 0) name = out.value.pStr ? out.value.pStr : "";
  return code;
}

// Raises the object-model exception of code, named after the component when it can be read.
void Check(HOBJ handle, int code) {
  if (code == 0) return;
  RaiseObjectModelException(
      code, [handle](std::string& name) { return ReadName(handle, name); }, [] { return GetLastErrorText(); });
}

int32_t QueryInt(HOBJ handle, int param) {
  UParam out{};
  Check(handle, zoCompGetParam(handle, param, nullptr, 0, &out, 1, 0));
  return out.value.intVal;
}

}  // namespace

HOBJ EntryAt(HOBJ listComponent, unsigned int index) {
  const HOBJ list = ComponentRef::Unchecked(listComponent).contentList();
  const HOBJ entry = HOBJ((uint32_t(list) & 0xFFFF0000u) | (index & 0xFFFFu));
  return IsLive(entry) ? entry : ComponentRef::kNoObject;
}

unsigned int ElementCount(HOBJ listComponent) {
  UParam in[3]{};
  UParam out{};
  Check(listComponent, zoCompGetParam(listComponent, cpElementCount, in, 0, &out, 1, 0));
  return unsigned(out.value.intVal);
}

HOBJ FirstChildOrNone(HOBJ listComponent) {
  if (ElementCount(listComponent) == 0) return ComponentRef::kNoObject;
  return ComponentRef(listComponent).firstChild();
}

void WritePointer(HOBJ property, const void* value, int index) {
  UValue slot{};
  slot.pVal = const_cast<void*>(value);
  ValBuffer buffer{vtPtr, 1, &slot};
  Check(property, zoPropSetVal(property, &buffer, index, smPlain, nullptr, 0, kLibraryRights));
}

void* ReadPointer(HOBJ property, int index) { return ComponentRef(property).readP(index); }

void SetValueCount(HOBJ property, unsigned int count) {
  UParam in{};
  in.type = ptUInt;
  in.value.uintVal = count;
  Check(property, zoCompSetParam(property, cpValCount, &in, 1, kLibraryRights));
}

unsigned int GetValueCount(HOBJ property) { return unsigned(QueryInt(property, cpValCount)); }

int GetFlags(HOBJ component) { return QueryInt(component, cpFlags); }

bool IsLive(HOBJ handle) {
  if (handle == ComponentRef::kNoObject) return false;
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

void AddTranslationEntry(HOBJ property, const char* text, int64_t value) {
  ComponentRef p(property);
  if (QueryInt(property, cpType) == ctPropInt64) {
    p.addTranslationEntryI64(text, value);
  } else {
    p.addTranslationEntry(text, int32_t(value));
  }
}

void WriteInteger(HOBJ property, int64_t value) {
  if (QueryInt(property, cpType) == ctPropInt64) {
    ComponentRef(property).writeI64(value);
  } else {
    ComponentRef(property).writeI(int32_t(value));
  }
}

HOBJ RegisterInt(HOBJ list, const char* name, int flags, int32_t value, const char* doc, int index,
                 const char* format) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, format, index);
  p.writeI(value).setDocString(doc);
  return p.handle();
}

HOBJ RegisterInt64(HOBJ list, const char* name, int flags, int64_t value, const char* doc, int index) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt64, flags, 1, "", index);
  p.writeI64(value).setDocString(doc);
  return p.handle();
}

HOBJ RegisterDouble(HOBJ list, const char* name, int flags, double value, const char* doc, int index) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtDouble, flags, 1, "", index);
  p.writeF(value).setDocString(doc);
  return p.handle();
}

HOBJ RegisterPointer(HOBJ list, const char* name, int flags, const char* doc, int index) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtPtr, flags, 1, "", index);
  WritePointer(p.handle(), nullptr);
  p.setDocString(doc);
  return p.handle();
}

HOBJ RegisterString(HOBJ list, const char* name, int flags, const std::string& value, const char* doc, int index) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtString, flags, 1, "", index);
  p.writeS(value).setDocString(doc);
  return p.handle();
}

ObjmodelValueWrite& ValueWrites::Next(HOBJ property, int32_t type, int index) {
  if (m_count == kCapacity) Write();
  ObjmodelValueWrite& w = m_writes[m_count++];
  w.hProp = property;
  w.type = type;
  w.index = index;
  w.value = UValue{};
  return w;
}

void ValueWrites::AddI(HOBJ property, int32_t value, int index) { Next(property, vtInt, index).value.intVal = value; }

void ValueWrites::AddI64(HOBJ property, int64_t value, int index) {
  Next(property, vtInt64, index).value.int64Val = value;
}

void ValueWrites::AddF(HOBJ property, double value, int index) {
  Next(property, vtDouble, index).value.doubleVal = value;
}

void ValueWrites::AddP(HOBJ property, const void* value, int index) {
  Next(property, vtPtr, index).value.pVal = const_cast<void*>(value);
}

void ValueWrites::Write() {
  const unsigned int count = m_count;
  m_count = 0;
  if (count == 0) return;
  unsigned int written = 0;
  const int code = objmodelSetValues(m_writes.data(), count, &written, kLibraryRights);
  if (code != 0) Check(written < count ? m_writes[written].hProp : m_writes[0].hProp, code);
}

}  // namespace zo::detail
