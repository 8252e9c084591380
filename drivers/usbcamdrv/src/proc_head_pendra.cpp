// zo::ProcHeadPendra: binding and publishing of the USB2 camera's request information.
#include "proc_head_pendra.h"

#include "driver_framework/driver_services.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Looks the entry up by position and accepts it only if its name matches too, so a list laid out
// differently gives -1 instead of a handle to some other value. Access errors also end as -1.
HOBJ InfoEntry(HOBJ info, unsigned int slot, const char* name) {
  try {
    const HOBJ entry = ComponentRef(ComponentRef(info).firstChild()).listEntry(slot);
    if (entry != ComponentRef::kNoObject && ComponentRef(entry).name() == name) return entry;
  } catch (const Ezo&) {
  }
  return -1;
}

}  // namespace

ProcHeadPendra::ProcHeadPendra(HOBJ requestList, DriverServices* driver) : CProcHead(requestList, driver) {
  HOBJ info = ComponentRef::kNoObject;
  // Without an "Info" list the three handles keep their initial -1, and UpdateRequestInfo skips
  // them.
  if (zoPropListFindComp(&info, requestList, "Info", 0, 0, 0) != 0 || info == ComponentRef::kNoObject) return;
  m_hTransferDelay = InfoEntry(info, kTransferDelaySlot, "TransferDelay_us");
  m_hImageAverage = InfoEntry(info, kImageAverageSlot, "ImageAverage");
  m_hIOStates = InfoEntry(info, kIOStatesSlot, "IOStatesAtExposureStart");
}

void ProcHeadPendra::UpdateRequestInfo() {
  // Runs outside the try block, so an exception from the base is not caught here.
  CProcHead::UpdateRequestInfo();
  // The worker thread publishes; a failure is logged and must not end it.
  try {
    // One lock spans the three writes. If one of them throws, those after it are skipped for this
    // request. Values never set are published with their defaults: -1, -1.0 and 0.
    LockedCompAccess lock;
    if (m_hTransferDelay != -1) ComponentRef(m_hTransferDelay).writeI(m_transferDelay_us);
    if (m_hImageAverage != -1) ComponentRef(m_hImageAverage).writeF(m_imageAverage);
    if (m_hIOStates != -1) ComponentRef(m_hIOStates).writeI(m_ioStatesAtExposureStart);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetDriver()->GetLogWriter())
      log->writeError("%s: Failed to publish the information of request %d: %s(%d).\n",
                      "zo::ProcHeadPendra::UpdateRequestInfo", GetNumber(), e.message().c_str(), e.code());
  }
}

}  // namespace zo
