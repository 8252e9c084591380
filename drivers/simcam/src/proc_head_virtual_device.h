// zo::ProcHeadVirtualDevice: the request object of a simulated device, with its user-data strings.
#pragma once

#include <string>
#include <vector>

#include "driver_framework/proc_head.h"

namespace zo {

struct BufferPartDescription;

// Like every request object, used by one thread at a time as the request travels.
class ProcHeadVirtualDevice : public CProcHead {
 public:
  static constexpr unsigned int kUserDataInfoSlot = 10;

  // Binds "UserData" (entry 10 of the request's "Info" list) when the request has it.
  ProcHeadVirtualDevice(HOBJ requestList, DriverServices* driver);

  // Publishes the base's values, then the user-data strings as the values of "UserData".
  void UpdateRequestInfo() override;

  void SetUserData(const std::vector<std::string>& strings) { m_userData = strings; }
  const std::vector<std::string>& GetUserData() const { return m_userData; }
  // Writes part index (1 or higher) when the request's buffer-part list is long enough; 0 is the image
  // part, which the device writes itself.
  void SetBufferPart(unsigned int index, const BufferPartDescription& part);

 private:
  std::vector<std::string> m_userData;
  HOBJ m_hUserData = -1;
  // What this request last wrote into "UserData" (only this request writes it): the same strings
  // again change nothing, so they are not written again.
  std::vector<std::string> m_publishedUserData;
  bool m_userDataPublished = false;
};

}  // namespace zo
