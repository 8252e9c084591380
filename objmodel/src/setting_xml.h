// Restores a parsed setting document into an existing list or into a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "setting_file_reader.h"

namespace zo {

class CPropList;
class CProperty;

// Writes one restored value text with library rights: a value above the maximum or below the
// minimum is clipped, a value missing from the dictionary becomes the default, each with a
// warning; other refusals are logged. True when the first write succeeded.
bool assignPropValChecked(CProperty& property, const std::string& text, int index);

// One object per read. The document is walked in order, as a parser would deliver it; the
// first object-model exception ends the walk and is kept (RecordException).
class CSettingXML {
 public:
  // list: the list to update, or null for an import (a new root list, registered in parentList
  // at slot when parentList is given).
  CSettingXML(std::string settingName, CPropList* list, int storageFlags, CPropList* parentList,
              uint16_t slot, bool checkRootName);
  ~CSettingXML();
  CSettingXML(const CSettingXML&) = delete;
  CSettingXML& operator=(const CSettingXML&) = delete;

  void apply(const SettingDocument& document);

  bool elementSeen() const { return m_elementSeen; }
  bool exceptionRecorded() const { return m_errorCode != 0; }
  int errorCode() const { return m_errorCode; }
  const std::string& errorText() const { return m_errorText; }
  // The list restored into; for an import the new list (the caller takes ownership when it was
  // not registered in a parent).
  CPropList* root() const { return m_root; }
  CPropList* releaseNewRoot();

 private:
  using Node = SettingDocument::Node;
  enum class Tag {
    PropList,
    Property,
    Value,
    ConstantsDictEntry,
    TranslationDictEntry,
    DisplayName,
    DocString,
    Unknown
  };

  void walk(const SettingDocument& document);
  void onStartElement(const SettingDocument& document, uint32_t nodeIndex, const Node* parent);
  void onEndElement(const Node& node);
  void onCharacterData(const std::string& text);

  Tag GetTagType(const std::string& name);
  bool storedFlagsSkip(const std::vector<std::pair<std::string, std::string>>& attributes,
                       const std::string& name);
  void startProperty(const SettingDocument& document, uint32_t nodeIndex);
  void startPropList(const SettingDocument& document, uint32_t nodeIndex);
  void startRootOfImport(const Node& node, uint32_t childElements);
  void startRootOfUpdate(const Node& node);
  void enterEntryList(const SettingDocument& document, uint32_t nodeIndex);
  void ignoreList(const char* why, const std::string& name);
  CPropList* BuildAndRegisterPropList(const Node& node, int position, uint32_t childElements);
  std::unique_ptr<CProperty> BuildProperty(const Node& node, uint32_t valueElements);
  CProperty* currentProperty();
  bool liveEntryTakesPart(uint16_t index);
  void startValue(const Node& node);
  void startTranslationEntry(const Node& node);
  void startConstantsEntry(const Node& node);
  void SetTextFeature(const Node& node, const Node* parent, int mask, bool docString);
  void endProperty();
  void endPropList();
  void RecordException(int code, const std::string& text);

  std::string m_settingName;
  int m_flags;
  bool m_checkRootName;
  bool m_rootHandled;
  bool m_skipValues = false;
  bool m_dictionaryNotCleared = true;
  bool m_propertyIgnored = false;  // the current Property element is not being restored
  bool m_elementSeen = false;
  int m_currentSlot = -1;
  int m_ignoredListDepth = 0;
  int m_unrecognizedDepth = 0;
  int m_listDepth = 0;        // nesting of lists entered below the root
  uint32_t m_valueLimit = 0;  // value indices of the current property stay below this
  int m_valueIndex = -1;
  std::string m_text;
  CPropList* m_currentList;
  CPropList* m_root;
  std::unique_ptr<CPropList> m_newRoot;  // an imported root not registered in a parent
  std::unique_ptr<CProperty> m_newProperty;
  CPropList* m_parentList;
  uint16_t m_slotInParent;
  int m_errorCode = 0;
  std::string m_errorText;
};

}  // namespace zo
