// The capture device's property map and the filter's own property set over it.
#include <cstring>
#include <limits>

#include "capture_device.h"
#include "capfilter/capfilter.h"

using namespace zoORVANT::duzudav;

namespace {

// Builds a map from path-like keys to device properties and serves it through three calls that
// share PropertyDescriptor records: listing the properties, listing a property's value names, and
// reading or writing one value. BuildPropertyMap has to run first, since the other calls only look
// keys up in m_properties. The records receive pointers into the map's keys and cached names, not
// copies, so these pointers last only while the entries they point into do. Driver exceptions are
// caught here and become skipped entries or a false result.
bool IsNumeric(int type) { return type == ctPropInt || type == ctPropInt64 || type == ctPropFloat; }

}  // namespace

// Without a device the map stays empty. The driver lists are collected before the settings, and
// collectProperties keeps the first entry of a key, so a driver entry wins over a setting with the
// same path.
void COrvantDuzudavDevice::BuildPropertyMap() {
  m_properties.clear();
  if (!m_pDevice) return;
  // The driver list holds "Info", "Statistics", ...: the parent of the information list.
  HOBJ hDrv = INVALID_ID;
  try {
    hDrv = Component(DeviceComponentLocator(m_pDevice, dmltInfo).searchbase()).parent().hObj();
  } catch (const OrvantDuzudavException&) {
  }
  for (const char* listName : {"Info", "Statistics", "System", "IOSubSystem"}) {
    // Without the driver list only this loop ends; the settings below are still collected.
    if (hDrv == INVALID_ID) break;
    try {
      ComponentLocator locator(hDrv);
      if (std::strcmp(listName, "IOSubSystem") == 0 && locator.findComponent(listName) == INVALID_ID) continue;
      const HOBJ hList = locator.bindSearchBase(hDrv, listName);
      if (hList == INVALID_ID) continue;
      collectProperties(m_properties, Component(hList).firstChild(), listName);
    } catch (const OrvantDuzudavException&) {
      // a list the driver lacks is left out
    }
  }
  try {
    DeviceComponentLocator setting(m_pDevice, dmltSetting, "Base");
    // The empty prefix lets setting keys start at the first level below "Base": a property B in a
    // list A becomes "A/B", while the same pair below the driver's "Info" list becomes "Info/A/B".
    collectProperties(m_properties, Component(setting.searchbase()).firstChild(), "");
  } catch (const OrvantDuzudavException&) {
  }
  // Runs last because it fills the value names of the entries collected above.
  collectTranslationDicts(m_properties);
}

// Walks one level of siblings and calls itself for each list, with the list's key as the new
// prefix. Lists themselves get no entry; only numeric and string properties do.
void COrvantDuzudavDevice::collectProperties(PropertyMap& map, Component component, const std::string& prefix) {
  for (; component.hObj() != INVALID_ID; ++component) {
    int type = 0;
    std::string key;
    try {
      type = component.type();
      key = prefix + (prefix.empty() ? "" : "/") + component.name();
    } catch (const OrvantDuzudavException&) {
      return;  // this level ends; the levels above go on
    }
    if (type & ctList) {
      try {
        // The inner try keeps a failure inside a sublist from ending the walk over this level's
        // remaining siblings.
        collectProperties(map, component.firstChild(), key);
      } catch (const OrvantDuzudavException&) {
      }
    } else if (IsNumeric(type) || type == ctPropString) {
      if (map.find(key) == map.end()) {
        auto entry = std::make_unique<PropertyMapEntry>();
        entry->property = Property(component.hObj());
        map.emplace(key, std::move(entry));
      }
    }
  }
}

// Caches the texts that records later point to: the dictionary names of a numeric property, or the
// current value of a string property. The cache is needed because readS returns a temporary whose
// characters could not be handed out.
void COrvantDuzudavDevice::collectTranslationDicts(PropertyMap& map) {
  for (auto& [key, entry] : map) {
    try {
      const Property& p = entry->property;
      if (!p.isValid()) continue;
      const int type = p.type();
      if ((type == ctPropInt || type == ctPropInt64) && p.dictSize() > 0) {
        std::vector<std::pair<std::string, int64_t>> dict;
        PropertyI64(p.hObj()).getTranslationDict(dict);
        for (const auto& d : dict) entry->valueNames.insert(d.first);
      } else if (type == ctPropFloat && p.dictSize() > 0) {
        std::vector<std::pair<std::string, double>> dict;
        PropertyF(p.hObj()).getTranslationDict(dict);
        for (const auto& d : dict) entry->valueNames.insert(d.first);
      } else if (type == ctPropString) {
        entry->valueNames.insert(p.readS());
      }
    } catch (const OrvantDuzudavException&) {
      // this entry keeps no value names
    }
  }
}

bool COrvantDuzudavDevice::EnumerateProperties(void* pData, uint32_t dataSize, uint32_t* pBytesReturned) {
  auto* records = static_cast<PropertyDescriptor*>(pData);
  // Only whole records count: 200 bytes give room for 2 records of 72 bytes, and a null buffer
  // gives room for none. Further properties are then left out and the call still succeeds.
  const uint32_t room = pData ? dataSize / uint32_t(sizeof(PropertyDescriptor)) : 0;
  uint32_t filled = 0;
  try {
    for (const auto& [key, entry] : m_properties) {
      if (filled >= room) break;
      const Property& p = entry->property;
      if (!p.isValid() || key.find('!') != std::string::npos) continue;
      PropertyDescriptor& r = records[filled];
      // Points into the map's key, so it holds until the map is rebuilt.
      r.name = key.c_str();
      r.valueNameCount = 0;
      r.valueIndex = 0;
      const int flags = p.flags();
      const bool readable = flags & cfReadAccess, writable = flags & cfWriteAccess;
      // Read gives 2 and write gives 1, so both give 3. With neither flag the field keeps what the
      // caller had in it.
      if (readable || writable) r.access = (readable ? 2 : 0) | (writable ? 1 : 0);
      const int type = p.type();
      if (IsNumeric(type)) r.maxValueCount = int32_t(p.maxValCount());
      // Tested before the plain numeric types, so a number with a dictionary is reported by its
      // value names and gets no minimum, maximum or step.
      if (IsNumeric(type) && p.dictSize() > 0) {
        r.type = pdtValueNames;
        r.valueNameCount = int32_t(p.dictSize());
      } else if (type == ctPropInt) {
        const PropertyI v(p.hObj());
        r.type = pdtInt;
        // A limit the driver does not define becomes the end of the type's range, and a missing
        // step becomes 1.
        r.minimum.i = v.hasMinValue() ? v.getMinValue() : std::numeric_limits<int32_t>::min();
        r.maximum.i = v.hasMaxValue() ? v.getMaxValue() : std::numeric_limits<int32_t>::max();
        r.step.i = v.hasStepWidth() ? v.getStepWidth() : 1;
      } else if (type == ctPropInt64) {
        const PropertyI64 v(p.hObj());
        r.type = pdtInt64;
        r.minimum.i64 = v.hasMinValue() ? v.read(plMinValue) : std::numeric_limits<int64_t>::min();
        r.maximum.i64 = v.hasMaxValue() ? v.read(plMaxValue) : std::numeric_limits<int64_t>::max();
        r.step.i64 = v.hasStepWidth() ? v.read(plStepWidth) : 1;
      } else if (type == ctPropFloat) {
        const PropertyF v(p.hObj());
        r.type = pdtDouble;
        // The negated maximum is the lowest double; numeric_limits<double>::min() would be the
        // smallest positive normal value.
        r.minimum.d = v.hasMinValue() ? v.getMinValue() : -std::numeric_limits<double>::max();
        r.maximum.d = v.hasMaxValue() ? v.getMaxValue() : std::numeric_limits<double>::max();
        r.step.d = v.hasStepWidth() ? v.getStepWidth() : 1.0;
      } else if (type == ctPropString) {
        r.type = pdtString;
        // Text from the cache, as last stored by BuildPropertyMap or by a write through
        // AccessPropertyValue, not a fresh read.
        r.value.text = entry->valueNames.empty() ? "" : entry->valueNames.begin()->c_str();
      }
      ++filled;
    }
  } catch (const OrvantDuzudavException&) {
    return false;
  }
  if (pBytesReturned) *pBytesReturned = filled * uint32_t(sizeof(PropertyDescriptor));
  return true;
}

// Fills the caller's array with pointers to the cached names, found by the name in the record. The
// map keeps ownership of the texts.
bool COrvantDuzudavDevice::GetPropertyValueNames(void* pData, uint32_t /*dataSize: sized by the caller*/,
                                                 uint32_t* pBytesReturned) {
  auto* r = static_cast<PropertyDescriptor*>(pData);
  if (!r || !r->name) return false;
  const auto it = m_properties.find(r->name);
  if (it == m_properties.end()) return false;
  const auto& names = it->second->valueNames;
  if (names.empty()) return true;
  // The caller sized the array from the value-name count; a null array gets nothing.
  if (!r->valueNames) return false;
  uint32_t written = 0;
  for (const std::string& name : names) {
    // A positive count caps the output: with room for 2 and 5 names, 2 pointers are written and 16
    // bytes reported.
    if (int32_t(written) >= std::max(r->valueNameCount, 0) && r->valueNameCount > 0) break;
    r->valueNames[written++] = name.c_str();
  }
  if (pBytesReturned) *pBytesReturned = written * uint32_t(sizeof(const char*));
  return true;
}

// Reads or writes one value of the property named in the record. The member of the value union in
// use follows the property's type: text for strings and for numbers with a dictionary, otherwise
// i, i64 or d.
bool COrvantDuzudavDevice::AccessPropertyValue(void* pData, uint32_t dataSize, uint32_t* /*pBytesReturned*/,
                                               bool reading) {
  auto* r = static_cast<PropertyDescriptor*>(pData);
  if (!r || !r->name) return false;
  const auto it = m_properties.find(r->name);
  if (it == m_properties.end() || !it->second->property.isValid()) return false;
  PropertyMapEntry& entry = *it->second;
  const Property& p = entry.property;
  try {
    const int type = p.type();
    int index = 0;
    // The index counts only when the size is exactly one record and the property holds several
    // values; otherwise index 0 is used.
    if (dataSize == sizeof(PropertyDescriptor) && p.maxValCount() > 1 && r->valueIndex < int32_t(p.maxValCount()))
      index = r->valueIndex;
    if (IsNumeric(type) && p.dictSize() > 0) {
      if (reading) {
        // The fresh text is looked up in the cache so that the pointer given out outlives the
        // temporary from readS.
        const auto found = entry.valueNames.find(p.readS(index));
        if (found != entry.valueNames.end()) r->value.text = found->c_str();
      } else {
        if (!r->value.text) return false;
        p.writeS(r->value.text, 0);
      }
    } else if (type == ctPropInt) {
      const PropertyI v(p.hObj());
      if (reading) r->value.i = v.read(index);
      else v.write(r->value.i, index);
    } else if (type == ctPropInt64) {
      const PropertyI64 v(p.hObj());
      if (reading) r->value.i64 = v.read(index);
      else v.write(r->value.i64, index);
    } else if (type == ctPropFloat) {
      const PropertyF v(p.hObj());
      if (reading) r->value.d = v.read(index);
      else v.write(r->value.d, index);
    } else if (type == ctPropString) {
      if (reading) {
        const auto found = entry.valueNames.find(p.readS(index));
        if (found == entry.valueNames.end()) return false;
        r->value.text = found->c_str();
      } else {
        if (!r->value.text) return false;
        p.writeS(r->value.text, 0);
        entry.valueNames.clear();
        // Reads the value back so that the cache holds what the driver now reports. Clearing the
        // set ends text pointers given out earlier for this property.
        entry.valueNames.insert(p.readS());
      }
    } else {
      return false;
    }
  } catch (const OrvantDuzudavException&) {
    return false;
  }
  return true;
}
