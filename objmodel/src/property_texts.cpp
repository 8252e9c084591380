// Property values as texts: one value, a range, dictionary texts and value combinations.
#include <algorithm>
#include <cstring>

#include "library.h"
#include "property.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

namespace {

const char* givenFormat(const char* format) { return format && *format ? format : nullptr; }

bool sharesBits(int valueType, const UValue& a, const UValue& b) {
  return valueType == vtInt64 ? (a.int64Val & b.int64Val) != 0 : (a.intVal & b.intVal) != 0;
}

// Copies text into a caller buffer: the size needed is reported, a short buffer gets a cut text.
void copyOut(const std::string& text, char* buffer, unsigned int* sizeInOut, const std::string& name) {
  if (!sizeInOut) {
    throw EInvalidInputParameter();
  }
  const unsigned int given = *sizeInOut;
  *sizeInOut = static_cast<unsigned int>(text.size() + 1);
  if (!buffer) {
    return;
  }
  if (given == 0 || text.size() + 1 > given) {
    if (given > 0) {
      std::memcpy(buffer, text.data(), given - 1);
      buffer[given - 1] = '\0';
    }
    throw EInputBufferTooSmall(name);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

std::string CProperty::formatValue(const UValue& cell, const std::string& text, const char* format) const {
  return formatVal(m_valueType, cell, text, format ? format : m_formatString.c_str());
}

std::string CProperty::dictionaryText(const UValue& cell, const std::string& text, const char* format) const {
  const CPropertySharedData& record = propShared();
  const int entry = record.findTranslationValue(TypedValue{cell, text});
  if (entry < 0) {
    return {};
  }
  return zo::formatText(record.dictionary()[entry].text, format, "%s");
}

std::string CProperty::combinationText(const UValue& cell, const char* format, const char* fallback,
                                       bool removeLast) const {
  if (m_valueType != vtInt && m_valueType != vtInt64) {
    refuseValueType();
  }
  std::string result;
  for (const DictEntry& entry : propShared().dictionary()) {
    if (sharesBits(m_valueType, entry.value, cell)) {
      result += zo::formatText(entry.text, format, fallback);
    }
  }
  if (removeLast && !result.empty()) {
    result.pop_back();
  }
  return result;
}

std::string CProperty::getValAsString(const char* format, int index) {
  const char* fmt = givenFormat(format);
  if (index < 0) {
    const UValue* constant = propShared().constant(index);
    if (!constant) {
      throwValIndexOutOfBounds(name(), index, 1);
    }
    if (m_valueType == vtString) {
      return std::to_string(constant->uintVal);
    }
    return formatValue(*constant, {}, fmt);
  }
  checkRange(index, 1);
  fetchVals(static_cast<uint32_t>(index), 1, false);
  checkRange(index, 1);
  const UValue cell = cellAt(static_cast<uint32_t>(index));
  const std::string text = textAt(static_cast<uint32_t>(index));
  if (!propShared().hasDictionary()) {
    return formatValue(cell, text, fmt);
  }
  if (!(flags() & cfAllowValueCombinations)) {
    return dictionaryText(cell, text, fmt);
  }
  const bool zero = m_valueType == vtInt64 ? cell.int64Val == 0 : cell.intVal == 0;
  if (zero) {
    if (m_valueType != vtInt && m_valueType != vtInt64) {
      refuseValueType();
    }
    const int entry = propShared().findTranslationValue(TypedValue{cell, {}});
    return entry < 0 ? std::string() : propShared().dictionary()[entry].text;
  }
  return combinationText(cell, fmt, "%s ", fmt == nullptr);
}

void CProperty::getValAsStringInto(char* buffer, unsigned int* sizeInOut, const char* format, int index) {
  if (!sizeInOut) {
    throw EInvalidInputParameter();
  }
  copyOut(getValAsString(format, index), buffer, sizeInOut, name());
}

void CProperty::getValArrayAsString(char* buffer, unsigned int* sizeInOut, const char* format,
                                    const char* delimiter, int first, int last, int mode) {
  if (last < first || !sizeInOut) {
    throw EInvalidInputParameter();
  }
  if (last == 0x7FFFFFFF) {
    last = static_cast<int>(m_valueCount) - 1;
  }
  const auto rangeFailure = [&]() {
    throwValIndexOutOfBounds(name(), first, static_cast<int64_t>(last) - first + 1);
  };
  if (first < -5 || last >= static_cast<int>(m_valueCount) || last < first) {
    rangeFailure();
  }
  const std::string separator = delimiter ? delimiter : " ";
  const char* fmt = givenFormat(format);
  std::string text;
  if (first < 0) {
    if (!propShared().hasConstants()) {
      rangeFailure();
    }
    const int lastConstant = last < 0 ? last : -1;
    for (int id = first; id <= lastConstant; ++id) {
      const UValue* constant = propShared().constant(id);
      if (!constant) {
        rangeFailure();
      }
      text += m_valueType == vtString ? std::to_string(constant->uintVal) : formatValue(*constant, {}, fmt);
      if (id < lastConstant || last >= 0) {
        text += separator;
      }
    }
  }
  if (last >= 0) {
    const int start = std::max(first, 0);
    fetchVals(static_cast<uint32_t>(start), static_cast<uint32_t>(last - start + 1), false);
    if (last >= static_cast<int>(m_valueCount)) {
      rangeFailure();
    }
    const bool dictionary = propShared().hasDictionary() && !(mode & 1);
    for (int i = start; i <= last; ++i) {
      const UValue cell = cellAt(static_cast<uint32_t>(i));
      const std::string valueText = textAt(static_cast<uint32_t>(i));
      if (!dictionary) {
        text += formatValue(cell, valueText, fmt);
      } else if (!(flags() & cfAllowValueCombinations)) {
        text += dictionaryText(cell, valueText, fmt);
      } else {
        text += combinationText(cell, fmt ? fmt : "%s|", "%s|", format == nullptr);
      }
      if (i < last) {
        text += separator;
      }
    }
  }
  copyOut(text, buffer, sizeInOut, name());
}

}  // namespace zo
