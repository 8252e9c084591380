// Attribute record of a component: owner rule, attribute writers, feature arrays.
#include "component_shared_data.h"

#include <algorithm>

#include "component.h"
#include "library.h"
#include "prop_list.h"
#include "support/exceptions.h"

namespace zo {

namespace {
// Holds the attributes that components can share through one record and lets only the record's
// registered owner change them. Every writer checks the owner, compares with the stored state, and
// only then stores and counts the change. The attribute setters return true for a real change,
// which setComponentParam uses to decide whether to notify.
std::string noWriteRights(const std::string& name) { return "No write rights for component '" + name + "'"; }
}  // namespace

CComponentSharedData::CComponentSharedData(int type, int flags, CComponent* owner)
    : m_type(type), m_flags(flags), m_owner(owner) {}

// Copies the attributes but binds them to the new owner; the change count is not carried over. The
// feature arrays hold slot indexes, so they fit only a list that keeps the same slot order.
CComponentSharedData::CComponentSharedData(const CComponentSharedData& source, CComponent* newOwner)
    : m_type(source.m_type),
      m_flags(source.m_flags),
      m_owner(newOwner),
      m_userData(source.m_userData),
      m_displayName(source.m_displayName),
      m_docString(source.m_docString),
      m_representation(source.m_representation),
      m_visibility(source.m_visibility),
      m_selected(source.m_selected),
      m_selecting(source.m_selecting) {}

CComponentSharedData::~CComponentSharedData() = default;

void CComponentSharedData::checkOwner(const CComponent* client) const {
  // Compares identity, so a null client passes only for a record without an owner.
  if (client != m_owner) {
    throw ENoWriteRights(noWriteRights(client ? client->name() : std::string()));
  }
}

bool CComponentSharedData::setFlag(int flag, bool on, CComponent* client) {
  if (!client) {
    throw EInvalidInputParameter("CComponentSharedData::setFlag: Invalid 'pClient' pointer detected!");
  }
  checkOwner(client);
  // Once other lists are linked to the property's list by derivation, this flag is frozen. The
  // test precedes the comparison below, so even a request that would change nothing throws.
  if (flag == cfAlwaysForceClone && client->isProperty()) {
    CPropList* owner = client->ownerList();
    if (owner && owner->hasDerivationLinks()) {
      throw ENoWriteRights(noWriteRights(client->name()));
    }
  }
  // A mask of several bits counts as set only when all are set: with flags 0x1 and flag 0x3,
  // switching on proceeds and yields 0x3.
  const bool current = (m_flags & flag) == flag;
  if (current == on) {
    return false;
  }
  m_flags &= ~flag;
  if (on) {
    m_flags |= flag;
  }
  countChange();
  return true;
}

bool CComponentSharedData::setFeatureText(std::string& target, const std::string& text, CComponent* client) {
  // A null client is an input error if the record has an owner; without one it is accepted.
  if (!client && m_owner) {
    throw EInvalidInputParameter("CComponentSharedData::setFeature: Invalid 'pClient' pointer detected!");
  }
  checkOwner(client);
  if (target == text) {
    return false;
  }
  target = text;
  countChange();
  return true;
}

bool CComponentSharedData::setDocString(const std::string& text, CComponent* client) {
  return setFeatureText(m_docString, text, client);
}

bool CComponentSharedData::setDisplayName(const std::string& text, CComponent* client) {
  return setFeatureText(m_displayName, text, client);
}

bool CComponentSharedData::setUserData(void* data, CComponent* client) {
  checkOwner(client);
  if (m_userData == data) {
    return false;
  }
  m_userData = data;
  countChange();
  return true;
}

bool CComponentSharedData::setRepresentation(int value, CComponent* client) {
  checkOwner(client);
  if (m_representation == value) {
    return false;
  }
  m_representation = value;
  countChange();
  return true;
}

bool CComponentSharedData::setVisibility(int value, CComponent* client) {
  if (client) {
    for (CPropList* list = client->ownerList(); list; list = list->ownerList()) {
      // Advisory only: it logs once per enclosing list with a larger number, and the write goes
      // on. With value 2, a list at 3 logs and one at 2 does not. It runs before the owner check,
      // so a refused write can log too.
      if (list->shared().visibility() > value) {
        logWarning(
            "%s(%d): A sub-components visibility should not be greater than the visibility of any list it resides "
            "in. Sub-Component: %s(desired visibility: %s), Parent: %s(visibility: %s).\n",
            "zo::CComponentSharedData::setVisibility", 202, client->name().c_str(), visibilityName(value),
            list->name().c_str(), visibilityName(list->shared().visibility()));
      }
    }
  }
  checkOwner(client);
  if (m_visibility == value) {
    return false;
  }
  m_visibility = value;
  countChange();
  return true;
}

void CComponentSharedData::addFeature(std::vector<uint16_t>& array, const CComponent& feature,
                                      CComponent* client) {
  checkOwner(client);
  // Features are identified by slot index, so the index must be assigned beforehand; two features
  // still at kNoIndex would look like duplicates. A duplicate throws instead of returning quietly
  // as the setters do.
  if (std::find(array.begin(), array.end(), feature.index()) != array.end()) {
    throw EComponentAlreadyRegistered("A component with the name '" + feature.name() +
                                      "' is already registered in this list");
  }
  array.push_back(feature.index());
  countChange();
}

void CComponentSharedData::addSelectedFeature(const CComponent& feature, CComponent* client) {
  addFeature(m_selected, feature, client);
}

void CComponentSharedData::addSelectingFeature(const CComponent& feature, CComponent* client) {
  addFeature(m_selecting, feature, client);
}

}  // namespace zo
