// Attribute record of a property: the component record plus constants (limits, step, default) and dictionary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "component_shared_data.h"
#include "objmodel/objmodel.h"

namespace zo {

// Constant ids (value indices below 0).
inline constexpr int kConstMax = -1;
inline constexpr int kConstMin = -2;
inline constexpr int kConstStep = -3;
inline constexpr int kConstDefault = -4;
inline constexpr int kConstMaxBinarySize = -5;

// One dictionary entry. For string properties the value is the text in stringValue.
struct DictEntry {
  std::string text;
  UValue value{};
  std::string stringValue;
};

// A value of any type as the record compares it: a cell, plus the text for string values.
struct TypedValue {
  UValue cell{};
  std::string text;
};

class CPropertySharedData : public CComponentSharedData {
 public:
  CPropertySharedData(int type, int flags, CComponent* owner);
  CPropertySharedData(const CPropertySharedData& source, CComponent* newOwner);
  ~CPropertySharedData() override;

  int valueType() const { return type() & 0xFFFF; }

  bool hasDictionary() const { return m_dictionary.has_value(); }
  const std::vector<DictEntry>& dictionary() const;  // empty when there is none
  bool hasConstants() const { return m_constants.has_value(); }
  const std::map<int, UValue>& constants() const;    // empty when there is none
  // The constant of id, or null.
  const UValue* constant(int id) const;

  bool setConstant(UValue value, int id, const CComponent* client);
  bool removeConstant(int id, const CComponent* client);
  // EValTooLarge / EValTooSmall on the first value out of range (all against the maximum first).
  void checkLimits(const std::vector<UValue>& values, const std::string& propertyName) const {
    checkLimits(values.data(), values.size(), propertyName);
  }
  void checkLimits(const UValue* values, size_t count, const std::string& propertyName) const;
  void checkBinarySize(const std::vector<uint32_t>& sizes, size_t count, bool blocksGiven,
                       const std::string& propertyName) const;
  UValue snapToStep(UValue value) const;
  // Double properties only: values outside [min, max] become the bound.
  void clampToLimits(std::vector<UValue>& values) const;

  // Adds or updates an entry; created tells whether this call created the dictionary.
  bool registerTranslationEntry(const std::string& text, const TypedValue& value, const CComponent* client,
                                bool& created);
  bool removeTranslationEntry(const std::string& text, const CComponent* client);
  bool removeTranslationTable(const CComponent* client);
  int findTranslationText(const std::string& text) const;
  int findTranslationValue(const TypedValue& value) const;

 private:
  bool sameValue(const DictEntry& entry, const TypedValue& value) const;
  void orIntoMaximum(UValue value, const CComponent* client);

  std::optional<std::vector<DictEntry>> m_dictionary;
  std::optional<std::map<int, UValue>> m_constants;
};

}  // namespace zo
