// Property values: reading, writing with checks, constants, validation and comparison.
#include <cstring>

#include "library.h"
#include "property.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

namespace {

int compareVal(int type, const UValue& a, const std::string& ta, const UValue& b, const std::string& tb) {
  switch (type) {
    case vtInt: return a.intVal < b.intVal ? -1 : a.intVal > b.intVal ? 1 : 0;
    case vtDouble: return a.doubleVal < b.doubleVal ? -1 : a.doubleVal > b.doubleVal ? 1 : 0;
    case vtPtr: return a.uint64Val < b.uint64Val ? -1 : a.uint64Val > b.uint64Val ? 1 : 0;
    case vtString: {
      const int c = ta.compare(tb);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case vtInt64: return a.int64Val < b.int64Val ? -1 : a.int64Val > b.int64Val ? 1 : 0;
    default: return 0x7FFFFFFF;
  }
}

std::string invalidValueText(const std::string& name, const std::string& detail) {
  return "Invalid value for property '" + name + "'(" + detail + ")";
}

}  // namespace

void CProperty::checkTypeForRead(int bufferType) const {
  if (bufferType == m_valueType) {
    return;
  }
  if (m_valueType == vtInt64 && bufferType == vtInt) {
    logWarning("%s: Reading %s(64 bit integer) into a 32 bit storage location. This should be avoided as it might "
               "result in a loss of data.\n", "zo::CProperty::getVal", name().c_str());
    return;
  }
  if (m_valueType == vtInt && bufferType == vtInt64) {
    return;
  }
  refuseValueType();
}

void CProperty::checkRange(int index, uint32_t count) const {
  if (index < 0 || static_cast<uint64_t>(index) + count > m_valueCount) {
    throwValIndexOutOfBounds(name(), index, count);
  }
}

void CProperty::getVal(ValBuffer& buffer, int index) {
  checkTypeForRead(buffer.type);
  if (buffer.count > 0 && !buffer.pValues) {
    throw EInvalidInputParameter();
  }
  if (index < 0) {
    const UValue* constant = propShared().constant(index);
    if (!constant) {
      throwValIndexOutOfBounds(name(), index, buffer.count);
    }
    if (buffer.count == 0) {
      throw EInvalidInputParameter(
          printfText("The source buffer to receive the value at index %d has a size of 0", index));
    }
    buffer.pValues[0] = *constant;
    return;
  }
  checkRange(index, buffer.count);
  fetchVals(static_cast<uint32_t>(index), buffer.count, false);
  checkRange(index, buffer.count);
  for (uint32_t i = 0; i < buffer.count; ++i) {
    buffer.pValues[i] = cellAt(static_cast<uint32_t>(index) + i);
  }
}

int CProperty::setVal(int rights, const ValBuffer& buffer, int index) {
  // The common write, one number of the property's own type without validation, dictionary or step,
  // goes without copying the caller's buffer.
  if (buffer.count == 1 && buffer.pValues && index >= 0 && buffer.type == m_valueType &&
      m_valueType != vtString && !m_validationCallback && !validationMethod()) {
    const CPropertySharedData& record = propShared();
    if (!record.hasDictionary() && !(record.hasConstants() && record.constant(kConstStep))) {
      return writeCell(rights, buffer.pValues[0], static_cast<uint32_t>(index));
    }
  }
  checkWriteCount(rights, buffer.count, index);
  return setVal(rights, valuesFromBuffer(buffer), index);
}

// The refusals of writeVals and resizeVals for a count, given before the caller's buffer is copied: the
// count is all that is known of that buffer.
void CProperty::checkWriteCount(int rights, uint32_t count, int index) const {
  if (index < 0) return;
  const uint64_t end = static_cast<uint64_t>(index) + count;
  if (end <= m_valueCount) return;
  if (end > m_maxValCount && !(rights & 1)) throw ENoModifySizeRights(name());
  if (end > kMaxValueCount) {
    throw EInvalidInputParameter(printfText("Value count %llu of '%s' exceeds the limit of %u values",
                                            static_cast<unsigned long long>(end), name().c_str(), kMaxValueCount));
  }
}

// writeValsLimited and writeVals for one number of the property's type.
int CProperty::writeCell(int rights, const UValue& cell, uint32_t index) {
  const CPropertySharedData& record = propShared();
  if (record.hasConstants()) record.checkLimits(&cell, 1, name());
  if (m_valuesCurrent && !(flags() & cfAlwaysForceUpdate) && index < m_valueCount &&
      compareVal(m_valueType, cell, std::string(), cellAt(index), std::string()) == 0) {
    return 0;
  }
  if (index >= kMaxValueCount) {
    throw EInvalidInputParameter(printfText("Value count %llu of '%s' exceeds the limit of %u values",
                                            static_cast<unsigned long long>(index) + 1, name().c_str(),
                                            kMaxValueCount));
  }
  dropBinaryVals(index, 1);
  const bool resized = index >= m_valueCount && resizeVals(index + 1, rights);
  storeCell(cell, index);
  m_valuesCurrent = true;
  return notifyWrite(resized);
}

void CProperty::storeCell(const UValue& cell, uint32_t index) {
  Values values;
  values.type = m_valueType;
  values.cells.assign(1, cell);
  storeVals(values, index);
}

int CProperty::setVal(int rights, const Values& values, int index) {
  if (index < 0) {
    return writeConstant(rights, values, index);
  }
  runValidation(values);
  if (!propShared().hasDictionary()) {
    if (values.type == m_valueType) {
      return writeValsLimited(rights, values, static_cast<uint32_t>(index));
    }
    if (values.type == vtString) {
      return writeValsLimited(rights, parseTexts(values), static_cast<uint32_t>(index));
    }
    return setValConverted(rights, values, index);
  }
  if (values.type == m_valueType) {
    checkDictionaryValues(values);
    return writeVals(rights, values, static_cast<uint32_t>(index));
  }
  if (values.type == vtString) {
    return writeVals(rights, textsToVals(values), static_cast<uint32_t>(index));
  }
  refuseValueType();
}

void CProperty::checkDictionaryValues(const Values& values) const {
  const CPropertySharedData& record = propShared();
  if (flags() & cfAllowValueCombinations) {
    const UValue* maxCell = record.constant(kConstMax);
    const UValue max = maxCell ? *maxCell : UValue{};
    for (const UValue& v : values.cells) {
      const bool fits = m_valueType == vtInt64 ? (v.int64Val & ~max.int64Val) == 0 : (v.intVal & ~max.intVal) == 0;
      if (!fits) {
        throw EInvalidValue(invalidValueText(name(), formatVal(m_valueType, v, {}, nullptr)));
      }
    }
    return;
  }
  for (size_t i = 0; i < values.count(); ++i) {
    TypedValue typed;
    if (m_valueType == vtString) {
      typed.text = values.texts[i];
    } else {
      typed.cell = values.cells[i];
    }
    if (record.findTranslationValue(typed) < 0) {
      throw EInvalidValue(invalidValueText(name(), formatVal(m_valueType, typed.cell, typed.text, nullptr)));
    }
  }
}

Values CProperty::textsToVals(const Values& texts) const {
  const CPropertySharedData& record = propShared();
  const auto& dictionary = record.dictionary();
  Values out;
  out.type = m_valueType;
  const bool combinations = (flags() & cfAllowValueCombinations) != 0;
  if (combinations && m_valueType != vtInt && m_valueType != vtInt64) {
    refuseValueType();
  }
  for (const std::string& text : texts.texts) {
    if (!combinations) {
      const int entry = record.findTranslationText(text);
      if (entry < 0) {
        throw EInvalidValue(invalidValueText(name(), text));
      }
      if (m_valueType == vtString) {
        out.texts.push_back(dictionary[entry].stringValue);
      } else {
        out.cells.push_back(dictionary[entry].value);
      }
      continue;
    }
    std::string replaced = text;
    for (char& c : replaced) {
      if (c == ' ' || c == '"') {
        c = '|';
      }
    }
    UValue combined{};
    size_t pieces = 0;
    size_t start = 0;
    while (start <= replaced.size()) {
      size_t end = replaced.find('|', start);
      if (end == std::string::npos) {
        end = replaced.size();
      }
      if (end > start) {
        const std::string piece = replaced.substr(start, end - start);
        const int entry = record.findTranslationText(piece);
        if (entry < 0) {
          throw EInvalidValue(invalidValueText(name(), piece));
        }
        combined.int64Val |= m_valueType == vtInt64 ? dictionary[entry].value.int64Val
                                                    : static_cast<uint32_t>(dictionary[entry].value.intVal);
        ++pieces;
      }
      start = end + 1;
    }
    if (pieces == 0) {
      throw EInvalidValue(invalidValueText(name(), replaced));
    }
    out.cells.push_back(combined);
  }
  return out;
}

Values CProperty::parseTexts(const Values& texts) const {
  Values out;
  out.type = m_valueType;
  const bool hex = m_formatString.find_first_of("xX") != std::string::npos;
  for (const std::string& text : texts.texts) {
    // Every text must be numbers of the property's range: a text that is none, or a number that does not
    // fit, is refused rather than cut or skipped.
    std::string bad;
    if (!parseNumbersChecked(m_valueType, text, hex, out.cells, bad)) {
      throw EInvalidValue(invalidValueText(name(), bad));
    }
    if (out.cells.size() > kMaxValueCount) {
      throw EInvalidInputParameter();
    }
  }
  return out;
}

int CProperty::writeValsLimited(int rights, const Values& values, uint32_t index) {
  const CPropertySharedData& record = propShared();
  if (record.constant(kConstStep) && values.type != vtString) {
    Values snapped = values;
    for (UValue& v : snapped.cells) {
      v = record.snapToStep(v);
    }
    record.checkLimits(snapped.cells, name());
    return writeVals(rights, snapped, index);
  }
  if (record.hasConstants() && values.type != vtString) {
    record.checkLimits(values.cells, name());
  }
  return writeVals(rights, values, index);
}

int CProperty::writeVals(int rights, const Values& values, uint32_t index) {
  const uint32_t count = static_cast<uint32_t>(values.count());
  if (m_valuesCurrent && !(flags() & cfAlwaysForceUpdate) && valCmp(values, static_cast<int>(index)) == 0) {
    return 0;
  }
  const uint64_t end = static_cast<uint64_t>(index) + count;
  if (end > kMaxValueCount) {
    throw EInvalidInputParameter(printfText("Value count %llu of '%s' exceeds the limit of %u values",
                                            static_cast<unsigned long long>(end), name().c_str(), kMaxValueCount));
  }
  dropBinaryVals(index, count);
  const bool resized = end > m_valueCount && resizeVals(static_cast<uint32_t>(end), rights);
  storeVals(values, index);
  m_valuesCurrent = true;
  return notifyWrite(resized);
}

int CProperty::writeConstant(int rights, const Values& values, int index) {
  (void)rights;
  if ((flags() & cfAllowValueCombinations) && (index == kConstMax || index == kConstMin)) {
    throw ENoWriteRights("No write rights for component '" + name() + "'");
  }
  const bool numeric = m_valueType == vtInt || m_valueType == vtDouble || m_valueType == vtInt64;
  if (!numeric && index >= kConstStep) {
    refuseOperation();
  }
  Values copy;
  copy.type = m_valueType;
  if (m_valueType == vtString && index == kConstMaxBinarySize && values.type == vtString) {
    // The binary size limit of a text property is a number, also when written as text.
    for (const std::string& text : values.texts) {
      UValue cell{};
      int64_t parsed = 0;
      if (!parseDecimalInt64(text, parsed) || parsed < 0 || parsed > 0xFFFFFFFFll) {
        throw EInvalidValue(invalidValueText(name(), text));
      }
      cell.uintVal = static_cast<uint32_t>(parsed);
      copy.cells.push_back(cell);
    }
  } else if (values.type != m_valueType) {
    if (values.type != vtString) {
      refuseValueType();
    }
    if (!propShared().hasDictionary()) {
      refuseOperation();
    }
    copy = textsToVals(values);
  } else if (m_valueType == vtString) {
    refuseValueType();
  } else {
    copy = values;
    if (index == kConstDefault && !validateValues(copy)) {
      throw EInvalidValue(invalidValueText(name(), copy.cells.empty() ? std::string()
                                                                       : formatVal(m_valueType, copy.cells[0], {}, nullptr)));
    }
  }
  if (copy.cells.empty()) {
    throw EValIDOutOfBounds(printfText("The source buffer to receive the value at index %d has a size of 0", index));
  }
  const bool changed = propShared().setConstant(copy.cells[0], index, this);
  adjustToConstant(index);
  return changed ? onChanged(true, false, true, false) : 0;
}

void CProperty::adjustToConstant(int index) {
  if (index != kConstStep && index != kConstMin && index != kConstMax) {
    return;
  }
  if (m_valueType != vtInt && m_valueType != vtDouble && m_valueType != vtInt64) {
    return;
  }
  const CPropertySharedData& record = propShared();
  const UValue* bound = record.constant(index);
  Values current = valuesAt(0, m_valueCount);
  for (UValue& v : current.cells) {
    if (index == kConstStep) {
      v = record.snapToStep(v);
      continue;
    }
    const int c = compareVal(m_valueType, v, {}, *bound, {});
    if ((index == kConstMin && c < 0) || (index == kConstMax && c > 0)) {
      v = *bound;
    }
  }
  storeVals(current, 0);
}

bool CProperty::validateVal(const ValBuffer& buffer) { return validateValues(valuesFromBuffer(buffer)); }

bool CProperty::validateValues(const Values& values) {
  runValidation(values);
  const CPropertySharedData& record = propShared();
  if (record.hasDictionary()) {
    if (values.type != m_valueType) {
      if (values.type != vtString) {
        refuseValueType();
      }
      for (const std::string& text : values.texts) {
        if (record.findTranslationText(text) < 0) {
          return false;
        }
      }
      return true;
    }
    try {
      checkDictionaryValues(values);
    } catch (const EInvalidValue&) {
      return false;
    }
    return true;
  }
  if (values.type == m_valueType || (values.type == vtString && m_valueType != vtString)) {
    Values numbers;
    try {
      numbers = values.type == m_valueType ? values : parseTexts(values);
    } catch (const EInvalidValue&) {
      return false;  // a text that is no number of this property would be refused
    }
    if (m_valueType != vtString) {
      for (UValue& v : numbers.cells) {
        v = record.snapToStep(v);
      }
      record.checkLimits(numbers.cells, name());
    }
    return true;
  }
  return validateValConverted(values);
}

int CProperty::valCmp(const Values& values, int index) const {
  if (values.type != m_valueType || index < 0 || static_cast<uint64_t>(index) + values.count() > m_valueCount) {
    return -1;
  }
  const Values mine = valuesAt(static_cast<uint32_t>(index), static_cast<uint32_t>(values.count()));
  for (size_t i = 0; i < values.count(); ++i) {
    const bool text = m_valueType == vtString;
    const int c = compareVal(m_valueType, text ? UValue{} : values.cells[i], text ? values.texts[i] : std::string(),
                             text ? UValue{} : mine.cells[i], text ? mine.texts[i] : std::string());
    if (c == 0x7FFFFFFF) {
      logError("%s(%s): ERROR!!! Invalid data type: %d!\n", "zo::CProperty::valCmp", name().c_str(), m_valueType);
      return 0x7FFFFFFF;
    }
    if (c != 0) {
      return c;
    }
  }
  return 0;
}

}  // namespace zo
