// The GenICam adapter: a node map built from description data, owned for a remote device or a
// producer module, with its name lists, category renames and write statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "feature_write_statistics.h"
#include "platform/genapi/interfaces.h"
#include "objmodel/objmodel.h"
#include "platform/genapi/node_map.h"
#include "support/access_layer.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class LogMsgWriter;

class GenICamAdapter {
 public:
  using NameSet = std::set<std::string>;
  using CategoryIndexMap = std::map<std::string, std::pair<int16_t, int16_t>>;

  virtual ~GenICamAdapter();
  GenICamAdapter(const GenICamAdapter&) = delete;
  GenICamAdapter& operator=(const GenICamAdapter&) = delete;

  virtual const NameSet& GetIgnoredFeatures() const = 0;
  virtual const NameSet& GetInvisibleFeatures() const = 0;
  virtual const NameSet& GetNonSerializableFeatures() const = 0;
  virtual const CategoryIndexMap& GetCategoryIndexMap() const = 0;
  virtual void ResetWriteCount(const std::string& /*componentName*/) {}
  virtual void CountWrite(const std::string& /*componentName*/) {}
  virtual void OnFloatValueWritten(platform::genapi::INode* /*node*/, double /*value*/) {}

  // The node of that name, else the node of an old category name renamed to it.
  platform::genapi::INode* GetNodeByName(const std::string& name) const;

  // -- node-to-property mapping (node_mapping.cpp)
  static constexpr HOBJ kNoMethod = -1;
  static constexpr int kNextFreeSlot = 0xFFFF;
  // One list per top-level category of "Root" below parent; gives parent.
  HOBJ CreateFeatures(HOBJ parent, HOBJ propertyChangedMethod, bool unrolled, const NameSet& skip);
  HOBJ CreateListFromCategory(HOBJ parent, const std::string& categoryName, HOBJ propertyChangedMethod,
                              const std::string& listName, int index, const NameSet& skip);
  platform::genapi::ICategory* CreateListFromCategoryPrecondition(const std::string& categoryName,
                                                                  platform::genapi::FeatureList_t& features);
  HOBJ CreateCategoryList(HOBJ parent, const std::string& categoryName, const std::string& listName, int index,
                          platform::genapi::INode* categoryNode);
  HOBJ CreateCategoryElements(HOBJ parent, const std::string& categoryName, HOBJ propertyChangedMethod,
                              const std::string& listName, int index, const NameSet& skip);
  HOBJ CreateCategoryElementsByIndex(HOBJ parent, int categoryIndex, HOBJ propertyChangedMethod,
                                     const std::string& listName, int index, const NameSet& skip);
  // True when the node was handled (also when it was skipped); out gets the handle or -1.
  bool CreateElement(HOBJ list, platform::genapi::INode* node, HOBJ propertyChangedMethod, int index,
                     const std::string& name, bool link, HOBJ* out, bool callbacks);
  int GetComponentFlags(platform::genapi::INode* node) const;
  HOBJ RegisterStubMethod(HOBJ list, const std::string& methodName, TMethodFunction function);
  // Records which component selects which in a finished list.
  void ProcessSelectorData(HOBJ list);
  // -- unrolled trees (unrolled_features.cpp): one sub-list per selector value; no callbacks.
  HOBJ CreateListFromCategoryUnrolled(HOBJ parent, const std::string& categoryName, const std::string& listName,
                                      int index, const NameSet& skip);
  void CreateFeaturesUnrolled(HOBJ list, const platform::genapi::FeatureList_t& features,
                              const platform::genapi::FeatureList_t& all, const NameSet& skip);
  // Refreshes first and its following siblings from their nodes, walking every selector value.
  // Changes selector values; the caller serialises it against other users of the selectors.
  void UpdateUnrolledFeatureTree(HOBJ first);
  // -- chunk features and polling (chunk_polling.cpp)
  // Names below category (sub-category names included), without the chunk ignore list.
  void CollectCategoryFeatureNames(platform::genapi::ICategory* category, NameSet& names, int depth = 0);
  static const NameSet& ChunkIgnoreList();
  // Starts or stops the polling thread; returns once the thread runs or has ended.
  void EnablePolling(bool on);
  void SetPollingInterval(uint32_t ms);
  uint32_t pollingInterval() const { return m_pollingInterval_ms.load(); }
  bool isPolling() const { return m_pollingThread.isRunning(); }
  // Executes the command node of a command method (the method's name without "@i").
  int ExecuteCommand(HOBJ method);
  // Executes command and polls it for completion up to count + 1 times; false when it never ends.
  static bool ExecuteCommandAndWait(platform::genapi::ICommand* command, uint32_t count, uint32_t sleep_ms);
  void setCommandPolling(uint32_t count, uint32_t sleep_ms) {
    m_commandPollCount = count;
    m_commandPollSleep_ms = sleep_ms;
  }
  // -- synchronisation (node_sync.cpp)
  // Object-model entry points: the adapter is the first default parameter (a pointer).
  static int64_t PropertyChangedStub(HOBJ h, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int);
  int OnPropertyChanged(HOBJ handle);
  int OnPropertyRead(HOBJ handle);
  int OnRefreshComponentCache(HOBJ handle);
  void RefreshComponent(HOBJ handle, platform::genapi::INode* node, bool readValue);
  void ReadValueFromNode(HOBJ handle, platform::genapi::INode* node, bool ignoreCache);
  // Node callback: invalidates the linked property. Called on the thread that changed the node,
  // outside the node map's lock; never throws.
  void UpdateProperty(platform::genapi::INode* node);
  // PropertyException when the node already has a component.
  void RegisterNodeCallback(platform::genapi::INode* node, HOBJ handle);
  // Flags, dictionary and limits of a property from its node (refresh and unrolled updates).
  void UpdateLimits(HOBJ handle, platform::genapi::INode* node);
  void UpdateTranslationTable(HOBJ handle, platform::genapi::INode* node);
  void InvalidateNodes();
  // Gives the previous suppressed state.
  bool EnableNodeUpdates(bool enable);
  // A command of that feature name runs function with a copy of defaults instead of the node.
  void RegisterWriteHandler(const std::string& featureName, TMethodFunction function, const UParam* defaults,
                            unsigned int defaultCount);

  platform::genapi::CNodeMapRef& nodeMap() { return m_nodeMap; }
  const platform::genapi::value_vector& rootFeatures() const { return m_rootFeatures; }
  const NameSet& rootFeatureNames() const { return m_rootFeatureNames; }
  const NameSet& featuresWithAllCompanion() const { return m_featuresWithAll; }
  const std::map<std::string, std::string>& categoryRenames() const { return m_categoryRenames; }
  const std::string& chunkCategoryName() const { return m_chunkCategoryName; }
  bool includeNotImplemented() const { return m_includeNotImplemented; }
  void setIncludeNotImplemented(bool on) { m_includeNotImplemented = on; }
  bool reportErrors() const { return m_reportErrors; }
  void setReportErrors(bool on) { m_reportErrors = on; }
  int32_t createdComponentCount() const { return m_createdComponentCount; }
  LogMsgWriter* logWriter() const { return m_log; }

 protected:
  // Raises the node map's exceptions for unreadable data; PropertyException without a usable
  // "Root" category.
  GenICamAdapter(const std::string& descriptionData, bool zipped, LogMsgWriter* log);

  std::map<std::string, std::string> m_categoryRenames;  // old name -> new name
  int32_t m_createdComponentCount = 0;
  int32_t m_creationDepth = 0;  // > 0 while features are created
  NameSet m_createdOnceNames;

 private:
  struct WriteHandler {
    TMethodFunction function = nullptr;
    std::vector<UParam> defaults;
  };
  void AttachCallbacks(ComponentRef component, platform::genapi::INode* node, HOBJ propertyChangedMethod);

  class UpdateScope;
  class WriteScope;
  void CreateObjectModelCallbacks();
  void ReleaseSynchronisation();
  void CallWriteHandler(const std::string& featureName);
  bool inUpdateScope(HOBJ handle);

  CCriticalSection m_lock;  // guards m_nodes, m_writtenNodes and m_updateScopes
  std::map<platform::genapi::INode*, std::pair<platform::genapi::CallbackHandleType, HOBJ>> m_nodes;
  std::map<platform::genapi::INode*, std::pair<platform::genapi::CallbackHandleType, HOBJ>> m_writtenNodes;
  std::map<HOBJ, int32_t> m_updateScopes;
  std::atomic<bool> m_nodeUpdatesSuppressed{false};  // read by the polling thread's node callbacks
  HCALLBACK m_readCallback = -1;
  HCALLBACK m_refreshCallback = -1;
  std::map<std::string, WriteHandler> m_writeHandlers;
  uint32_t m_commandPollSleep_ms = 100;
  uint32_t m_commandPollCount = 5;

 private:
  void CollectAllCompanionFeatures(platform::genapi::ICategory* category, int depth);

  platform::genapi::CNodeMapRef m_nodeMap{"Device"};
  platform::genapi::value_vector m_rootFeatures;
  NameSet m_rootFeatureNames;
  LogMsgWriter* m_log;  // not owned
  NameSet m_featuresWithAll;
  static uint32_t PollingThreadFunction(void* adapter);

  CThread m_pollingThread;
  CEvent m_wakeEvent{false, false, nullptr};  // auto-reset: an interval change or a stop
  std::atomic<uint32_t> m_pollingInterval_ms{200};

 protected:
  std::string m_chunkCategoryName = "ChunkDataControl";

 private:
  bool m_includeNotImplemented = false;
  bool m_reportErrors = true;
};

// Documentation, display name, visibility and representation of a component from its node.
void SetComponentDocFromNode(ComponentRef component, platform::genapi::INode* node);

// The category names by index (0 "ImageFormatControl" ... 14 "DigitalIOControl").
const std::vector<std::string>& CategoryNameTable();
// Limits of a node; the extreme (and 1 for the increment) when the node is missing, not readable
// or raises.
int64_t GetIntMin(platform::genapi::IInteger* node);
int64_t GetIntMax(platform::genapi::IInteger* node);
int64_t GetIntIncrement(platform::genapi::IInteger* node);
double GetFloatMin(platform::genapi::IFloat* node);
double GetFloatMax(platform::genapi::IFloat* node);
// "%s(%d): %s\n" at the error level with "GenApi exception: %s.%s" of the exception and extra.
void LogGenApiException(const platform::genapi::GenericException& e, const char* functionName, int line,
                        LogMsgWriter* log, const std::string& extra = std::string());
// Deregisters the node callback of cookie when it is set, and clears it.
void DeregisterNodeCallback(platform::genapi::INode* node, platform::genapi::CallbackHandleType& cookie);
// The features whose names are not in names.
platform::genapi::FeatureList_t FilterFeaturesByName(const platform::genapi::FeatureList_t& features,
                                                     const std::set<std::string>& names);

class GenICamAdapterRemoteDevice : public GenICamAdapter {
 public:
  // Connects the node map to port (kept alive by the caller).
  GenICamAdapterRemoteDevice(const std::string& descriptionData, bool zipped, LogMsgWriter* log,
                             platform::genapi::IPort* port, const std::string& statisticsFileName);
  ~GenICamAdapterRemoteDevice() override;

  const NameSet& GetIgnoredFeatures() const override;
  const NameSet& GetInvisibleFeatures() const override;
  const NameSet& GetNonSerializableFeatures() const override;
  const CategoryIndexMap& GetCategoryIndexMap() const override;
  void ResetWriteCount(const std::string& componentName) override { m_statistics.reset(componentName); }
  void CountWrite(const std::string& componentName) override { m_statistics.count(componentName); }
  void OnFloatValueWritten(platform::genapi::INode* node, double value) override;

  const FeatureWriteStatistics& writeStatistics() const { return m_statistics; }
  void PopulateChunkFeatureIgnoreLists();
  const NameSet& chunkInfoFeatureNames() const { return m_chunkInfoFeatureNames; }
  // The unrolled "ChunkData" list of the chunk category at index below parent, or -1.
  HOBJ CreateChunkInfoFeatures(HOBJ parent, int index);
  double lastGain() const { return m_lastGain; }
  double lastExposure() const { return m_lastExposure; }

 private:
  FeatureWriteStatistics m_statistics;
  NameSet m_chunkInfoFeatureNames;
  platform::genapi::CFloatPtr m_gain;
  double m_lastGain = 0.0;
  platform::genapi::CFloatPtr m_exposure;
  double m_lastExposure = 0.0;
};

class GenICamAdapterTLI : public GenICamAdapter {
 public:
  // The caller connects the node map to the module port under the producer's port name.
  GenICamAdapterTLI(const std::string& descriptionData, bool zipped, LogMsgWriter* log)
      : GenICamAdapter(descriptionData, zipped, log) {}

  const NameSet& GetIgnoredFeatures() const override;
  const NameSet& GetInvisibleFeatures() const override;
  const NameSet& GetNonSerializableFeatures() const override;
  const CategoryIndexMap& GetCategoryIndexMap() const override;
};

}  // namespace zo
