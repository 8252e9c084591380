// Attribute record of a component, shared by a component and its copies in derived lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

class CComponent;

// Only the owner (the component that created the record) may write through it; every writer
// takes the writing component as client and returns whether anything changed.
class CComponentSharedData {
 public:
  CComponentSharedData(int type, int flags, CComponent* owner);
  // Copy for a new owner: counter 0, every attribute copied.
  CComponentSharedData(const CComponentSharedData& source, CComponent* newOwner);
  virtual ~CComponentSharedData();
  CComponentSharedData& operator=(const CComponentSharedData&) = delete;

  int type() const { return m_type; }
  int flags() const { return m_flags; }
  CComponent* owner() const { return m_owner; }
  void* userData() const { return m_userData; }
  const std::string& displayName() const { return m_displayName; }
  const std::string& docString() const { return m_docString; }
  int representation() const { return m_representation; }
  int visibility() const { return m_visibility; }
  const std::vector<uint16_t>& selectedFeatures() const { return m_selected; }
  const std::vector<uint16_t>& selectingFeatures() const { return m_selecting; }
  int changeCounter() const { return m_changeCounter; }

  bool setFlag(int flag, bool on, CComponent* client);
  bool setDocString(const std::string& text, CComponent* client);
  bool setDisplayName(const std::string& text, CComponent* client);
  bool setUserData(void* data, CComponent* client);
  bool setRepresentation(int value, CComponent* client);
  bool setVisibility(int value, CComponent* client);
  void addSelectedFeature(const CComponent& feature, CComponent* client);
  void addSelectingFeature(const CComponent& feature, CComponent* client);

  // Registration moves the slot flags out of the record: no rights check, no counter.
  void clearFlagBits(int mask) { m_flags &= ~mask; }
  // The owner that created the record goes away or hands it on.
  void setOwner(CComponent* owner) { m_owner = owner; }

 protected:
  // ENoWriteRights unless client owns the record.
  void checkOwner(const CComponent* client) const;
  void countChange() { ++m_changeCounter; }

 private:
  bool setFeatureText(std::string& target, const std::string& text, CComponent* client);
  void addFeature(std::vector<uint16_t>& array, const CComponent& feature, CComponent* client);

  int m_changeCounter = 0;
  int m_type;
  int m_flags;
  CComponent* m_owner;
  void* m_userData = nullptr;
  std::string m_displayName;
  std::string m_docString;
  int m_representation = 0;
  int m_visibility = 0;
  std::vector<uint16_t> m_selected;
  std::vector<uint16_t> m_selecting;
};

}  // namespace zo
