// Properties: creation, copies, notification, callbacks, validation, value counts, defaults and dictionary.
#include "property.h"

#include "callback.h"
#include "library.h"
#include "method.h"
#include "prop_list.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

Values valuesFromBuffer(const ValBuffer& buffer) {
  if (buffer.count > 0 && !buffer.pValues) {
    throw EInvalidInputParameter();
  }
  if (buffer.count > kMaxValueCount) {
    throw EInvalidInputParameter(printfText("A value buffer holds at most %u values, got %u", kMaxValueCount,
                                            buffer.count));
  }
  Values values;
  values.type = buffer.type;
  if (buffer.type == vtString) {
    values.texts.reserve(buffer.count);
    for (uint32_t i = 0; i < buffer.count; ++i) {
      const char* text = buffer.pValues[i].pStr;
      values.texts.emplace_back(text ? text : "");
    }
  } else {
    values.cells.assign(buffer.pValues, buffer.pValues + buffer.count);
  }
  return values;
}

void throwValIndexOutOfBounds(const std::string& name, int64_t index, int64_t count) {
  if (count <= 1) {
    throw EValIDOutOfBounds(printfText("Val index %lld is out of bounds for '%s'", static_cast<long long>(index),
                                       name.c_str()));
  }
  throw EValIDOutOfBounds(printfText("Val ID range (%lld - %lld) out of bounds for '%s'",
                                     static_cast<long long>(index), static_cast<long long>(index + count - 1),
                                     name.c_str()));
}

int paramTypeOfValueType(int valueType) {
  switch (valueType) {
    case vtDouble: return ptDouble;
    case vtPtr: return ptPtr;
    case vtString: return ptString;
    case vtInt64: return ptInt64;
    default: return ptInt;
  }
}

CProperty::CProperty(int valueType, const std::string& name, CPropList* ownerList, uint32_t valueCount, int flags,
                     const std::string& formatString)
    : CComponent(name, ownerList, 0), m_valueType(valueType) {
  const int type = valueType | kKindProperty;
  if (valueType < vtInt || valueType > vtInt64) {
    throw EInvalidValueType(name);
  }
  if ((flags & cfAllowValueCombinations) && type != ctPropInt && type != ctPropInt64) {
    throw EInvalidValueType(name);
  }
  setShared(std::make_shared<CPropertySharedData>(type, flags, this));
  m_valueCount = valueCount ? valueCount : 1;
  if (m_valueCount > kMaxValueCount) {
    throw EInvalidInputParameter(printfText("Value count %u of '%s' exceeds the limit of %u values", m_valueCount,
                                            name.c_str(), kMaxValueCount));
  }
  m_defaultValCount = m_valueCount;
  m_formatString = formatString.empty() ? defaultFormat(valueType) : formatString;
  m_maxValCount = (flags & cfFixedSize) ? m_valueCount : kNoValueCountLimit;
}

CProperty::CProperty(const CProperty& source, CPropList* ownerList, const char* name, bool shareAttributes)
    : CComponent(source, ownerList, name),
      m_formatString(source.m_formatString),
      m_validationMethod(source.m_validationMethod),
      m_validationMethodAlive(source.m_validationMethodAlive),
      m_defaultValCount(source.m_valueCount),
      m_maxValCount(source.m_maxValCount),
      m_valueType(source.m_valueType),
      m_valueCount(source.m_valueCount) {
  if (shareAttributes) {
    setShared(source.sharedPtr());
  } else {
    setShared(std::make_shared<CPropertySharedData>(source.propShared(), this));
  }
  if (source.m_readCallback) {
    CProperty::configureCallback(ctReadAccess, source.m_readCallback);
  }
  if (source.m_validationCallback) {
    CProperty::configureCallback(ctValidation, source.m_validationCallback);
  }
}

CProperty::~CProperty() {
  expireLifeToken();
  CProperty::configureCallback(ctReadAccess, nullptr);
  CProperty::configureCallback(ctValidation, nullptr);
}

CMethod* CProperty::validationMethod() const {
  return m_validationMethodAlive.expired() ? nullptr : m_validationMethod;
}

int CProperty::onChanged(bool valueChanged, bool attributesChanged, bool notifyAllDerived, bool notifyAlways) {
  CPropList* owner = ownerList();
  if (owner && owner->firstDerivedList()) {
    const std::weak_ptr<void> alive = lifeToken();
    owner->firstDerivedList()->notifyDerivedLists(index(), notifyAllDerived);
    if (alive.expired()) {
      return 0;
    }
  }
  return CComponent::onChanged(valueChanged, attributesChanged, notifyAllDerived, notifyAlways);
}

bool CProperty::configureCallback(int type, CCallback* callback) {
  if (type != ctReadAccess && type != ctValidation) {
    return CComponent::configureCallback(type, callback);
  }
  CCallback** member = type == ctReadAccess ? &m_readCallback : &m_validationCallback;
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

void CProperty::registerCallback(CMethod* method, int type) {
  if (type != ctValidation) {
    CComponent::registerCallback(method, type);
    return;
  }
  if (method == validationMethod()) {
    return;
  }
  m_validationMethod = method;
  m_validationMethodAlive = method ? method->lifeToken() : std::weak_ptr<void>();
  onChanged(false, true, true, false);
}

void CProperty::rearmAccessCallback() {
  m_valuesCurrent = false;
  setAccessCallbackDone(false);
  onChanged(false, true, true, true);
}

void CProperty::fetchVals(uint32_t index, uint32_t count, bool onlyIfStale) {
  if ((onlyIfStale && m_valuesCurrent) || !m_readCallback) {
    return;
  }
  requireExclusiveAccess();
  std::vector<UParam> params(count);
  for (uint32_t i = 0; i < count; ++i) {
    params[i].type = paramTypeOfValueType(m_valueType);
    params[i].value = cellAt(index + i);
  }
  const std::weak_ptr<void> alive = lifeToken();
  int64_t result;
  {
    CCallback* callback = m_readCallback;
    CallbackHold hold(callback);
    result = callback->invoke(handleInOwner(), params.data(), count);
  }
  if (alive.expired()) {
    throw EComponentIDInvalid();
  }
  if (static_cast<int32_t>(result) != 0) {
    throw EPropertyHandling("Internal error", static_cast<int32_t>(result));
  }
  m_valuesCurrent = true;
}

void CProperty::runValidation(const Values& values) {
  CMethod* method = validationMethod();
  if (!m_validationCallback && !method) {
    return;
  }
  const size_t count = values.count();
  std::vector<UParam> params(count);
  for (size_t i = 0; i < count; ++i) {
    params[i].type = paramTypeOfValueType(values.type);
    if (values.type == vtString) {
      params[i].value.pStr = const_cast<char*>(values.texts[i].c_str());
    } else {
      params[i].value = values.cells[i];
    }
  }
  const std::weak_ptr<void> alive = lifeToken();
  int64_t result = 0;
  if (m_validationCallback) {
    CCallback* callback = m_validationCallback;
    CallbackHold hold(callback);
    result = callback->invoke(handleInOwner(), params.data(), static_cast<uint32_t>(count));
  } else {
    method->call(handleInOwner(), params.data(), static_cast<uint32_t>(count), &result);
  }
  if (alive.expired()) {
    throw EComponentIDInvalid();
  }
  if (static_cast<int32_t>(result) != 0) {
    throw EValidationFailed(name());
  }
}

void CProperty::setValCount(uint32_t count, int rights) {
  if (resizeVals(count, rights)) {
    onChanged(true, false, false, false);
  }
}

bool CProperty::resizeVals(uint32_t count, int rights) {
  const uint32_t n = count ? count : 1;
  if (n == m_valueCount) {
    return false;
  }
  if (((flags() & cfFixedSize) && ownerList() && !hasLibraryRights(rights)) ||
      (n > m_maxValCount && !(rights & 1))) {
    throw ENoModifySizeRights(name());
  }
  if (n > kMaxValueCount) {
    throw EInvalidInputParameter(printfText("Value count %u of '%s' exceeds the limit of %u values", n,
                                            name().c_str(), kMaxValueCount));
  }
  releaseValsFrom(n);
  resizeStorage(n, std::min(n, m_valueCount));
  m_valueCount = n;
  return true;
}

int CProperty::notifyWrite(bool countChanged) {
  if (countChanged) {
    const std::weak_ptr<void> alive = lifeToken();
    onChanged(true, false, false, false);
    if (alive.expired()) {
      return 0;
    }
  }
  return onChanged(true, false, false, false);
}

void CProperty::setMaxValCount(uint32_t count, int rights) {
  if (count == m_maxValCount) {
    return;
  }
  m_maxValCount = count;
  if (count < m_valueCount) {
    setValCount(count, rights);
  } else {
    onChanged(true, false, false, false);
  }
}

void CProperty::setDefaultValCount(uint32_t count) {
  if (count == m_defaultValCount) {
    return;
  }
  if (count > m_maxValCount) {
    throw EInvalidInputParameter();
  }
  m_defaultValCount = count;
  onChanged(true, false, false, false);
}

uint32_t CProperty::valCnt(int query) const {
  if (query == 0) {
    return m_valueCount;
  }
  if (query == 1) {
    return static_cast<uint32_t>(propShared().dictionary().size());
  }
  logError("%s: ERROR!!! Unrecognized query: %d.\n", "zo::CProperty::valCnt", query);
  return 0;
}

void CProperty::removeVal(int index, int rights) {
  if (index < 0) {
    if (propShared().removeConstant(index, this)) {
      onChanged(true, false, true, false);
    }
    return;
  }
  if ((flags() & cfFixedSize) && ownerList() && !hasLibraryRights(rights)) {
    throw ENoModifySizeRights(name());
  }
  if (static_cast<uint32_t>(index) >= m_valueCount) {
    throwValIndexOutOfBounds(name(), index, 1);
  }
  removeValAt(static_cast<uint32_t>(index));
  const std::weak_ptr<void> alive = lifeToken();
  setValCount(m_valueCount - 1, rights);
  if (!alive.expired()) {
    onChanged(true, false, false, false);
  }
}

bool CProperty::isDefault() {
  if (!(flags() & cfAlwaysForceClone)) {
    return CComponent::isDefault();
  }
  if (!m_valuesCurrent) {
    fetchVals(0, m_valueCount, false);
  }
  if (m_valueCount != m_defaultValCount) {
    return false;
  }
  const UValue* def = propShared().constant(kConstDefault);
  if (!def) {
    return true;
  }
  Values reference;
  reference.type = m_valueType;
  reference.cells.assign(m_valueCount, *def);
  return valCmp(reference, 0) == 0;
}

void CProperty::restoreDefault(int rights) {
  if (!(flags() & cfAlwaysForceClone)) {
    throw EUnsupportedOperation(name());
  }
  const std::weak_ptr<void> alive = lifeToken();
  setValCount(m_defaultValCount, rights);
  if (alive.expired()) {
    return;  // deleted by a change handler that ran with the lock released
  }
  const UValue* def = propShared().constant(kConstDefault);
  if (def && !isDefault()) {
    std::vector<UValue> value{*def};
    propShared().clampToLimits(value);
    setAllValues(value[0], {});
    onChanged(true, false, false, false);
  }
}

void CProperty::setAllValues(const UValue& cell, const std::string& text) {
  Values all;
  all.type = m_valueType;
  if (m_valueType == vtString) {
    all.texts.assign(m_valueCount, text);
  } else {
    all.cells.assign(m_valueCount, cell);
  }
  dropBinaryVals(0, m_valueCount);
  storeVals(all, 0);
}

bool CProperty::copyValsFrom(CProperty& source, int rights) {
  fetchVals(0, m_valueCount, true);
  source.fetchVals(0, source.m_valueCount, true);
  Values theirs = source.valuesAt(0, source.m_valueCount);
  if (valCmp(theirs, 0) == 0) {
    return true;
  }
  const bool resized = m_valueCount < source.m_valueCount && resizeVals(source.m_valueCount, rights);
  dropBinaryVals(0, static_cast<uint32_t>(theirs.count()));
  storeVals(theirs, 0);
  notifyWrite(resized);
  return false;
}

void CProperty::registerTranslationEntry(const std::string& text, UValue value) {
  TypedValue typed{value, {}};
  if (m_valueType == vtString) {
    typed.text = value.pStr ? value.pStr : "";
  }
  bool created = false;
  const bool changed = propShared().registerTranslationEntry(text, typed, this, created);
  if (created) {
    setAllValues(typed.cell, typed.text);
    if (propShared().constant(kConstDefault)) {
      propShared().setConstant(typed.cell, kConstDefault, this);
    }
  }
  if (changed) {
    onChanged(true, false, true, false);
  }
}

void CProperty::removeTranslationEntry(const std::string& text) {
  if (propShared().removeTranslationEntry(text, this)) {
    onChanged(true, false, true, false);
  }
}

void CProperty::removeTranslationTable() {
  if (propShared().removeTranslationTable(this)) {
    onChanged(true, false, true, false);
  }
}

void CProperty::refuseValueType() const { throw EInvalidValueType(name()); }
void CProperty::refuseOperation() const { throw EUnsupportedOperation(name()); }

int CProperty::setValConverted(int, const Values&, int) { refuseValueType(); }
bool CProperty::validateValConverted(const Values&) { refuseValueType(); }
uint32_t CProperty::binaryValSize(int) { refuseValueType(); }
uint32_t CProperty::binaryValMaxSize() { refuseValueType(); }
uint32_t CProperty::getBinaryVal(char*, uint32_t, int) { refuseValueType(); }
void CProperty::setBinarySizeMax(uint32_t, int) { refuseOperation(); }
int CProperty::setBinaryVal(int, const ValBuffer&, const UParam*, int, int) { refuseValueType(); }

CProperty* createProperty(int valueType, const std::string& name, CPropList* ownerList, uint32_t valueCount,
                          int flags, const std::string& formatString) {
  if (valueType == vtString) {
    return new CPropertyS(name, ownerList, valueCount, flags, formatString);
  }
  return new CPropertySimpleData(valueType, name, ownerList, valueCount, flags, formatString);
}

}  // namespace zo
