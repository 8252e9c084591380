// zo::DataStreamModuleGEV: the GenDC flow mapping table and prefetch descriptor caches.
#include "stream_gev.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gvcp_client.h"
#include "gvcp_protocol.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using GigEVision::GVCPAckHeader;
using GigEVision::GVCPStatusToString;

namespace {
// Offsets from the extended bootstrap address. Each size register follows the address register
// that OnSetParent reads at offset 0 or 8.
constexpr uint32_t kPrefetchSizeOffset = 4, kFlowTableSizeOffset = 12;
// Sizes come from the device: anything larger is refused instead of allocated.
constexpr uint32_t kMaximumBlockSize = 1u << 20;
constexpr uint32_t kReadChunk = 512;
}  // namespace

// Reads a size register first, then that many bytes in chunks. For a reported size of 1030, padded
// is 1032 and the reads are 512, 512 and 8 bytes; the two padding bytes are dropped at the end. A
// size of 0 reads nothing and succeeds with an empty block, so callers must check the length
// themselves.
bool DataStreamModuleGEV::ReadGenDCBlock(uint32_t sizeOffset, uint32_t address, const char* sizeWhat,
                                         const char* blockWhat, std::vector<uint8_t>* bytes) {
  const char* fn = "zo::DataStreamModuleGEV::ReadGenDCBlock";
  uint32_t size = 0;
  uint16_t status = 0;
  const bool ok = ReadStreamRegister(m_extendedBootstrapAddress + sizeOffset, &size, &status);
  if (!ok || status) {
    LogWriter()->writeError("%s(%d)(%d): Failed to read %s. Error code: 0x%04x(%s).\n", fn, __LINE__, ChannelIndex(),
                            sizeWhat, status, ok ? GVCPStatusToString(status).c_str() : "no answer");
    return false;
  }
  // This bound also keeps size + 3 below from wrapping around.
  if (size > kMaximumBlockSize) {
    LogWriter()->writeError("%s(%d)(%d): The device reports %u bytes for its %s; at most %u are read.\n", fn, __LINE__,
                            ChannelIndex(), size, blockWhat, kMaximumBlockSize);
    return false;
  }
  bytes->assign(size, 0);
  // READMEM moves whole words of at most kReadChunk bytes.
  const uint32_t padded = (size + 3) / 4 * 4;
  // The padded words get a buffer of their own, because the last read may run up to three bytes
  // past the reported size.
  std::vector<uint8_t> words(padded, 0);
  for (uint32_t done = 0; done < padded;) {
    const uint32_t count = std::min(kReadChunk, padded - done);
    GVCPAckHeader ack{};
    const bool read = m_client->ReadMemory(address + done, count, words.data() + done, &ack);
    // The acknowledge carries a 4-byte address ahead of the data, so a full chunk of 512 bytes
    // needs a length of at least 516.
    if (!read || ack.status || ack.length < 4 + count) {
      LogWriter()->writeError("%s(%d)(%d): Failed to read %s. Bytes got: %d, bytes expected: %u. Error code: 0x%04x(%s).\n",
                              fn, __LINE__, ChannelIndex(), blockWhat, int(done), size, read ? ack.status : 0,
                              read ? GVCPStatusToString(ack.status).c_str() : "no answer");
      return false;
    }
    done += count;
  }
  std::memcpy(bytes->data(), words.data(), size);
  return true;
}

void DataStreamModuleGEV::UpdateFlowTableCache() {
  // While the table is frozen, both it and m_flowTableConsistent keep the result of the last read.
  if (!m_extendedBootstrapAddress || FlowTableFrozen()) return;
  m_flowTableConsistent = false;
  std::vector<uint8_t> table;
  if (!ReadGenDCBlock(kFlowTableSizeOffset, m_flowTableAddress, "stream channel GenDC flow mapping table size register",
                      "GenDC flow mapping table", &table)) {
    ClearFlowTable();
    return;
  }
  uint32_t flows = 0;
  if (table.size() >= 16) std::memcpy(&flows, table.data() + 12, 4);
  // A 16-byte header, whose last word is the flow count, is followed by 8 bytes per flow: 3 flows
  // need 40 bytes. The sum is 64-bit because a count of 0x20000000 would wrap to 16 in 32 bits and
  // pass the check.
  const uint64_t expected = 16 + 8 * uint64_t(flows);
  m_flowTableConsistent = table.size() >= 16 && table.size() >= expected;
  if (!m_flowTableConsistent) {
    ClearFlowTable();
    LogWriter()->writeError("%s(%d)(%d): Inconsistent GenDC flow mapping table! Reported size: %u, size expected "
                            "according to table data: %llu.\n",
                            "zo::DataStreamModuleGEV::UpdateFlowTableCache", __LINE__, ChannelIndex(),
                            unsigned(table.size()), static_cast<unsigned long long>(expected));
    return;
  }
  SetFlowTable(table);
}

void DataStreamModuleGEV::RefreshFlowTable() {
  if (!m_extendedBootstrapAddress || !m_flowTableAddress)
    throw ETLNotImplemented("The number of flows currently cannot be queried");
  // The update reports failure only through m_flowTableConsistent, so the flag is turned into an
  // exception here.
  UpdateFlowTableCache();
  if (!m_flowTableConsistent) throw ETLNotImplemented("The number of flows currently cannot be queried(inconsistent flow table)");
}

void DataStreamModuleGEV::UpdateGenDCPrefetchDescriptor() {
  if (!m_extendedBootstrapAddress || !m_prefetchDescriptorAddress)
    throw ETLNotImplemented("The GenDC prefetch descriptor cannot be queried for this data stream");
  // A frozen descriptor is kept as it is, and the query succeeds without device access.
  if (PrefetchDescriptorFrozen()) return;
  std::vector<uint8_t> descriptor;
  if (!ReadGenDCBlock(kPrefetchSizeOffset, m_prefetchDescriptorAddress,
                      "stream channel GenDC prefetch descriptor size register", "GenDC prefetch descriptor", &descriptor))
    throw ETLIOError("The GenDC prefetch descriptor could not be read from the device");
  SetPrefetchDescriptor(descriptor);
}

}  // namespace zo
