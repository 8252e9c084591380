// Properties: typed value arrays with limits, dictionary, validation and read callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "component.h"
#include "property_shared_data.h"

namespace zo {

// Upper bound of a property's value count: a request above it is refused before allocating.
inline constexpr uint32_t kMaxValueCount = 1u << 22;
// The largest binary value: its size must fit the signed sizes of the value texts and readers.
inline constexpr uint32_t kMaxBinaryValueSize = 0x7FFFFFFFu;
inline constexpr uint32_t kNoValueCountLimit = 0xFFFFFFFFu;

// Values as they travel inside the library: a value type, 8-byte cells and, for texts, the strings.
// For type 4 the cells are unused and texts hold the values.
struct Values {
  int type = 0;
  std::vector<UValue> cells;
  std::vector<std::string> texts;
  size_t count() const { return type == vtString ? texts.size() : cells.size(); }
};

// EValIDOutOfBounds for index .. index + count - 1 ("Val index" for one value, else the range form).
[[noreturn]] void throwValIndexOutOfBounds(const std::string& name, int64_t index, int64_t count);
// Copies a caller's buffer (texts copied); EInvalidInputParameter for a null buffer or slot array.
Values valuesFromBuffer(const ValBuffer& buffer);
// The UParam type used to hand a value of valueType to callbacks.
int paramTypeOfValueType(int valueType);

class CProperty : public CComponent {
 public:
  ~CProperty() override;

  int onChanged(bool valueChanged, bool attributesChanged, bool notifyAllDerived, bool notifyAlways) override;
  bool configureCallback(int type, CCallback* callback) override;
  bool isDefault() override;
  void rearmAccessCallback() override;
  void registerCallback(CMethod* method, int type) override;

  CPropertySharedData& propShared() const { return static_cast<CPropertySharedData&>(shared()); }
  int valueType() const { return m_valueType; }
  uint32_t valueCount() const { return m_valueCount; }
  const std::string& formatString() const { return m_formatString; }
  uint32_t defaultValCount() const { return m_defaultValCount; }
  uint32_t maxValCount() const { return m_maxValCount; }
  bool valuesCurrent() const { return m_valuesCurrent; }
  CMethod* validationMethod() const;
  // True when reading or writing a value may run a read callback, a validation callback or method.
  bool hasValueCallbacks() const { return m_readCallback || m_validationCallback || validationMethod(); }

  // Reads buffer.count values from index (negative: a constant) into the caller's buffer.
  void getVal(ValBuffer& buffer, int index);
  // Writes values (index >= 0) or a constant (index < 0). Returns the notification's result.
  int setVal(int rights, const ValBuffer& buffer, int index);
  int setVal(int rights, const Values& values, int index);
  // Throws what a write of count values at index would be refused with for its size alone.
  void checkWriteCount(int rights, uint32_t count, int index) const;
  bool validateVal(const ValBuffer& buffer);
  bool validateValues(const Values& values);
  void removeVal(int index, int rights);
  void setValCount(uint32_t count, int rights);
  void setMaxValCount(uint32_t count, int rights);
  void setDefaultValCount(uint32_t count);
  uint32_t valCnt(int query) const;
  int valCmp(const Values& values, int index) const;
  // True when the values were already equal.
  bool copyValsFrom(CProperty& source, int rights);
  void restoreDefault(int rights);

  void registerTranslationEntry(const std::string& text, UValue value);
  void removeTranslationEntry(const std::string& text);
  void removeTranslationTable();

  // Value texts.
  std::string getValAsString(const char* format, int index);
  void getValAsStringInto(char* buffer, unsigned int* sizeInOut, const char* format, int index);
  void getValArrayAsString(char* buffer, unsigned int* sizeInOut, const char* format, const char* delimiter,
                           int first, int last, int mode);

  // Binary values (string properties; the others refuse).
  virtual uint32_t binaryValSize(int index);
  virtual uint32_t binaryValMaxSize();
  virtual uint32_t getBinaryVal(char* buffer, uint32_t bufferSize, int index);
  virtual void setBinarySizeMax(uint32_t size, int rights);
  virtual int setBinaryVal(int rights, const ValBuffer& buffer, const UParam* params, int paramCount, int index);

  // The value cell of index as stored (type 4: pointer to the property's own text).
  virtual UValue cellAt(uint32_t index) const = 0;
  // The text of a string value (numeric properties: empty).
  virtual std::string textAt(uint32_t index) const { (void)index; return {}; }

 protected:
  CProperty(int valueType, const std::string& name, CPropList* ownerList, uint32_t valueCount, int flags,
            const std::string& formatString);
  CProperty(const CProperty& source, CPropList* ownerList, const char* name, bool shareAttributes);

  virtual void storeVals(const Values& values, uint32_t index) = 0;     // slot 12
  // storeVals for one cell.
  virtual void storeCell(const UValue& cell, uint32_t index);
  virtual void initVals() = 0;                                          // slot 13
  virtual void releaseValsFrom(uint32_t newCount) { (void)newCount; }   // slot 14
  virtual void resizeStorage(uint32_t newCount, uint32_t keptCount) = 0; // slots 14/15 storage part
  virtual int setValConverted(int rights, const Values& values, int index);  // slot 16
  virtual bool validateValConverted(const Values& values);             // slot 17
  virtual void removeValAt(uint32_t index) = 0;                        // slot 18
  virtual void fetchVals(uint32_t index, uint32_t count, bool onlyIfStale);  // slot 19
  virtual void dropBinaryVals(uint32_t index, uint32_t count) { (void)index; (void)count; }  // slot 20
  // Current values index .. index + count - 1 as a Values of the property's type.
  virtual Values valuesAt(uint32_t index, uint32_t count) const = 0;

  int writeVals(int rights, const Values& values, uint32_t index);
  // The value count as setValCount sets it, without the notification; true when it changed. A write
  // resizes, stores and only then notifies (notifyWrite): a notification may run outside code with
  // the lock released, and another thread may delete the property (restore a default, delete its
  // list) meanwhile.
  bool resizeVals(uint32_t count, int rights);
  // The notifications of a value write whose values are stored: the count's first when it changed.
  int notifyWrite(bool countChanged);
  void runValidation(const Values& values);
  void markCurrent() { m_valuesCurrent = true; }
  [[noreturn]] void refuseValueType() const;
  [[noreturn]] void refuseOperation() const;
  std::string formatValue(const UValue& cell, const std::string& text, const char* format) const;

 private:
  int writeConstant(int rights, const Values& values, int index);
  int writeValsLimited(int rights, const Values& values, uint32_t index);
  int writeCell(int rights, const UValue& cell, uint32_t index);
  void checkDictionaryValues(const Values& values) const;
  Values textsToVals(const Values& texts) const;
  Values parseTexts(const Values& texts) const;
  void checkRange(int index, uint32_t count) const;
  void adjustToConstant(int index);
  std::string dictionaryText(const UValue& cell, const std::string& text, const char* format) const;
  void setAllValues(const UValue& cell, const std::string& text);
  void checkTypeForRead(int bufferType) const;
  std::string combinationText(const UValue& cell, const char* format, const char* defaultFormat, bool removeLast) const;

  std::string m_formatString;
  CMethod* m_validationMethod = nullptr;
  std::weak_ptr<void> m_validationMethodAlive;
  CCallback* m_readCallback = nullptr;
  CCallback* m_validationCallback = nullptr;
  uint32_t m_defaultValCount = 1;
  uint32_t m_maxValCount = kNoValueCountLimit;
  bool m_valuesCurrent = true;
  int m_valueType;
  uint32_t m_valueCount = 1;

};

// Value types 1, 2, 3 and 5.
class CPropertySimpleData : public CProperty {
 public:
  CPropertySimpleData(int valueType, const std::string& name, CPropList* ownerList, uint32_t valueCount,
                      int flags, const std::string& formatString);
  CPropertySimpleData(const CPropertySimpleData& source, CPropList* ownerList, const char* name,
                      bool shareAttributes);
  CComponent* clone(CPropList* ownerList, const char* name, bool shareAttributes) const override;
  UValue cellAt(uint32_t index) const override { return m_cells[index]; }

 protected:
  void storeVals(const Values& values, uint32_t index) override;
  void storeCell(const UValue& cell, uint32_t index) override {
    if (index < m_cells.size()) m_cells[index] = cell;
  }
  void initVals() override;
  void resizeStorage(uint32_t newCount, uint32_t keptCount) override;
  void removeValAt(uint32_t index) override;
  Values valuesAt(uint32_t index, uint32_t count) const override;

 private:
  std::vector<UValue> m_cells;
};

// Value type 4, with binary values for cfContainsBinaryData.
class CPropertyS : public CProperty {
 public:
  CPropertyS(const std::string& name, CPropList* ownerList, uint32_t valueCount, int flags,
             const std::string& formatString);
  CPropertyS(const CPropertyS& source, CPropList* ownerList, const char* name, bool shareAttributes);
  CComponent* clone(CPropList* ownerList, const char* name, bool shareAttributes) const override;
  UValue cellAt(uint32_t index) const override;
  std::string textAt(uint32_t index) const override { return m_texts[index]; }

  uint32_t binaryValSize(int index) override;
  uint32_t binaryValMaxSize() override;
  uint32_t getBinaryVal(char* buffer, uint32_t bufferSize, int index) override;
  void setBinarySizeMax(uint32_t size, int rights) override;
  int setBinaryVal(int rights, const ValBuffer& buffer, const UParam* params, int paramCount, int index) override;

 protected:
  void storeVals(const Values& values, uint32_t index) override;
  void initVals() override;
  void releaseValsFrom(uint32_t newCount) override;
  void resizeStorage(uint32_t newCount, uint32_t keptCount) override;
  int setValConverted(int rights, const Values& values, int index) override;
  bool validateValConverted(const Values& values) override;
  void removeValAt(uint32_t index) override;
  void fetchVals(uint32_t index, uint32_t count, bool onlyIfStale) override;
  void dropBinaryVals(uint32_t index, uint32_t count) override;
  Values valuesAt(uint32_t index, uint32_t count) const override;

 private:
  void ensureBinaryVal(int index);

  std::vector<std::string> m_texts;
  std::map<uint32_t, std::vector<char>> m_binary;
  std::set<uint32_t> m_staleTexts;
};

// A CPropertyS for value type 4, a CPropertySimpleData otherwise; not registered in any list.
CProperty* createProperty(int valueType, const std::string& name, CPropList* ownerList, uint32_t valueCount,
                          int flags, const std::string& formatString);

}  // namespace zo
