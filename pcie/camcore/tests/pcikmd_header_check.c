/* pcikmd's control-surface header stands alone and compiles as C. */
#include "pcikmd/pcikmd_ioctl.h"

int main(void) {
  KernelBufferRequest request = {0};
  request.userAddress = 0x1000;
  request.length = PCIKMD_WAIT_LENGTH_MARKER;
  request.sequence = PCIKMD_WAIT_SEQUENCE_PRESET;
  return (sizeof(request) == 44 && IOCTL_WAIT_DMA_BUFFER == 0xA8CA2006u && IOCTL_ABORT_DMA == 0xA8CA2029u &&
          IOCTL_WRITE_USER_INFO == 0xA8CA2051u && PCIKMD_CTL_FUNCTION(IOCTL_READ_BANDWIDTH) == 0x810u &&
          PCIKMD_CTL_METHOD(IOCTL_SET_SC_EVENT) == PCIKMD_METHOD_BUFFERED && GUID_DEVINTERFACE_PCIKMD.Data4[7] == 0x2A)
             ? 0
             : 1;
}
