// Property accessors: values as text, value counts, limits, dictionaries; string and pointer properties.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/text_buffers.h"
#include "zoORVANT_CPP/exceptions.h"

namespace zoORVANT::duzudav {

// Value indexes of the limits.
inline constexpr int plMaxValue = -1;
inline constexpr int plMinValue = -2;
inline constexpr int plStepWidth = -3;
// Last index of readSArray that reads to the last value.
inline constexpr int kLastValueIndex = INT_MAX;

// Any property: one or more values of one type, limits at the indexes -1, -2 and -3.
class Property : public Component {
 public:
  Property() = default;
  explicit Property(HOBJ hProp) : Component(hProp) {
    if ((type() & ctProp) == 0) {
      ExceptionFactory::raiseException("zoORVANT::duzudav::Property::Property", __LINE__, -2001, hProp);
    }
  }
  ~Property() override = default;

  // The value at index as text; an empty format uses the property's own.
  std::string readS(int index = 0, const std::string& format = "") const {
    std::string text;
    const HOBJ h = m_hObj;
    const char* pFormat = format.empty() ? nullptr : format.c_str();
    const int rc = detail::readSizedText(
        [&](char* buf, std::size_t* size) { return OBJ_GetSFormattedEx(h, buf, size, pFormat, index); },
        text);
    detail::check(rc, "zoORVANT::duzudav::Property::readS", m_hObj);
    return text;
  }
  // The values first .. last as one text joined by delimiter (" " when empty).
  std::string readSArray(const std::string& format = "", const std::string& delimiter = "", int first = 0,
                         int last = kLastValueIndex, int mode = 0) const {
    std::string text;
    const HOBJ h = m_hObj;
    const char* pFormat = format.empty() ? nullptr : format.c_str();
    const char* pDelimiter = delimiter.empty() ? nullptr : delimiter.c_str();
    const int rc = detail::readSizedText(
        [&](char* buf, std::size_t* size) {
          return OBJ_GetSArrayFormattedEx(h, buf, size, pFormat, pDelimiter, first, last, mode);
        },
        text);
    detail::check(rc, "zoORVANT::duzudav::Property::readSArray", m_hObj);
    return text;
  }
  void writeS(const std::string& value, int index = 0) const {
    detail::check(OBJ_SetS(m_hObj, value.c_str(), index), "zoORVANT::duzudav::Property::writeS", m_hObj);
  }
  // Element i goes to index first + i; the first failure raises and earlier elements stay written.
  void writeS(const std::vector<std::string>& values, int first = 0) const {
    for (std::size_t i = 0; i < values.size(); ++i) writeS(values[i], first + static_cast<int>(i));
  }
  unsigned int valCount() const {
    unsigned int count = 0;
    detail::check(OBJ_GetValCount(m_hObj, &count), "zoORVANT::duzudav::Property::valCount", m_hObj);
    return count;
  }
  unsigned int maxValCount() const {
    unsigned int count = 0;
    detail::check(OBJ_GetMaxValCount(m_hObj, &count), "zoORVANT::duzudav::Property::maxValCount", m_hObj);
    return count;
  }
  void resizeValArray(unsigned int newSize) const {
    detail::check(OBJ_SetValCount(m_hObj, newSize), "zoORVANT::duzudav::Property::resizeValArray", m_hObj);
  }
  void removeValue(int index) const {
    detail::check(OBJ_RemoveVal(m_hObj, index), "zoORVANT::duzudav::Property::removeValue", m_hObj);
  }
  // How many values a read of first .. last (-1: to the last value) covers.
  unsigned int valuesToRead(int first, int last) const {
    if (first < 0 || (last != -1 && last < first - 1)) {
      throw EInvalidInputParameter(
          "Invalid value range(" + std::to_string(first) + ", " + std::to_string(last) + ")",
          ExceptionFactory::origin("zoORVANT::duzudav::Property::valuesToRead", __LINE__));
    }
    if (last != -1) return static_cast<unsigned int>(last - first + 1);
    const unsigned int count = valCount();
    return count > static_cast<unsigned int>(first) ? count - static_cast<unsigned int>(first) : 0;
  }
  bool hasMaxValue() const { return isConstDefinedInternal(plMaxValue); }
  bool hasMinValue() const { return isConstDefinedInternal(plMinValue); }
  bool hasStepWidth() const { return isConstDefinedInternal(plStepWidth); }
  unsigned int dictSize() const {
    unsigned int size = 0;
    detail::check(OBJ_GetDictSize(m_hObj, &size), "zoORVANT::duzudav::Property::dictSize", m_hObj);
    return size;
  }
  bool hasDict() const { return dictSize() != 0; }
  std::string formatString() const { return compGetStringParam(sqPropFormatString); }

 protected:
  bool isConstDefinedInternal(int limit) const {
    unsigned int defined = 0;
    detail::check(OBJ_IsConstantDefined(m_hObj, limit, &defined),
                  "zoORVANT::duzudav::Property::isConstDefinedInternal", m_hObj);
    return defined != 0;
  }
};

// A string property; also holds binary data (flag cfContainsBinaryData).
class PropertyS : public Property {
 public:
  PropertyS() = default;
  explicit PropertyS(HOBJ hProp) : Property(hProp) {
    if (type() != ctPropString) {
      ExceptionFactory::raiseException("zoORVANT::duzudav::PropertyS::PropertyS", __LINE__, -2016, hProp);
    }
  }
  // The value as stored, without formatting.
  std::string read(int index = 0) const { return compGetStringParam(sqPropVal, 0, index); }
  unsigned int binaryDataBufferMaxSize() const {
    unsigned int size = 0;
    detail::check(OBJ_GetBinaryBufferMaxSize(m_hObj, &size),
                  "zoORVANT::duzudav::PropertyS::binaryDataBufferMaxSize", m_hObj);
    return size;
  }
  unsigned int binaryDataBufferSize(int index = 0) const {
    unsigned int size = 0;
    detail::check(OBJ_GetBinaryBufferSize(m_hObj, &size, index),
                  "zoORVANT::duzudav::PropertyS::binaryDataBufferSize", m_hObj);
    return size;
  }
  // The raw bytes at index.
  std::string readBinary(int index = 0) const {
    const unsigned int maxSize = binaryDataBufferMaxSize();
    if (maxSize == 0) return std::string();
    std::vector<char> buf(maxSize, '\0');
    unsigned int size = maxSize;
    detail::check(OBJ_GetBinaryEx(m_hObj, buf.data(), &size, index),
                  "zoORVANT::duzudav::PropertyS::readBinary", m_hObj);
    return std::string(buf.data(), size < maxSize ? size : maxSize);
  }
  void writeBinary(const std::string& data, int index = 0) const {
    detail::check(OBJ_SetBinary(m_hObj, data.data(), static_cast<unsigned int>(data.size()), index),
                  "zoORVANT::duzudav::PropertyS::writeBinary", m_hObj);
  }
};

// A pointer property.
class PropertyPtr : public Property {
 public:
  PropertyPtr() = default;
  explicit PropertyPtr(HOBJ hProp) : Property(hProp) {
    if (type() != ctPropPtr) {
      ExceptionFactory::raiseException("zoORVANT::duzudav::PropertyPtr::PropertyPtr", __LINE__, -2016, hProp);
    }
  }
  void* read(int index = 0) const {
    void* value = nullptr;
    detail::check(OBJ_GetP(m_hObj, &value, index), "zoORVANT::duzudav::PropertyPtr::read", m_hObj);
    return value;
  }
};

}  // namespace zoORVANT::duzudav
