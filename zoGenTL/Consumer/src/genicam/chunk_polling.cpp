// Chunk info features of the remote device and the adapter's polling thread.
#include <algorithm>
#include <string>

#include "genicam_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr size_t kPollingStackSize = 0x40000;
constexpr int kMaxCategoryDepth = 64;  // a bad file must not recurse away
// The node's parents, and the categories that list it: our node map does not count a category's
// feature list among the references that make parents.
gapi::NodeList_t parentsOf(gapi::INode* node, const gapi::CNodeMapRef& nodeMap) {
  gapi::NodeList_t parents, all;
  node->GetParents(parents);
  nodeMap._GetNodes(all);
  for (gapi::INode* candidate : all) {
    if (candidate->GetPrincipalInterfaceType() != gapi::intfICategory) continue;
    // GetParents has already reported this category; without the test it would be listed twice.
    if (std::find(parents.begin(), parents.end(), candidate) != parents.end()) continue;
    gapi::FeatureList_t features;
    dynamic_cast<gapi::ICategory*>(candidate)->GetFeatures(features);
    for (gapi::IValue* f : features)
      if (f->GetNode() == node) {
        parents.push_back(candidate);
        break;
      }
  }
  return parents;
}
}  // namespace

const GenICamAdapter::NameSet& GenICamAdapter::ChunkIgnoreList() {
  // These control chunk mode or carry the image; they are never chunk info features.
  static const NameSet names{"ChunkModeActive", "ChunkSelector", "ChunkEnable", "ChunkImage"};
  return names;
}

// Adds the names below category to names, including those of nested categories themselves. An
// ignored name is skipped with all that lies beneath it. A null category adds nothing, and
// categories that contain each other stop at the depth limit.
void GenICamAdapter::CollectCategoryFeatureNames(gapi::ICategory* category, NameSet& names, int depth) {
  if (!category || depth > kMaxCategoryDepth) return;
  gapi::FeatureList_t features;
  category->GetFeatures(features);
  for (gapi::IValue* feature : features) {
    gapi::INode* node = feature->GetNode();
    const std::string name = node->GetName();
    if (ChunkIgnoreList().count(name)) continue;
    if (node->GetPrincipalInterfaceType() == gapi::intfICategory)
      CollectCategoryFeatureNames(dynamic_cast<gapi::ICategory*>(node), names, depth + 1);
    names.insert(name);
  }
}

void GenICamAdapterRemoteDevice::PopulateChunkFeatureIgnoreLists() {
  static const char fn[] = "zo::GenICamAdapterRemoteDevice::PopulateChunkFeatureIgnoreLists";
  // Names found once are kept for good; an empty result lets the next call search again.
  if (!m_chunkInfoFeatureNames.empty()) return;
  CollectCategoryFeatureNames(gapi::CCategoryPtr(GetNodeByName(m_chunkCategoryName)), m_chunkInfoFeatureNames);
  if (m_chunkInfoFeatureNames.empty()) {
    // Nothing was found under the expected category name, so the category is located through a
    // feature it should contain: whichever category lists ChunkWidth is taken as the chunk
    // category.
    gapi::CIntegerPtr width(GetNodeByName("ChunkWidth"));
    if (width) {
      const gapi::NodeList_t parents = parentsOf(width->GetNode(), nodeMap());
      for (size_t i = 0; i < parents.size(); ++i)
        if (logWriter())
          logWriter()->writeImportantInformation("%s: ChunkWidth parent[%d]: %s.\n", fn, static_cast<int>(i),
                                                 parents[i]->GetName().c_str());
      for (gapi::INode* parent : parents) {
        if (parent->GetPrincipalInterfaceType() != gapi::intfICategory) continue;
        if (logWriter())
          logWriter()->writeImportantInformation(
              "%s: This device uses a category name for chunk features, which is not compliant with SFNC 1.5 or "
              "higher: %s(should be %s).\n",
              fn, parent->GetName().c_str(), m_chunkCategoryName.c_str());
        // Replaced only after the message above has printed the expected name.
        // CreateChunkInfoFeatures reads this member, so for such a device this method has to run
        // first.
        m_chunkCategoryName = parent->GetName();
        CollectCategoryFeatureNames(dynamic_cast<gapi::ICategory*>(parent), m_chunkInfoFeatureNames);
        // Only the first parent that is a category is used.
        break;
      }
    }
  }
  if (m_chunkInfoFeatureNames.empty() || !logWriter()) return;
  std::string joined;
  for (const auto& name : m_chunkInfoFeatureNames) joined += (joined.empty() ? "" : ", ") + name;
  logWriter()->writeImportantInformation("%s: Detected chunk info features: %s.\n", fn, joined.c_str());
}

// Builds the list from m_chunkCategoryName, leaving out the control features and the image. Ezo
// and GenApi exceptions are logged and give -1; others reach the caller.
HOBJ GenICamAdapterRemoteDevice::CreateChunkInfoFeatures(HOBJ parent, int index) {
  static const char fn[] = "zo::GenICamAdapterRemoteDevice::CreateChunkInfoFeatures";
  try {
    return CreateListFromCategoryUnrolled(parent, m_chunkCategoryName, "ChunkData", index, ChunkIgnoreList());
  } catch (const Ezo& e) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: %s(%d)\n", fn, e.message().c_str(), e.code());
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, fn, __LINE__, logWriter());
  }
  return -1;
}

// -- polling

void GenICamAdapter::EnablePolling(bool on) {
  // Switching on twice is harmless, as a running thread is left alone. The thread works on this
  // adapter through a plain pointer, so polling must be off before the adapter is destroyed.
  if (on) {
    if (m_pollingThread.isRunning()) return;
    if (!m_pollingThread.beginEx(&GenICamAdapter::PollingThreadFunction, kPollingStackSize, this)) {
      m_pollingThread.end(INFINITE);  // clears the flag a failed start leaves set
      if (m_log) m_log->writeError("%s: Could not start the polling thread.\n", "zo::GenICamAdapter::EnablePolling");
    }
    return;
  }
  if (!m_pollingThread.isRunning()) return;
  // The stop request must come before the wake-up. The thread tests isRunning() right after
  // waking; in the other order it could find itself still running and wait out another full
  // interval before stopping.
  m_pollingThread.requestStop();
  m_wakeEvent.set();
  m_pollingThread.end(INFINITE);
}

void GenICamAdapter::SetPollingInterval(uint32_t ms) {
  // exchange returns the old value, so the thread is woken only by a real change. A change from
  // 10000 to 100 ms then takes effect at once and not after the rest of the long wait.
  if (m_pollingInterval_ms.exchange(ms) != ms) m_wakeEvent.set();
}

// Runs on the polling thread; the node callbacks that the poll fires invalidate their properties.
uint32_t GenICamAdapter::PollingThreadFunction(void* argument) {
  static const char fn[] = "zo::GenICamAdapter::PollingThreadFunction";
  auto* self = static_cast<GenICamAdapter*>(argument);
  while (self->m_pollingThread.isRunning()) {
    // Read once per round, so that the time handed to _Poll is the time just waited, even if
    // SetPollingInterval changes the member meanwhile.
    const uint32_t interval = self->m_pollingInterval_ms.load();
    // Any result but 2 returns to the loop test without polling. That is how a wake-up leads to
    // the stop check and a fresh interval; the wait then starts over, and time already waited is
    // not counted.
    if (self->m_wakeEvent.waitFor(interval) != 2) continue;
    // Caught inside the loop, so a failed poll is logged and the thread tries again after the next
    // interval.
    try {
      self->m_nodeMap._Poll(static_cast<int64_t>(interval));
    } catch (const Ezo& e) {
      if (self->m_log)
        self->m_log->writeError("%s: Failed to update poll-able properties(%s(%d)).\n", fn, e.message().c_str(),
                                e.code());
    } catch (const gapi::GenericException& e) {
      LogGenApiException(e, fn, __LINE__, self->m_log);
      if (self->m_log) self->m_log->writeError("%s: Failed to update poll-able properties.\n", fn);
    }
  }
  return 0;
}

}  // namespace zo
