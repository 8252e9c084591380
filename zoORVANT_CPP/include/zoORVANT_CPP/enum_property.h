// Typed numeric properties: 32-bit, 64-bit and double values, limits and translation dictionaries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/detail/call_site.h"
#include "zoORVANT_CPP/detail/text_buffers.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

namespace detail {

// Reads a whole dictionary of n entries with call(texts, maxLength, values, n); the text length
// limit grows six-fold while the call answers -2031, as long as all n buffers stay within the cap.
template <typename V, typename Call>
int readDictionary(std::size_t n, Call call, std::vector<std::pair<std::string, V>>& entries) {
  std::vector<V> values(n, V());
  std::vector<std::vector<char>> texts;
  std::vector<char*> pointers(n, nullptr);
  std::size_t length = kInitialTextBufferSize;
  auto allocate = [&] {
    texts.assign(n, std::vector<char>(length, '\0'));
    for (std::size_t i = 0; i < n; ++i) pointers[i] = texts[i].data();
  };
  allocate();
  int result = call(pointers.data(), length, values.data(), n);
  while (result == kInputBufferTooSmall) {
    const std::size_t next = grownTextBufferSize(length);
    if (next <= length || next > kMaxTextBufferSize / n) break;
    length = next;
    allocate();
    result = call(pointers.data(), length, values.data(), n);
  }
  if (result != 0) return result;
  std::vector<std::pair<std::string, V>> read(n);
  for (std::size_t i = 0; i < n; ++i) read[i] = {textOf(texts[i]), values[i]};
  entries.swap(read);
  return 0;
}

template <typename T>
std::string className(const char* templateName) {
  return std::string("zoORVANT::duzudav::") + templateName + "<" + TypeName<T>::value + ">";
}

// As check(), with the raising name templateName<T>::function built only on failure.
template <typename T>
void checkTyped(int result, const char* templateName, const char* function, HOBJ hObj,
                CallSite where = CallSite::current()) {
  if (result == 0) return;
  const std::string name = className<T>(templateName) + "::" + function;
  ExceptionFactory::raiseException(name.c_str(), int(where.line()), result, hObj);
}

// The text of dictionary entry index of h through entry(h, buffer, size, &value, index), read with a
// growing buffer; raises as templateName<T>::getTranslationDictString.
template <typename T, typename Value, typename Entry>
std::string readDictString(HOBJ h, int index, const char* templateName, Entry entry) {
  std::string text;
  const int rc = readGrowingText(
      [&](char* buf, std::size_t size) {
        Value ignored{};
        return entry(h, buf, size, &ignored, index);
      },
      text);
  checkTyped<T>(rc, templateName, "getTranslationDictString", h);
  return text;
}

// std::type_identity_t of C++20: keeps a parameter out of template argument deduction.
template <typename T>
struct TypeIdentity {
  using type = T;
};
template <typename T>
using TypeIdentityT = typename TypeIdentity<T>::type;

}  // namespace detail

// A 32-bit integer property (also reads 64-bit ones through the 32-bit calls); T is int or an enumeration.
template <typename T>
class EnumPropertyI : public Property {
 public:
  using value_type = T;

  EnumPropertyI() = default;
  explicit EnumPropertyI(HOBJ hProp) : Property(hProp) {
    const int t = type();
    if (t != ctPropInt && t != ctPropInt64) {
      ExceptionFactory::raiseException(origin("EnumPropertyI").c_str(), __LINE__, -2016, hProp);
    }
  }
  ~EnumPropertyI() override = default;

  // The value at index; -1, -2 and -3 read the maximum, minimum and step width.
  T read(int index = 0) const {
    int value = 0;
    detail::checkTyped<T>(OBJ_GetI(m_hObj, &value, index), "EnumPropertyI", "read", m_hObj);
    return static_cast<T>(value);
  }
  T getMaxValue() const { return read(plMaxValue); }
  T getMinValue() const { return read(plMinValue); }
  T getStepWidth() const { return read(plStepWidth); }
  // Values first .. last (-1: the last value), one call per element.
  void read(std::vector<T>& sequence, int first = 0, int last = -1) const {
    const unsigned int count = valuesToRead(first, last);
    sequence.resize(count);
    for (unsigned int i = 0; i < count; ++i) sequence[i] = read(first + static_cast<int>(i));
  }
  void write(T value, int index = 0) const {
    detail::checkTyped<T>(OBJ_SetI(m_hObj, static_cast<int>(value), index), "EnumPropertyI", "write", m_hObj);
  }
  // Element i goes to index first + i, in order; the first failure raises, earlier ones stay written.
  void write(const std::vector<T>& sequence, int first = 0) const {
    for (std::size_t i = 0; i < sequence.size(); ++i) write(sequence[i], first + static_cast<int>(i));
  }
  // With atomic set, the whole sequence in one call.
  void write(const std::vector<T>& sequence, bool atomic, int first = 0) const {
    if (!atomic) return write(sequence, first);
    std::vector<int> values(sequence.size());
    std::transform(sequence.begin(), sequence.end(), values.begin(), [](T v) { return static_cast<int>(v); });
    const int* data = values.empty() ? nullptr : values.data();
    detail::checkTyped<T>(OBJ_SetIArray(m_hObj, data, static_cast<unsigned int>(values.size()), first),
                          "EnumPropertyI", "write", m_hObj);
  }
  // The text of dictionary entry index (0 is the first); an index outside the dictionary raises.
  std::string getTranslationDictString(int index) const {
    return detail::readDictString<T, int>(m_hObj, index, "EnumPropertyI", &OBJ_GetIDictEntry);
  }
  // The dictionary as (text, value) pairs in its own order; on failure the vector stays as it was.
  void getTranslationDict(std::vector<std::pair<std::string, T>>& dict) const {
    const unsigned int n = dictSize();
    std::vector<std::pair<std::string, int>> entries;
    if (n != 0) {
      const HOBJ h = m_hObj;
      const int rc = detail::readDictionary<int>(
          n,
          [&](char** texts, std::size_t length, int* values, std::size_t count) {
            return OBJ_GetIDictEntries(h, texts, length, values, count);
          },
          entries);
      detail::checkTyped<T>(rc, "EnumPropertyI", "getTranslationDict", m_hObj);
    }
    std::vector<std::pair<std::string, T>> result;
    result.reserve(entries.size());
    for (auto& [text, value] : entries) result.emplace_back(std::move(text), static_cast<T>(value));
    dict.swap(result);
  }
  // The dictionary's values alone, in dictionary order.
  void getTranslationDictValues(std::vector<T>& dictValues) const {
    const unsigned int n = dictSize();
    std::vector<int> values(n, 0);
    if (n != 0) {
      detail::checkTyped<T>(OBJ_GetIDictEntries(m_hObj, nullptr, 0, values.data(), n), "EnumPropertyI",
                            "getTranslationDictValues", m_hObj);
    }
    dictValues.resize(n);
    for (unsigned int i = 0; i < n; ++i) dictValues[i] = static_cast<T>(values[i]);
  }

 private:
  static std::string origin(const char* function) {
    return detail::className<T>("EnumPropertyI") + "::" + function;
  }
};

// A 64-bit integer property; T is a 64-bit integer or TDeviceTriggerOverlap.
template <typename T>
class EnumPropertyI64 : public Property {
 public:
  using value_type = T;

  EnumPropertyI64() = default;
  explicit EnumPropertyI64(HOBJ hProp) : Property(hProp) {
    const int t = type();
    if (t != ctPropInt && t != ctPropInt64) {
      ExceptionFactory::raiseException(origin("EnumPropertyI64").c_str(), __LINE__, -2016, hProp);
    }
  }
  ~EnumPropertyI64() override = default;

  T read(int index = 0) const {
    std::int64_t value = 0;
    detail::checkTyped<T>(OBJ_GetI64(m_hObj, &value, index), "EnumPropertyI64", "read", m_hObj);
    return static_cast<T>(value);
  }
  void write(T value, int index = 0) const {
    detail::checkTyped<T>(OBJ_SetI64(m_hObj, static_cast<std::int64_t>(value), index), "EnumPropertyI64",
                          "write", m_hObj);
  }
  // The text of dictionary entry index (0 is the first); an index outside the dictionary raises.
  std::string getTranslationDictString(int index) const {
    return detail::readDictString<T, std::int64_t>(m_hObj, index, "EnumPropertyI64", &OBJ_GetI64DictEntry);
  }
  void getTranslationDict(std::vector<std::pair<std::string, T>>& dict) const {
    const unsigned int n = dictSize();
    std::vector<std::pair<std::string, std::int64_t>> entries;
    if (n != 0) {
      const HOBJ h = m_hObj;
      const int rc = detail::readDictionary<std::int64_t>(
          n,
          [&](char** texts, std::size_t length, std::int64_t* values, std::size_t count) {
            return OBJ_GetI64DictEntries(h, texts, length, values, count);
          },
          entries);
      detail::checkTyped<T>(rc, "EnumPropertyI64", "getTranslationDict", m_hObj);
    }
    std::vector<std::pair<std::string, T>> result;
    result.reserve(entries.size());
    for (auto& [text, value] : entries) result.emplace_back(std::move(text), static_cast<T>(value));
    dict.swap(result);
  }

 private:
  static std::string origin(const char* function) {
    return detail::className<T>("EnumPropertyI64") + "::" + function;
  }
};

// A double property.
template <typename T>
class EnumPropertyF : public Property {
  static_assert(std::is_same_v<T, double>, "EnumPropertyF holds doubles");

 public:
  using value_type = T;

  EnumPropertyF() = default;
  explicit EnumPropertyF(HOBJ hProp) : Property(hProp) {
    if (type() != ctPropFloat) {
      ExceptionFactory::raiseException(origin("EnumPropertyF").c_str(), __LINE__, -2016, hProp);
    }
  }
  ~EnumPropertyF() override = default;

  T read(int index = 0) const {
    double value = 0.0;
    detail::checkTyped<T>(OBJ_GetF(m_hObj, &value, index), "EnumPropertyF", "read", m_hObj);
    return value;
  }
  T getMaxValue() const { return read(plMaxValue); }
  T getMinValue() const { return read(plMinValue); }
  T getStepWidth() const { return read(plStepWidth); }
  void write(T value, int index = 0) const {
    detail::checkTyped<T>(OBJ_SetF(m_hObj, value, index), "EnumPropertyF", "write", m_hObj);
  }
  // The text of dictionary entry index (0 is the first); an index outside the dictionary raises.
  std::string getTranslationDictString(int index) const {
    return detail::readDictString<T, double>(m_hObj, index, "EnumPropertyF", &OBJ_GetFDictEntry);
  }
  void getTranslationDict(std::vector<std::pair<std::string, T>>& dict) const {
    const unsigned int n = dictSize();
    std::vector<std::pair<std::string, double>> entries;
    if (n != 0) {
      const HOBJ h = m_hObj;
      const int rc = detail::readDictionary<double>(
          n,
          [&](char** texts, std::size_t length, double* values, std::size_t count) {
            return OBJ_GetFDictEntries(h, texts, length, values, count);
          },
          entries);
      detail::checkTyped<T>(rc, "EnumPropertyF", "getTranslationDict", m_hObj);
    }
    dict.swap(entries);
  }

 private:
  static std::string origin(const char* function) {
    return detail::className<T>("EnumPropertyF") + "::" + function;
  }
};

using PropertyI = EnumPropertyI<int>;
using PropertyI64 = EnumPropertyI64<std::int64_t>;
using PropertyF = EnumPropertyF<double>;

// Whether value is allowed: one of the dictionary's values when there is a dictionary (limits are
// then not looked at), else within the defined minimum and maximum.
template <typename T>
bool supportsValue(const EnumPropertyI<T>& property, detail::TypeIdentityT<T> value) {
  if (property.hasDict()) {
    std::vector<T> values;
    property.getTranslationDictValues(values);
    return std::find(values.begin(), values.end(), value) != values.end();
  }
  const int v = static_cast<int>(value);
  if (property.hasMinValue() && v < static_cast<int>(property.getMinValue())) return false;
  if (!property.hasMaxValue()) return true;
  return !(static_cast<int>(property.getMaxValue()) < v);
}

}  // namespace zoORVANT::duzudav
