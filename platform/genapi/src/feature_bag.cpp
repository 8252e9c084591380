// Feature bags and the bagger: walking the streamable features and their text form.
#include "platform/genapi/feature_bag.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

namespace platform::genapi {

namespace {

// Saves a device's streamable features as ordered name and value pairs, restores them, and reads
// and writes them as text. Walker goes down the category tree from Root and fills a CFeatureBag;
// LoadFromBag replays the entries in their stored order, which matters because a selector's value
// must be set before the features it selects. CFeatureBagger holds several bags: one for the live
// features and one per user or sequencer set. Bagging a set means loading it into the device, so
// Bag captures the live features first and writes them back afterwards. UnBag handles the sets
// first and the live features last.
const char kBagMarker[] = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";
// Must be the exact first line of a bagger text; the reading operator rejects anything else.
const char kBaggerMarker[] = "# {4709CB3C-7322-4460-84C3-DA11DDA09939}";
// Bounds the values taken from an integer selector, which could otherwise span a huge range.
constexpr int kMaxSelectorValues = 1024;
constexpr int kMaxSelectorDepth = 8;

// Collects entries for one StoreToBag call. It writes to the device while walking, because a
// selector has to be moved to reach the values behind it.
class Walker {
 public:
  Walker(INodeMap* map, int maxEntries, const gcstring_vector* filter, std::vector<std::pair<gcstring, gcstring>>& out)
      : m_map(map), m_max(maxEntries), m_filter(filter), m_out(out) {}

  void Category(INode* node, int depth) {
    // A category reached twice is walked once, which also ends any cycle; the depth limit bounds
    // the recursion.
    if (!node || depth > 64 || !m_seenCategories.insert(node).second) return;
    FeatureList_t features;
    if (CCategoryPtr c = node) c->GetFeatures(features);
    for (IValue* v : features) {
      INode* n = v->GetNode();
      if (n->GetPrincipalInterfaceType() == intfICategory) {
        // Selected features are skipped here, as Feature stores them under their selector; storing
        // them here too would duplicate them.
        Category(n, depth + 1);
      } else if (!SelectedByBaggedSelector(n)) {
        Feature(n, 0);
      }
    }
  }

 private:
  bool Storable(INode* n) const {
    if (!n->IsStreamable()) return false;
    const EInterfaceType t = n->GetPrincipalInterfaceType();
    if (t == intfICommand || t == intfICategory || t == intfIPort || t == intfIBase) return false;
    const EAccessMode m = n->GetAccessMode();
    // Both are required: the value must be read now and written back later.
    return IsReadable(m) && IsWritable(m);
  }
  // The filter limits what is stored, not what is walked, so a selector left out by it is still
  // stepped through for the features it selects.
  bool Wanted(INode* n) const {
    return !m_filter || std::find(m_filter->begin(), m_filter->end(), n->GetName()) != m_filter->end();
  }
  // Only a storable selector counts. If none of a feature's selectors can be stored, the feature
  // is stored on its own with its present value.
  bool SelectedByBaggedSelector(INode* n) const {
    FeatureList_t selecting;
    if (CSelectorPtr s = n) s->GetSelectingFeatures(selecting);
    for (IValue* v : selecting)
      if (Storable(v->GetNode())) return true;
    return false;
  }
  // A negative maximum means no limit; zero stores nothing.
  bool Full() const { return m_max >= 0 && static_cast<int>(m_out.size()) >= m_max; }
  void Store(INode* n) {
    if (Full() || !Wanted(n)) return;
    CValuePtr v = n;
    try {
      m_out.emplace_back(n->GetName(), v->ToString());
    } catch (const GenericException&) {
      // A feature that cannot be read now is left out of the bag.
    }
  }

  // A selector is stored once per value, each followed by the features it selects.
  void Feature(INode* n, int depth) {
    if (!Storable(n) || Full()) return;
    CSelectorPtr sel = n;
    FeatureList_t selected;
    if (sel && sel->IsSelector()) sel->GetSelectedFeatures(selected);
    // The depth limit also stops selectors that select each other; beyond it, the selector is
    // stored as a plain feature.
    if (selected.empty() || depth >= kMaxSelectorDepth) {
      Store(n);
      return;
    }
    CValuePtr value = n;
    // Remembered because the loop moves the selector in the device.
    const gcstring original = value->ToString();
    for (const gcstring& v : SelectorValues(n)) {
      try {
        value->FromString(v);
      } catch (const GenericException&) {
        // A value that the device refuses is skipped together with its features, since they would
        // be read under the wrong selection.
        continue;
      }
      Store(n);
      for (IValue* s : selected) Feature(s->GetNode(), depth + 1);
    }
    // Puts the selector back and stores it once more, so that loading also ends on the original
    // value. A selector S at A, with values A and B over a feature F, gives S=A, F, S=B, F, S=A.
    value->FromString(original);
    Store(n);
  }

  // Lists the values to step through: the available entries of an enumeration, or the range of an
  // integer. Other types give an empty list.
  std::vector<gcstring> SelectorValues(INode* n) {
    std::vector<gcstring> values;
    if (CEnumerationPtr e = n) {
      NodeList_t entries;
      e->GetEntries(entries);
      for (INode* entry : entries)
        if (IsAvailable(entry)) values.push_back(CEnumEntryPtr(entry)->GetSymbolic());
    } else if (CIntegerPtr i = n) {
      const int64_t lo = i->GetMin(), hi = i->GetMax(), inc = std::max<int64_t>(1, i->GetInc());
      for (int64_t v = lo; v <= hi && values.size() < kMaxSelectorValues; v += inc) {
        values.push_back(std::to_string(v));
        // Stops before v += inc could overflow near the top of int64_t. From 0 to 10 in steps of
        // 4, the values are 0, 4 and 8, and the loop ends at 8 because 10 - 8 is less than 4.
        if (hi - v < inc) break;
      }
    }
    return values;
  }

  INodeMap* m_map;
  int m_max;
  const gcstring_vector* m_filter;
  std::vector<std::pair<gcstring, gcstring>>& m_out;
  std::set<INode*> m_seenCategories;
};

gcstring DeviceLine(INodeMap* map) {
  CDeviceInfoPtr info = map;
  // The empty text is written out as "unknown" by the output operator.
  if (!info) return {};
  return info->GetVendorName() + " -- " + info->GetModelName();
}

}  // namespace

// Replaces the previous content and returns the number of entries, repeated selector entries
// included.
int64_t CFeatureBag::StoreToBag(INodeMap* pNodeMap, int maxEntries, const gcstring_vector* featureFilter) {
  if (!pNodeMap) throw InvalidArgumentException("StoreToBag: no node map");
  m_entries.clear();
  m_device = DeviceLine(pNodeMap);
  Walker(pNodeMap, maxEntries, featureFilter, m_entries).Category(pNodeMap->GetNode("Root"), 0);
  return static_cast<int64_t>(m_entries.size());
}

// One bad entry does not stop the rest: the failure is noted, the loop goes on, and the result is
// false if anything failed. Only GenericException is handled this way; other exceptions reach the
// caller.
bool CFeatureBag::LoadFromBag(INodeMap* pNodeMap, bool verify, gcstring_vector* pErrorList) {
  if (!pNodeMap) throw InvalidArgumentException("LoadFromBag: no node map");
  bool ok = true;
  auto fail = [&](const gcstring& text) {
    ok = false;
    if (pErrorList) pErrorList->push_back(text);
  };
  for (const auto& [name, value] : m_entries) {
    CValuePtr node = pNodeMap->GetNode(name);
    if (!node) {
      fail("Node '" + name + "' not found");
      continue;
    }
    try {
      if (!IsWritable(node->GetNode())) {
        fail("Node '" + name + "' is not writable");
        continue;
      }
      node->FromString(value, verify);
    } catch (const GenericException& e) {
      fail(e.what());
    }
  }
  return ok;
}

gcstring CFeatureBag::ToString() const {
  std::ostringstream s;
  s << *this;
  return s.str();
}

std::ostream& operator<<(std::ostream& out, const CFeatureBag& bag) {
  out << kBagMarker << "\n# GenApi persistence file (version 3.4.1)\n";
  out << "# Device = " << (bag.m_device.empty() ? "unknown" : bag.m_device) << "\n";
  for (const auto& [name, value] : bag.Entries()) out << name << '\t' << value << '\n';
  return out;
}

// Reads entries up to the end of the text or a line starting with '['. That line stays unread, so
// the bagger can take it as the next section's header.
void CFeatureBag::FromText(std::istream& in) {
  m_entries.clear();
  std::string line;
  while (in.peek() != std::char_traits<char>::eof() && in.peek() != '[') {
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comment lines cover the marker and the device line, so neither is restored into the bag.
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) throw RuntimeException("Feature bag line without a name and a tab: " + line.substr(0, 64));
    // The split is at the first tab, so a value may be empty or contain further tabs.
    m_entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
}

std::istream& operator>>(std::istream& in, CFeatureBag& bag) {
  bag.FromText(in);
  return in;
}

// --- bagger

namespace {

// Names the three device features that handle one kind of set: choose it, load it, save it.
struct SetKind {
  const char* selector;
  const char* load;
  const char* save;
};
constexpr SetKind kUserSets{"UserSetSelector", "UserSetLoad", "UserSetSave"};
constexpr SetKind kSequencerSets{"SequencerSetSelector", "SequencerSetLoad", "SequencerSetSave"};

// Storing a set may take the device a while (flash).
constexpr auto kCommandBound = std::chrono::seconds(10);

// Runs a set's load or save command and waits until the device reports it done.
void Execute(INodeMap* map, const char* name) {
  CCommandPtr cmd = map->GetNode(name);
  if (!cmd) throw LogicalErrorException(gcstring("The device has no ") + name);
  if (!IsWritable(cmd)) throw AccessException(gcstring(name) + " is not writable");
  cmd->Execute();
  // A steady clock keeps the bound correct when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + kCommandBound;
  while (!cmd->IsDone()) {
    if (std::chrono::steady_clock::now() > end) throw TimeoutException(gcstring(name) + " did not complete");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Lists the sets that can be selected now, with at most 256 for an integer selector.
std::vector<gcstring> SetValues(INodeMap* map, const SetKind& kind) {
  std::vector<gcstring> values;
  INode* sel = map->GetNode(kind.selector);
  if (CEnumerationPtr e = sel) {
    NodeList_t entries;
    e->GetEntries(entries);
    for (INode* entry : entries)
      if (IsAvailable(entry)) values.push_back(CEnumEntryPtr(entry)->GetSymbolic());
  } else if (CIntegerPtr i = sel) {
    for (int64_t v = i->GetMin(); v <= i->GetMax() && values.size() < 256; v += std::max<int64_t>(1, i->GetInc()))
      values.push_back(std::to_string(v));
  }
  return values;
}

// Loads each set of the kind into the device and bags it; the selector ends where it was. A device
// without the selector has no such sets; one whose sets cannot be loaded raises.
void BagSets(INodeMap* map, const SetKind& kind, int maxEntries, std::vector<CFeatureBag>& bags) {
  INode* node = map->GetNode(kind.selector);
  if (!node) return;
  CValuePtr selector = node;
  if (!selector || !IsWritable(node)) throw AccessException(gcstring(kind.selector) + " is not writable");
  const gcstring original = selector->ToString();
  for (const gcstring& v : SetValues(map, kind)) {
    selector->FromString(v);
    Execute(map, kind.load);
    // The load rewrote the features in the device, whatever the description declares.
    map->InvalidateNodes();
    // The name, such as "UserSetSelector=UserSet1", carries what UnBag needs to find the set
    // again; it splits at the '='.
    CFeatureBag bag(gcstring(kind.selector) + "=" + v);
    bag.StoreToBag(map, maxEntries);
    bags.push_back(std::move(bag));
  }
  selector->FromString(original);
}

void SelectSet(INodeMap* map, const SetKind& kind, const gcstring& value) {
  CValuePtr selector = map->GetNode(kind.selector);
  if (!selector) throw LogicalErrorException(gcstring("The device has no ") + kind.selector);
  selector->FromString(value);
}

// A set whose save command is locked (a factory set) keeps what the device holds.
bool SetIsStorable(INodeMap* map, const SetKind& kind) {
  CCommandPtr save = map->GetNode(kind.save);
  return save && IsWritable(save);
}

}  // namespace

// Rebuilds the list of bags and returns its size. The bag "All" comes first if requested, followed
// by the sets.
size_t CFeatureBagger::Bag(INodeMap* pNodeMap, bool bagAllStreamable, bool bagUserSets, bool bagSequencerSets, int maxEntries) {
  if (!pNodeMap) throw InvalidArgumentException("Bag: no node map");
  m_bags.clear();
  CFeatureBag current("All");
  // Taken even when bagAllStreamable is false, because it is what restores the device after the
  // sets were loaded.
  current.StoreToBag(pNodeMap, maxEntries);
  // Each set is loaded into the device to read it; the current features are written back after, also when a
  // set could not be read.
  std::vector<CFeatureBag> sets;
  try {
    for (const SetKind* kind :
         {bagUserSets ? &kUserSets : nullptr, bagSequencerSets ? &kSequencerSets : nullptr})
      if (kind) BagSets(pNodeMap, *kind, maxEntries, sets);
  } catch (...) {
    // The port's own exceptions come through here as well; the set's failure is what the caller hears of.
    try {
      current.LoadFromBag(pNodeMap, false);
    } catch (...) {
      // The device refuses more than the set; the first failure is the one to report.
    }
    throw;
  }
  // Without sets nothing was loaded over the live features, so nothing needs writing back.
  if (!sets.empty()) current.LoadFromBag(pNodeMap, false);
  if (bagAllStreamable) m_bags.push_back(std::move(current));
  for (CFeatureBag& bag : sets) m_bags.push_back(std::move(bag));
  return m_bags.size();
}

// Writes each set's entries into the live features and saves them as that set, then applies the
// bag without '='. Failures are collected, and the remaining bags are still processed.
bool CFeatureBagger::UnBag(INodeMap* pNodeMap, bool verify, gcstring_vector* pErrorList) {
  if (!pNodeMap) throw InvalidArgumentException("UnBag: no node map");
  m_setsNotStored.clear();
  bool ok = true;
  const CFeatureBag* all = nullptr;
  for (const CFeatureBag& bag : m_bags) {
    const gcstring& name = bag.GetBagName();
    const size_t eq = name.find('=');
    if (eq == gcstring::npos) {
      // Deferred until after the loop, since filling the sets overwrites the live features.
      all = &bag;
      continue;
    }
    // For "UserSetSelector=UserSet1", eq is 15: the first 15 characters pick the kind, and the
    // text from 16 on is the set. Any other selector name is treated as the sequencer kind.
    const SetKind& kind = name.compare(0, eq, kUserSets.selector) == 0 ? kUserSets : kSequencerSets;
    const gcstring value = name.substr(eq + 1);
    try {
      SelectSet(pNodeMap, kind, value);
      if (!SetIsStorable(pNodeMap, kind)) continue;
      // The load stands before && so that it runs even when an earlier bag has already failed.
      ok = const_cast<CFeatureBag&>(bag).LoadFromBag(pNodeMap, verify, pErrorList) && ok;
      const std::function<void()> save = [&] {
        // Selected again because the entries just loaded may include the set selector itself and
        // have moved it.
        SelectSet(pNodeMap, kind, value);
        Execute(pNodeMap, kind.save);
      };
      // A runner, if one is set, receives the save as a callable; otherwise the save runs
      // directly.
      m_saveRunner ? m_saveRunner(save) : save();
    } catch (const GenericException& e) {
      ok = false;
      m_setsNotStored.push_back(name);
      if (pErrorList) pErrorList->push_back(e.what());
    }
  }
  if (all) ok = const_cast<CFeatureBag*>(all)->LoadFromBag(pNodeMap, verify, pErrorList) && ok;
  return ok;
}

std::ostream& operator<<(std::ostream& out, const CFeatureBagger& bagger) {
  out << kBaggerMarker << "\n";
  if (!bagger.m_info.empty())
    out << "# GenApi CFeatureBagger persistence file (version " << 3 << "." << 4 << "." << 1 << ")\n# " << bagger.m_info << "\n";
  // The bracketed name starts a section, and the bag's own text follows it.
  for (const CFeatureBag& bag : bagger.m_bags) out << "[" << bag.GetBagName() << "]\n" << bag;
  return out;
}

std::istream& operator>>(std::istream& in, CFeatureBagger& bagger) {
  bagger.m_bags.clear();
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != kBaggerMarker) throw RuntimeException("Text is not a feature bagger file");
  while (in.peek() == '#') std::getline(in, line);
  // Each round takes one header, then FromText consumes the entries up to the next one.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() != '[' || line.back() != ']') throw RuntimeException("Feature bagger section without [name]: " + line.substr(0, 64));
    // Bounds the memory that a long input can claim.
    if (bagger.m_bags.size() >= 4096) throw RuntimeException("Feature bagger file with more than 4096 bags");
    // Strips the brackets: "[All]" has 5 characters, and the 3 from index 1 give "All".
    CFeatureBag bag(line.substr(1, line.size() - 2));
    bag.FromText(in);
    bagger.m_bags.push_back(std::move(bag));
  }
  return in;
}

}  // namespace platform::genapi
