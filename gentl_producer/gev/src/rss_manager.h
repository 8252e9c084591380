// Receive-side scaling data of one adapter: the processors its indirection table uses (ranked by
// number), the hash key and the hash-to-processor lookup; and the choice of device source ports
// that land on a range of those processors.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace zo {

class RSSManager {
 public:
  virtual ~RSSManager() = default;
  virtual uint8_t GetProcessorForHash(uint32_t hash) const = 0;
  // The 40-byte Toeplitz key.
  virtual const uint8_t* GetHashKey() const = 0;

  uint64_t ProcessorCount() const { return m_processorCount; }
  uint16_t BaseProcessor() const { return m_baseProcessor; }
  // The rank of a processor of the table, or -1 when the table never uses it.
  int RankOf(uint8_t processor) const;

 protected:
  // Ranks the processors 0, 1, 2, ... in ascending number; the lowest is the base.
  void BuildProcessorMap(const std::set<uint8_t>& processors);

 private:
  std::map<uint8_t, uint8_t> m_processorMap;
  uint64_t m_processorCount = 0;
  uint16_t m_baseProcessor = 0;
};

// The socket path: key and indirection table as the platform reports them for the adapter.
class RSSManager_Socket : public RSSManager {
 public:
  // The table length must be a power of two; the key is padded or cut to 40 bytes.
  RSSManager_Socket(const std::vector<uint8_t>& hashKey, const std::vector<uint8_t>& indirectionTable);
  uint8_t GetProcessorForHash(uint32_t hash) const override;
  const uint8_t* GetHashKey() const override { return m_hashKey; }

 private:
  uint8_t m_hashKey[40] = {};
  std::vector<uint8_t> m_indirectionTable;
};

// One search for device source ports: hash words 0 and 1 (addresses), the host's stream port, the
// first candidate (the device's source port), the ports never to use, and the rank range.
struct RSSPortSearch {
  uint32_t w0 = 0, w1 = 0;
  bool symmetric = false;
  uint16_t localPort = 0;
  uint16_t firstPort = 0;
  uint16_t messagePort = 0;
  uint64_t count = 0;      // K
  uint32_t firstRank = 0;  // F
};

// Processor -> source port for up to count processors whose rank lies in [firstRank,
// firstRank + count), trying at most 65535 candidates; 0, 3956 and the message port are skipped.
std::map<uint8_t, uint16_t> FindRSSPorts(const RSSManager& manager, const RSSPortSearch& search);

}  // namespace zo
