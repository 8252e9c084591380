// Feature bags: a node map's streamable features as text, stored and loaded again.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "platform/genapi/interfaces.h"

namespace platform::genapi {

// One bag: "name<TAB>value" lines in the order they must be written back.
class CFeatureBag {
 public:
  explicit CFeatureBag(const gcstring& bagName = "All") : m_name(bagName) {}

  // Walks the features below "Root" and stores every streamable, readable and writable one;
  // a streamable selector is stepped through its values with the features it selects and set
  // back afterwards. maxEntries < 0: no limit. featureFilter: only these names (null: all).
  // Returns the number of entries.
  int64_t StoreToBag(INodeMap* pNodeMap, int maxEntries = -1, const gcstring_vector* featureFilter = nullptr);
  // Writes the entries in order. Entries that fail are listed in pErrorList and skipped; true
  // when none failed.
  bool LoadFromBag(INodeMap* pNodeMap, bool verify = true, gcstring_vector* pErrorList = nullptr);

  const gcstring& GetBagName() const { return m_name; }
  void SetBagName(const gcstring& name) { m_name = name; }
  const std::vector<std::pair<gcstring, gcstring>>& Entries() const { return m_entries; }
  gcstring ToString() const;
  void Clear() { m_entries.clear(); }

  // Reads one bag's text (up to a line starting with '[' or the end). Lines starting with '#'
  // are comments; a line without a tab raises RuntimeException.
  void FromText(std::istream& in);

 private:
  friend std::ostream& operator<<(std::ostream&, const CFeatureBag&);
  gcstring m_name;
  gcstring m_device;
  std::vector<std::pair<gcstring, gcstring>> m_entries;
};

std::ostream& operator<<(std::ostream& out, const CFeatureBag& bag);
std::istream& operator>>(std::istream& in, CFeatureBag& bag);

// Several bags: the current features ("All") and, on request, each user set and sequencer set.
class CFeatureBagger {
 public:
  // Returns the number of bags. A device without a set kind's selector has none of them; when a requested
  // kind's sets cannot be read (selector or load command refused), the current features are written back
  // and the exception passes on.
  size_t Bag(INodeMap* pNodeMap, bool bagAllStreamable = true, bool bagUserSets = false,
             bool bagSequencerSets = false, int maxEntries = -1);
  // Writes the user-set and sequencer-set bags into their sets, then "All" last. A set whose save command
  // is locked (a factory set) is left as the device holds it.
  bool UnBag(INodeMap* pNodeMap, bool verify = true, gcstring_vector* pErrorList = nullptr);
  // The bags ("UserSetSelector=UserSet1", ...) the last UnBag could not store into their sets.
  const gcstring_vector& GetSetsNotStored() const { return m_setsNotStored; }
  // UnBag runs each set's selection and save command through this runner (none: directly), so that a caller
  // whose port is quiet for the features can have a refused save raise (a GenICam exception).
  void SetSaveRunner(std::function<void(const std::function<void()>&)> runner) {
    m_saveRunner = std::move(runner);
  }

  size_t size() const { return m_bags.size(); }
  const std::vector<CFeatureBag>& Bags() const { return m_bags; }
  void SetInfo(const gcstring& info) { m_info = info; }
  const gcstring& GetInfo() const { return m_info; }
  void Clear() { m_bags.clear(); }

 private:
  friend std::ostream& operator<<(std::ostream&, const CFeatureBagger&);
  friend std::istream& operator>>(std::istream&, CFeatureBagger&);
  std::vector<CFeatureBag> m_bags;
  gcstring m_info;
  gcstring_vector m_setsNotStored;
  std::function<void(const std::function<void()>&)> m_saveRunner;
};

// Raises RuntimeException when the text does not start with the bagger's marker line.
std::ostream& operator<<(std::ostream& out, const CFeatureBagger& bagger);
std::istream& operator>>(std::istream& in, CFeatureBagger& bagger);

}  // namespace platform::genapi
