// What the S and X variants share: the wait for a restarted camera and the FileExchange entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

class CGenTLFunc;

// After a restart: waits until the camera has gone and answers again (at most 300 s), then opens it
// anew and lets the driver know (removal, arrival). 0, or -2134 (DMR_TIMEOUT).
int WaitForDeviceReappearance(CGenTLFunc& func, uint32_t bound_ms = 300000);

// Entries of the FileExchange list of the called method: SourceFileName, TransferBuffer, LastResult.
std::string ReadSourceFileName(HOBJ method);
std::vector<uint8_t> ReadTransferBuffer(HOBJ method);
void WriteLastResult(HOBJ method, const std::string& text);

}  // namespace zo
