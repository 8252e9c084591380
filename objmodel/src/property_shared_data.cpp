// Property attribute record: constants (limits, step, default, binary size), range checks and dictionary.
#include "property_shared_data.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "component.h"
#include "library.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

namespace {
const std::vector<DictEntry> kNoEntries;
const std::map<int, UValue> kNoConstants;

bool isNumericType(int valueType) { return valueType == vtInt || valueType == vtDouble || valueType == vtInt64; }
}  // namespace

CPropertySharedData::CPropertySharedData(int type, int flags, CComponent* owner)
    : CComponentSharedData(type, flags, owner) {}

CPropertySharedData::CPropertySharedData(const CPropertySharedData& source, CComponent* newOwner)
    : CComponentSharedData(source, newOwner), m_dictionary(source.m_dictionary), m_constants(source.m_constants) {}

CPropertySharedData::~CPropertySharedData() = default;

const std::vector<DictEntry>& CPropertySharedData::dictionary() const {
  return m_dictionary ? *m_dictionary : kNoEntries;
}

const std::map<int, UValue>& CPropertySharedData::constants() const {
  return m_constants ? *m_constants : kNoConstants;
}

const UValue* CPropertySharedData::constant(int id) const {
  if (!m_constants) {
    return nullptr;
  }
  auto it = m_constants->find(id);
  return it == m_constants->end() ? nullptr : &it->second;
}

bool CPropertySharedData::setConstant(UValue value, int id, const CComponent* client) {
  checkOwner(client);
  const std::string& name = client->name();
  if (id < -5 || id > -1) {
    throw EValIDOutOfBounds(printfText("Val index %d is out of bounds for '%s'", id, name.c_str()));
  }
  const int type = valueType();
  if (isNumericType(type)) {
    const bool zero = type == vtInt ? value.intVal == 0 : type == vtInt64 ? value.int64Val == 0 : value.doubleVal == 0.0;
    if (id == kConstStep && zero) {
      throw EInvalidValue(printfText("Invalid step width (%s) for property %s",
                                     formatVal(type, value, {}, nullptr).c_str(), name.c_str()));
    }
    if (type == vtDouble && std::isnan(value.doubleVal)) {
      throw EInvalidValue("Invalid value for property '" + name + "'(nan)");
    }
  } else if (!(type == vtString && id == kConstMaxBinarySize)) {
    throw EInvalidValueType(name);
  }
  if (!m_constants) {
    m_constants.emplace();
  }
  auto it = m_constants->find(id);
  if (it == m_constants->end()) {
    m_constants->emplace(id, value);
    countChange();
    return true;
  }
  UValue& stored = it->second;
  const bool low32 = type == vtInt || type == vtString;
  const bool equal = low32 ? stored.intVal == value.intVal
                           : type == vtInt64 ? stored.int64Val == value.int64Val : stored.doubleVal == value.doubleVal;
  if (equal) {
    return false;
  }
  if (low32) {
    stored.intVal = value.intVal;
  } else {
    stored = value;
  }
  countChange();
  return true;
}

bool CPropertySharedData::removeConstant(int id, const CComponent* client) {
  if (!m_constants) {
    return false;
  }
  checkOwner(client);
  if (m_constants->erase(id) == 0) {
    return false;
  }
  countChange();
  return true;
}

void CPropertySharedData::checkLimits(const UValue* values, size_t count,
                                      const std::string& propertyName) const {
  if (!m_constants) {
    return;
  }
  const UValue* max = constant(kConstMax);
  const UValue* min = constant(kConstMin);
  const char* n = propertyName.c_str();
  switch (valueType()) {
    case vtInt:
      for (size_t i = 0; max && i < count; ++i) {
        if (values[i].intVal > max->intVal) {
          throw EValTooLarge(printfText("The assigned value at index %u(%d) is higher than the max. value(%d) for "
                                        "property %s", static_cast<unsigned>(i), values[i].intVal, max->intVal, n));
        }
      }
      for (size_t i = 0; min && i < count; ++i) {
        if (values[i].intVal < min->intVal) {
          throw EValTooSmall(printfText("The assigned value at index %u(%d) is smaller than the min. value(%d) for "
                                        "property %s", static_cast<unsigned>(i), values[i].intVal, min->intVal, n));
        }
      }
      break;
    case vtDouble:
      for (size_t i = 0; (max || min) && i < count; ++i) {
        if (std::isnan(values[i].doubleVal)) {
          throw EInvalidValue("Invalid value for property '" + propertyName + "'(nan)");
        }
      }
      for (size_t i = 0; max && i < count; ++i) {
        if (values[i].doubleVal > max->doubleVal) {
          throw EValTooLarge(printfText("The assigned value at index %u(%f) is higher than the max. value(%f) for "
                                        "property %s", static_cast<unsigned>(i), values[i].doubleVal, max->doubleVal, n));
        }
      }
      for (size_t i = 0; min && i < count; ++i) {
        if (values[i].doubleVal < min->doubleVal) {
          throw EValTooSmall(printfText("The assigned value at index %u(%f) is smaller than the min. value(%f) for "
                                        "property %s", static_cast<unsigned>(i), values[i].doubleVal, min->doubleVal, n));
        }
      }
      break;
    case vtInt64:
      for (size_t i = 0; max && i < count; ++i) {
        if (values[i].int64Val > max->int64Val) {
          throw EValTooLarge(printfText("The assigned value at index %u(%lld) is higher than the max. value(%lld) "
                                        "for property %s", static_cast<unsigned>(i),
                                        static_cast<long long>(values[i].int64Val),
                                        static_cast<long long>(max->int64Val), n));
        }
      }
      for (size_t i = 0; min && i < count; ++i) {
        if (values[i].int64Val < min->int64Val) {
          throw EValTooSmall(printfText("The assigned value at index %u(%lld) is smaller than the min. value(%lld) "
                                        "for property %s", static_cast<unsigned>(i),
                                        static_cast<long long>(values[i].int64Val),
                                        static_cast<long long>(min->int64Val), n));
        }
      }
      break;
    default:
      break;
  }
}

void CPropertySharedData::checkBinarySize(const std::vector<uint32_t>& sizes, size_t count, bool blocksGiven,
                                          const std::string& propertyName) const {
  if (!m_constants) {
    return;
  }
  if (count == 0 || !blocksGiven || count != sizes.size()) {
    throw EInvalidInputParameter();
  }
  const UValue* max = constant(kConstMaxBinarySize);
  if (valueType() != vtString || !max) {
    return;
  }
  const uint32_t allowed = max->uintVal;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > allowed) {
      throw EValTooLarge(printfText("The value at index %u for property '%s' contains too much data. Allowed: %u "
                                    "bytes, got: %u bytes",
                                    static_cast<unsigned>(i), propertyName.c_str(), allowed, sizes[i]));
    }
  }
}

namespace {

// Integer snapping in 128-bit arithmetic, so that no step overflows.
template <typename T>
T snapInteger(T v, T s, const T* min, const T* max) {
  using W = __int128;
  if (s == 1 || s == -1) {
    return v;
  }
  W r = v;
  bool relative = false;
  if (min) {
    W diff = W(v) - W(*min);
    if (diff >= W(std::numeric_limits<T>::min()) && diff <= W(std::numeric_limits<T>::max())) {
      r = diff;
      relative = true;
    }
  }
  const W q = r / s;
  const W rem = r - q * s;
  if (rem == 0) {
    return v;
  }
  W candidate;
  if (rem < W(s / 2)) {
    candidate = r - rem;
    if (min && W(v) - s < W(*min)) {
      if (v < *min) {
        candidate = (q + 1) * s;
      } else {
        return *min;
      }
    }
  } else {
    candidate = (q + 1) * s;
    if (max && W(*max) < W(v) - W(v % s) + s) {
      if (*max < v) {
        candidate = q * s;
      } else {
        return *max;
      }
    }
  }
  const W result = relative ? candidate + W(*min) : candidate;
  if (result > W(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  if (result < W(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  return static_cast<T>(result);
}

double snapDouble(double v, double s, const double* min, const double* max) {
  double r = v;
  bool relative = false;
  if (min && *min > -1e11 && std::isfinite(v - *min)) {
    r = v - *min;
    relative = true;
  }
  const double rem = std::fmod(r, s);
  if (rem == 0.0 || std::isnan(rem)) {
    return v;
  }
  double candidate;
  if (rem >= 0.5 * s) {
    candidate = r - rem + s;
    if (max && *max < v + s) {
      if (v > *max) {
        candidate = r - rem;
      } else {
        return *max;
      }
    }
  } else {
    candidate = r - rem;
    if (min && *min > v - s) {
      if (*min > v) {
        candidate = r - rem + s;
      } else {
        return *min;
      }
    }
  }
  return relative ? candidate + *min : candidate;
}

}  // namespace

UValue CPropertySharedData::snapToStep(UValue value) const {
  const UValue* step = constant(kConstStep);
  if (!step) {
    return value;
  }
  const UValue* min = constant(kConstMin);
  const UValue* max = constant(kConstMax);
  UValue result = value;
  switch (valueType()) {
    case vtInt:
      result.intVal = snapInteger<int32_t>(value.intVal, step->intVal, min ? &min->intVal : nullptr,
                                           max ? &max->intVal : nullptr);
      break;
    case vtInt64:
      result.int64Val = snapInteger<int64_t>(value.int64Val, step->int64Val, min ? &min->int64Val : nullptr,
                                             max ? &max->int64Val : nullptr);
      break;
    case vtDouble:
      result.doubleVal = snapDouble(value.doubleVal, step->doubleVal, min ? &min->doubleVal : nullptr,
                                    max ? &max->doubleVal : nullptr);
      break;
    default:
      break;
  }
  return result;
}

void CPropertySharedData::clampToLimits(std::vector<UValue>& values) const {
  if (valueType() != vtDouble || !m_constants) {
    return;
  }
  const UValue* max = constant(kConstMax);
  const UValue* min = constant(kConstMin);
  for (UValue& v : values) {
    if (max && v.doubleVal > max->doubleVal) {
      v.doubleVal = max->doubleVal;
    }
    if (min && v.doubleVal < min->doubleVal) {
      v.doubleVal = min->doubleVal;
    }
  }
}

bool CPropertySharedData::sameValue(const DictEntry& entry, const TypedValue& value) const {
  switch (valueType()) {
    case vtInt: return entry.value.intVal == value.cell.intVal;
    case vtPtr: return entry.value.pVal == value.cell.pVal;
    case vtDouble: return entry.value.doubleVal == value.cell.doubleVal;
    case vtString: return entry.stringValue == value.text;
    case vtInt64: return entry.value.int64Val == value.cell.int64Val;
    default: throw EInvalidValueType(owner() ? owner()->name() : std::string());
  }
}

void CPropertySharedData::orIntoMaximum(UValue value, const CComponent* client) {
  const UValue* max = constant(kConstMax);
  if (!max) {
    setConstant(value, kConstMax, client);
    return;
  }
  UValue combined = *max;
  if (valueType() == vtInt64) {
    combined.int64Val |= value.int64Val;
  } else {
    combined.intVal |= value.intVal;
  }
  setConstant(combined, kConstMax, client);
}

bool CPropertySharedData::registerTranslationEntry(const std::string& text, const TypedValue& value,
                                                   const CComponent* client, bool& created) {
  checkOwner(client);
  created = false;
  if (!m_dictionary) {
    m_dictionary.emplace();
    created = true;
  }
  if (!(flags() & cfAllowValueCombinations)) {
    checkLimits({snapToStep(value.cell)}, client->name());
  }
  DictEntry fresh{text, value.cell, value.text};
  bool changed = false;
  const int byText = findTranslationText(text);
  if (byText >= 0) {
    if (!sameValue((*m_dictionary)[byText], value)) {
      (*m_dictionary)[byText] = fresh;
      changed = true;
    }
  } else {
    const int byValue = findTranslationValue(value);
    if (byValue >= 0) {
      (*m_dictionary)[byValue] = fresh;
    } else {
      m_dictionary->push_back(fresh);
    }
    changed = true;
  }
  if (flags() & cfAllowValueCombinations) {
    orIntoMaximum(value.cell, client);
  }
  if (changed) {
    countChange();
  }
  return changed;
}

bool CPropertySharedData::removeTranslationEntry(const std::string& text, const CComponent* client) {
  const int index = findTranslationText(text);
  if (index < 0) {
    return false;
  }
  checkOwner(client);
  m_dictionary->erase(m_dictionary->begin() + index);
  countChange();
  return true;
}

bool CPropertySharedData::removeTranslationTable(const CComponent* client) {
  if (!m_dictionary) {
    return false;
  }
  checkOwner(client);
  m_dictionary.reset();
  countChange();
  return true;
}

int CPropertySharedData::findTranslationText(const std::string& text) const {
  if (!m_dictionary) {
    return -1;
  }
  for (size_t i = 0; i < m_dictionary->size(); ++i) {
    if ((*m_dictionary)[i].text == text) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int CPropertySharedData::findTranslationValue(const TypedValue& value) const {
  if (!m_dictionary) {
    return -1;
  }
  for (size_t i = 0; i < m_dictionary->size(); ++i) {
    if (sameValue((*m_dictionary)[i], value)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace zo
