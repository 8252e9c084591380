// zo::ProcHeadTorvikRemoteDriver: the GenTL binding of a request.
#include "proc_head_torvik.h"

#include "driver_framework/driver_services.h"
#include "stream_channel_data.h"

namespace zo {

ProcHeadTorvikRemoteDriver::~ProcHeadTorvikRemoteDriver() {
  // Without a device function object the streams are gone and their buffers with them.
  if (m_hBuffer && GetDriver() && GetDriver()->GetDeviceFuncObj()) RevokeBuffer();
}

void ProcHeadTorvikRemoteDriver::ClearStreamBinding() {
  m_pStream = nullptr;
  m_streamGeneration = 0;
  m_pBufferAddress = nullptr;
  m_sharedBuffer = false;
}

void ProcHeadTorvikRemoteDriver::RevokeBuffer() {
  if (m_hBuffer && m_pStream) m_pStream->RevokeCaptureBuffer(this);
  m_hBuffer = nullptr;
  ClearStreamBinding();
}

}  // namespace zo
