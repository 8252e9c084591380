// Receive-side scaling data of one adapter and the choice of device source ports.
#include "rss_manager.h"

#include <algorithm>
#include <cstring>

#include "net_helpers.h"

namespace zo {

int RSSManager::RankOf(uint8_t processor) const {
  const auto it = m_processorMap.find(processor);
  return it == m_processorMap.end() ? -1 : it->second;
}

void RSSManager::BuildProcessorMap(const std::set<uint8_t>& processors) {
  m_processorMap.clear();
  uint8_t rank = 0;
  // A std::set iterates in ascending order without repeats, so {2, 4, 6} gets the ranks 0, 1, 2
  // and the base 2.
  for (uint8_t processor : processors) m_processorMap[processor] = rank++;
  m_processorCount = m_processorMap.size();
  m_baseProcessor = processors.empty() ? 0 : *processors.begin();
}

RSSManager_Socket::RSSManager_Socket(const std::vector<uint8_t>& hashKey, const std::vector<uint8_t>& indirectionTable)
    : m_indirectionTable(indirectionTable) {
  std::memcpy(m_hashKey, hashKey.data(), std::min(hashKey.size(), sizeof(m_hashKey)));
  BuildProcessorMap(std::set<uint8_t>(indirectionTable.begin(), indirectionTable.end()));
}

uint8_t RSSManager_Socket::GetProcessorForHash(uint32_t hash) const {
  if (m_indirectionTable.empty()) return 0;
  // The mask works as a modulo only for a power-of-two length: with 128 entries the low 7 bits of
  // the hash choose the entry.
  return m_indirectionTable[hash & (m_indirectionTable.size() - 1)];
}

std::map<uint8_t, uint16_t> FindRSSPorts(const RSSManager& manager, const RSSPortSearch& search) {
  std::map<uint8_t, uint16_t> ports;
  uint32_t key[4];
  // Three input words are 96 bits, each hashed with a 32-bit window of the key, so the first 16 of
  // its 40 bytes are enough.
  std::memcpy(key, manager.GetHashKey(), sizeof(key));
  for (uint32_t i = 0; i < 65535 && ports.size() < search.count; ++i) {
    // The sum wraps at 16 bits: starting at 65530, i = 10 tries port 4.
    const auto p = static_cast<uint16_t>(search.firstPort + i);
    if (p == 0 || p == 3956 || p == search.messagePort) continue;
    // OR and XOR give the same word when the two ports are exchanged, so it fits both directions:
    // 5 and 3 give 7 and 6.
    const uint32_t w2 = search.symmetric
                            ? (uint32_t(p | search.localPort) << 16) | uint16_t(p ^ search.localPort)
                            : (uint32_t(p) << 16) | search.localPort;
    const uint32_t input[3] = {search.w0, search.w1, w2};
    const uint8_t processor = manager.GetProcessorForHash(ToeplitzHash(input, key));
    const int rank = manager.RankOf(processor);
    // With firstRank 2 and count 3, ranks 2 to 4 pass.
    if (rank < 0 || static_cast<uint32_t>(rank) < search.firstRank ||
        static_cast<uint64_t>(rank) >= search.firstRank + search.count)
      continue;
    ports.emplace(processor, p);  // a processor keeps its first port
  }
  return ports;
}

}  // namespace zo
