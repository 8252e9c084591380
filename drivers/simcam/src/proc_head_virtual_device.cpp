// zo::ProcHeadVirtualDevice: the request object of a simulated device, with its user-data strings.
#include "proc_head_virtual_device.h"

#include <algorithm>

#include "driver_framework/request_lists.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Publishes a request's user-data strings into its "UserData" property and skips the writes while
// nothing has changed. The constructor binds the property and SetUserData only stores the strings;
// UpdateRequestInfo writes them later, unless they and the property's change counter still match
// the last publication.
int32_t ChangeCounterOf(HOBJ property) { return ComponentRef::Unchecked(property).queryInt(cpChangedCounter); }

}  // namespace

ProcHeadVirtualDevice::ProcHeadVirtualDevice(HOBJ requestList, DriverServices* driver)
    : CProcHead(requestList, driver) {
  const HOBJ info = FindChildByName(requestList, "Info");
  if (info == ComponentRef::kNoObject) return;
  try {
    const HOBJ entry = ComponentRef(ComponentRef(info).firstChild()).listEntry(kUserDataInfoSlot);
    if (entry != ComponentRef::kNoObject && ComponentRef(entry).name() == "UserData") m_hUserData = entry;
  } catch (const Ezo&) {
    // Leaves the request unbound instead of failing its construction; UpdateRequestInfo then
    // returns right after the base's part.
    m_hUserData = -1;
  }
}

void ProcHeadVirtualDevice::UpdateRequestInfo() {
  CProcHead::UpdateRequestInfo();
  // A request template without "UserData" (its registration failed) has nothing to publish.
  if (m_hUserData == -1) return;
  // The worker thread publishes; a failure here must not end it, so it is logged and the rest published.
  try {
    if (UserDataStillPublished()) return;
    LockedCompAccess lock;
    // Cleared before the first write, so a failure halfway makes the next call write the whole set
    // again.
    m_userDataPublished = false;
    ComponentRef property(m_hUserData);
    UParam count{};
    count.type = ptInt;
    // The property keeps at least one value: three strings give a count of 3, while no strings
    // give a count of 1 whose value is then blanked.
    count.value.intVal = std::max(1, int(m_userData.size()));
    const int code = zoCompSetParam(m_hUserData, cpValCount, &count, 1, 1);
    if (code != 0) property.raiseException(code);
    if (m_userData.empty()) property.writeS("", 0);
    for (size_t i = 0; i < m_userData.size(); ++i) property.writeS(m_userData[i], int(i));
    m_publishedUserData = m_userData;
    // Read after the writes, so a later difference means the property changed since then.
    m_userDataCounter = ChangeCounterOf(m_hUserData);
    m_userDataPublished = true;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetDriver()->GetLogWriter())
      log->writeError("%s: Failed to publish the user data of request %d: %s(%d).\n",
                      "zo::ProcHeadVirtualDevice::UpdateRequestInfo", GetNumber(), e.message().c_str(),
                      e.code());
  }
}

bool ProcHeadVirtualDevice::UserDataStillPublished() const {
  return m_userDataPublished && m_userData == m_publishedUserData && ChangeCounterOf(m_hUserData) == m_userDataCounter;
}

void ProcHeadVirtualDevice::SetBufferPart(unsigned int index, const BufferPartDescription& part) {
  if (index == 0 || GetBufferPartCount() <= index) return;
  UpdateBufferPartProperties(index, part, part.offsetX != 0 || part.offsetY != 0);
}

}  // namespace zo
