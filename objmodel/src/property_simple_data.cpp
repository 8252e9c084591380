// Properties of value types int32, double, pointer and int64: values in one array of 8-byte cells.
#include <algorithm>

#include "library.h"
#include "property.h"
#include "support/exceptions.h"

namespace zo {

CPropertySimpleData::CPropertySimpleData(int valueType, const std::string& name, CPropList* ownerList,
                                         uint32_t valueCount, int flags, const std::string& formatString)
    : CProperty(valueType, name, ownerList, valueCount, flags, formatString) {
  if (valueType == vtString) {
    throw EInvalidValueType(name);
  }
  initVals();
}

CPropertySimpleData::CPropertySimpleData(const CPropertySimpleData& source, CPropList* ownerList, const char* name,
                                         bool shareAttributes)
    : CProperty(source, ownerList, name, shareAttributes), m_cells(source.m_cells) {}

CComponent* CPropertySimpleData::clone(CPropList* ownerList, const char* name, bool shareAttributes) const {
  return new CPropertySimpleData(*this, ownerList, name, shareAttributes);
}

void CPropertySimpleData::storeVals(const Values& values, uint32_t index) {
  for (size_t i = 0; i < values.cells.size() && index + i < m_cells.size(); ++i) {
    m_cells[index + i] = values.cells[i];
  }
}

void CPropertySimpleData::initVals() { m_cells.assign(valueCount(), UValue{}); }

void CPropertySimpleData::resizeStorage(uint32_t newCount, uint32_t keptCount) {
  const auto& dictionary = propShared().dictionary();
  const UValue fill = dictionary.empty() ? UValue{} : dictionary.front().value;
  // In place: growing by one value at a time (a setting file's values, one by one) stays linear.
  m_cells.resize(std::min<size_t>(keptCount, m_cells.size()));
  m_cells.resize(newCount, fill);
}

void CPropertySimpleData::removeValAt(uint32_t index) {
  for (size_t i = index; i + 1 < m_cells.size(); ++i) {
    m_cells[i] = m_cells[i + 1];
  }
}

Values CPropertySimpleData::valuesAt(uint32_t index, uint32_t count) const {
  Values values;
  values.type = valueType();
  values.cells.assign(m_cells.begin() + index, m_cells.begin() + index + count);
  return values;
}

}  // namespace zo
