// String properties: owned texts, numbers written as texts, and binary values with their base64 texts.
#include <cstring>

#include "base64.h"
#include "library.h"
#include "property.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

CPropertyS::CPropertyS(const std::string& name, CPropList* ownerList, uint32_t valueCount, int flags,
                       const std::string& formatString)
    : CProperty(vtString, name, ownerList, valueCount, flags, formatString) {
  initVals();
}

CPropertyS::CPropertyS(const CPropertyS& source, CPropList* ownerList, const char* name, bool shareAttributes)
    : CProperty(source, ownerList, name, shareAttributes),
      m_texts(source.m_texts),
      m_binary(source.m_binary),
      m_staleTexts(source.m_staleTexts) {}

CComponent* CPropertyS::clone(CPropList* ownerList, const char* name, bool shareAttributes) const {
  return new CPropertyS(*this, ownerList, name, shareAttributes);
}

UValue CPropertyS::cellAt(uint32_t index) const {
  UValue cell{};
  cell.pStr = const_cast<char*>(m_texts[index].c_str());
  return cell;
}

void CPropertyS::storeVals(const Values& values, uint32_t index) {
  for (size_t i = 0; i < values.texts.size() && index + i < m_texts.size(); ++i) {
    const uint32_t target = index + static_cast<uint32_t>(i);
    m_texts[target] = values.texts[i];
    if (flags() & cfAlwaysForceUpdate) {
      m_binary[target] = base64Decode(m_texts[target]);
      m_staleTexts.erase(target);
    }
  }
}

void CPropertyS::initVals() { m_texts.assign(valueCount(), std::string()); }

void CPropertyS::releaseValsFrom(uint32_t newCount) {
  if (newCount < m_texts.size()) {
    m_texts.resize(newCount);
  }
  m_binary.erase(m_binary.lower_bound(newCount), m_binary.end());
  m_staleTexts.erase(m_staleTexts.lower_bound(newCount), m_staleTexts.end());
}

void CPropertyS::resizeStorage(uint32_t newCount, uint32_t) { m_texts.resize(newCount); }

int CPropertyS::setValConverted(int rights, const Values& values, int index) {
  Values texts;
  texts.type = vtString;
  for (const UValue& cell : values.cells) {
    if (values.type < vtInt || values.type > vtInt64) {
      refuseValueType();
    }
    texts.texts.push_back(formatVal(values.type, cell, {}, nullptr));
  }
  return writeVals(rights, texts, static_cast<uint32_t>(index));
}

bool CPropertyS::validateValConverted(const Values&) { return true; }

void CPropertyS::removeValAt(uint32_t index) {
  for (size_t i = index; i + 1 < m_texts.size(); ++i) {
    m_texts[i] = m_texts[i + 1];
  }
  m_binary.erase(index);
  m_staleTexts.erase(index);
  std::map<uint32_t, std::vector<char>> binary;
  for (auto& [i, data] : m_binary) {
    binary.emplace(i > index ? i - 1 : i, std::move(data));
  }
  m_binary.swap(binary);
  std::set<uint32_t> stale;
  for (uint32_t i : m_staleTexts) {
    stale.insert(i > index ? i - 1 : i);
  }
  m_staleTexts.swap(stale);
}

void CPropertyS::fetchVals(uint32_t index, uint32_t count, bool onlyIfStale) {
  CProperty::fetchVals(index, count, onlyIfStale);
  if (!(flags() & cfContainsBinaryData)) {
    return;
  }
  for (uint32_t i = index; i < index + count && i < m_texts.size(); ++i) {
    auto it = m_binary.find(i);
    if (it != m_binary.end() && m_staleTexts.count(i)) {
      m_texts[i] = base64Encode(it->second.data(), it->second.size());
      m_staleTexts.erase(i);
    }
  }
  markCurrent();
}

void CPropertyS::dropBinaryVals(uint32_t index, uint32_t count) {
  for (uint64_t i = index; i < static_cast<uint64_t>(index) + count; ++i) {
    m_binary.erase(static_cast<uint32_t>(i));
    m_staleTexts.erase(static_cast<uint32_t>(i));
  }
}

Values CPropertyS::valuesAt(uint32_t index, uint32_t count) const {
  Values values;
  values.type = vtString;
  values.texts.assign(m_texts.begin() + index, m_texts.begin() + index + count);
  // A binary write leaves the text stale until it is read; the value is the binary data.
  for (uint32_t i : m_staleTexts) {
    if (i < index || i >= index + count) continue;
    if (auto it = m_binary.find(i); it != m_binary.end()) {
      values.texts[i - index] = base64Encode(it->second.data(), it->second.size());
    }
  }
  return values;
}

void CPropertyS::ensureBinaryVal(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= valueCount() || !m_binary.count(static_cast<uint32_t>(index))) {
    UValue cell{};
    ValBuffer buffer{vtString, 1, &cell};
    getVal(buffer, index);
    const std::string text = cell.pStr ? cell.pStr : "";
    m_binary[static_cast<uint32_t>(index)] = text.size() < 4 ? std::vector<char>() : base64Decode(text);
    return;
  }
  fetchVals(static_cast<uint32_t>(index), 1, false);
}

uint32_t CPropertyS::binaryValSize(int index) {
  ensureBinaryVal(index);
  return static_cast<uint32_t>(m_binary[static_cast<uint32_t>(index)].size());
}

uint32_t CPropertyS::binaryValMaxSize() {
  if (const UValue* max = propShared().constant(kConstMaxBinarySize)) {
    return max->uintVal;
  }
  uint32_t largest = 0;
  for (uint32_t i = 0; i < valueCount(); ++i) {
    largest = std::max(largest, binaryValSize(static_cast<int>(i)));
  }
  return largest;
}

uint32_t CPropertyS::getBinaryVal(char* buffer, uint32_t bufferSize, int index) {
  if (!buffer) {
    throw EInvalidInputParameter();
  }
  ensureBinaryVal(index);
  const std::vector<char>& data = m_binary[static_cast<uint32_t>(index)];
  if (data.empty()) {
    throw ESizeMismatch(printfText("Value %d of property '%s' does not seem to contain binary data. The value buffer "
                                   "is too small. Have %d bytes, need at least 4 bytes.",
                                   index, name().c_str(), 0));
  }
  if (bufferSize < data.size()) {
    throw EInputBufferTooSmall(name());
  }
  std::memcpy(buffer, data.data(), data.size());
  return static_cast<uint32_t>(data.size());
}

int CPropertyS::setBinaryVal(int rights, const ValBuffer& buffer, const UParam* params, int paramCount, int index) {
  if (buffer.type != vtString) {
    refuseValueType();
  }
  if (buffer.count == 0 || !buffer.pValues || !params || paramCount < 0 ||
      static_cast<uint32_t>(paramCount) != buffer.count || index < 0 || buffer.count > kMaxValueCount) {
    throw EInvalidInputParameter();
  }
  std::vector<uint32_t> sizes(buffer.count);
  for (uint32_t i = 0; i < buffer.count; ++i) {
    if (!buffer.pValues[i].pVal) {
      throw EInvalidInputParameter();
    }
    sizes[i] = params[i].value.uintVal;
  }
  // Sizes and indices are checked before a byte is copied: the caller's size is all we know of its block.
  propShared().checkBinarySize(sizes, buffer.count, true, name());
  for (uint32_t i = 0; i < buffer.count; ++i) {
    if (sizes[i] > kMaxBinaryValueSize) {
      throw EValTooLarge(printfText("The value at index %u for property '%s' contains too much data. Allowed: %u "
                                    "bytes, got: %u bytes",
                                    i, name().c_str(), kMaxBinaryValueSize, sizes[i]));
    }
  }
  const uint64_t end = static_cast<uint64_t>(index) + buffer.count;
  if (end > kMaxValueCount) {
    throw EInvalidInputParameter();
  }
  Values blocks;
  blocks.type = vtString;
  for (uint32_t i = 0; i < buffer.count; ++i) {
    blocks.texts.emplace_back(static_cast<const char*>(buffer.pValues[i].pVal), sizes[i]);
  }
  runValidation(blocks);
  bool changed = false;
  for (uint32_t i = 0; i < buffer.count; ++i) {
    const uint32_t target = static_cast<uint32_t>(index) + i;
    const std::string& block = blocks.texts[i];
    auto it = m_binary.find(target);
    if (it != m_binary.end() && it->second.size() == block.size() && !(flags() & cfAlwaysForceUpdate) &&
        std::equal(block.begin(), block.end(), it->second.begin())) {
      continue;
    }
    m_binary[target].assign(block.begin(), block.end());
    m_staleTexts.insert(target);
    changed = true;
  }
  if (!changed) {
    return 0;
  }
  const bool resized = end > valueCount() && resizeVals(static_cast<uint32_t>(end), rights);
  markCurrent();
  return notifyWrite(resized);
}

void CPropertyS::setBinarySizeMax(uint32_t size, int rights) {
  if (!(flags() & cfContainsBinaryData)) {
    refuseOperation();
  }
  UValue cell{};
  cell.uintVal = size;
  const bool changed = propShared().setConstant(cell, kConstMaxBinarySize, this);
  // Each cut value is notified, with the lock released where that runs outside code.
  const std::weak_ptr<void> alive = lifeToken();
  for (uint32_t i = 0; i < valueCount(); ++i) {
    const uint32_t old = binaryValSize(static_cast<int>(i));
    if (old <= size) {
      continue;
    }
    std::vector<char> bytes(old);
    getBinaryVal(bytes.data(), old, static_cast<int>(i));
    UValue slot{};
    slot.pVal = bytes.data();
    ValBuffer one{vtString, 1, &slot};
    UParam param{};
    param.type = ptUInt;
    param.value.uintVal = size;
    setBinaryVal(rights, one, &param, 1, static_cast<int>(i));
    if (alive.expired()) {
      return;
    }
    logWarning("%s(%s): WARNING!!! Reducing binary value %d from %d to %d as a new size limit has been defined.\n",
               "zo::CPropertyS::setBinarySizeMax", name().c_str(), static_cast<int>(i), static_cast<int>(old),
               static_cast<int>(size));
  }
  if (changed) {
    onChanged(true, false, true, false);
  }
}

}  // namespace zo
