// Construction and destruction of the GenICam adapter, its kinds and their name lists.
#include "genicam_adapter.h"

#include <cstring>

#include "node_lookup.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
// Categories nest far less deeply in practice; the bound keeps a bad file from recursing away.
constexpr int kMaxCategoryDepth = 64;

struct RemoteDeviceLists {
  GenICamAdapter::NameSet ignored{"GevCCP", "TLParamsLocked"};
  GenICamAdapter::NameSet invisible{"AcquisitionStart", "AcquisitionStop", "AcquisitionAbort"};
  GenICamAdapter::NameSet nonSerializable{"zoUserData"};
  GenICamAdapter::CategoryIndexMap categoryIndexes{
      {"DeviceControl", {13, -1}},          {"ImageFormatControl", {0, 0}},
      {"AcquisitionControl", {1, 1}},       {"DigitalIOControl", {14, -1}},
      {"CounterAndTimerControl", {2, 2}},   {"EventControl", {3, -1}},
      {"AnalogControl", {4, 4}},            {"LUTControl", {5, 5}},
      {"GenICamControl", {6, 6}},           {"TransportLayerControl", {7, 7}},
      {"UserSetControl", {8, 8}},           {"ChunkDataControl", {9, 9}},
      {"FileAccessControl", {10, 10}},      {"ColorTransformationControl", {11, 11}},
      {"ActionControl", {12, 12}}};
};

// Filled once and never changed afterwards: shared by every adapter of the kind.
const RemoteDeviceLists& remoteDeviceLists() {
  static const RemoteDeviceLists lists;
  return lists;
}

const GenICamAdapter::NameSet& emptyNames() {
  static const GenICamAdapter::NameSet names;
  return names;
}

const GenICamAdapter::CategoryIndexMap& emptyIndexes() {
  static const GenICamAdapter::CategoryIndexMap indexes;
  return indexes;
}

const std::map<std::string, std::string>& remoteDeviceRenames() {
  static const std::map<std::string, std::string> renames{
      {"DeviceInformation", "DeviceControl"},
      {"AcquisitionAndTriggerControls", "AcquisitionControl"},
      {"DigitalIO", "DigitalIOControl"},
      {"CountersAndTimers", "CounterAndTimerControl"},
      {"EventGeneration", "EventControl"},
      {"AnalogControls", "AnalogControl"},
      {"LUTControls", "LUTControl"},
      {"GigEVisionTransportLayer", "TransportLayerControl"},
      {"UserSets", "UserSetControl"},
      {"ChunkDataStreams", "ChunkDataControl"},
      {"FileAccess", "FileAccessControl"},
      {"GenICamAccess", "GenICamControl"}};
  return renames;
}

gapi::INodeMap* createNodeMap(const std::string& data, bool zipped) {
  if (zipped) {
    gapi::CNodeMapFactory factory(gapi::ContentType_ZippedXml, data.data(), data.size());
    return factory.CreateNodeMap("Device");
  }
  // Text ends at its first zero byte.
  const size_t length = strnlen(data.data(), data.size());
  gapi::CNodeMapFactory factory(gapi::ContentType_Xml, data.data(), length);
  return factory.CreateNodeMap("Device");
}
}  // namespace

GenICamAdapter::GenICamAdapter(const std::string& descriptionData, bool zipped, LogMsgWriter* log)
    : m_log(log) {
  static const char fn[] = "zo::GenICamAdapter::GenICamAdapter";
  m_nodeMap._Attach(createNodeMap(descriptionData, zipped));
  gapi::CCategoryPtr root = m_nodeMap._GetNode("Root");
  if (!root) {
    if (m_log) m_log->writeError("%s: Cannot locate root category in the description data.\n", fn);
    throw gapi::PropertyException("Cannot locate the root category in the description data");
  }
  CollectAllCompanionFeatures(root, 0);
  root->GetFeatures(m_rootFeatures);
  if (m_rootFeatures.empty()) {
    if (m_log) m_log->writeError("%s: The device descriptions root category has no sub-features.\n", fn);
    throw gapi::PropertyException("The device descriptions root category has no sub-features");
  }
  for (gapi::IValue* feature : m_rootFeatures) m_rootFeatureNames.insert(feature->GetNode()->GetName());
  CreateObjectModelCallbacks();
}

GenICamAdapter::~GenICamAdapter() {
  EnablePolling(false);
  ReleaseSynchronisation();
}

void GenICamAdapter::CollectAllCompanionFeatures(gapi::ICategory* category, int depth) {
  if (depth > kMaxCategoryDepth) return;
  gapi::FeatureList_t features;
  category->GetFeatures(features);
  for (gapi::IValue* feature : features) {
    gapi::INode* node = feature->GetNode();
    if (m_nodeMap._GetNode(node->GetName() + "All")) m_featuresWithAll.insert(node->GetName());
    if (node->GetPrincipalInterfaceType() == gapi::intfICategory) {
      CollectAllCompanionFeatures(dynamic_cast<gapi::ICategory*>(feature), depth + 1);
    }
  }
}

gapi::INode* GenICamAdapter::GetNodeByName(const std::string& name) const {
  if (gapi::INode* node = m_nodeMap._GetNode(name)) return node;
  for (const auto& [oldName, newName] : m_categoryRenames) {
    if (newName != name) continue;
    if (gapi::INode* node = m_nodeMap._GetNode(oldName)) return node;
  }
  return nullptr;
}

// -- remote device

GenICamAdapterRemoteDevice::GenICamAdapterRemoteDevice(const std::string& descriptionData, bool zipped,
                                                       LogMsgWriter* log, gapi::IPort* port,
                                                       const std::string& statisticsFileName)
    : GenICamAdapter(descriptionData, zipped, log), m_statistics(statisticsFileName) {
  nodeMap()._Connect(port);
  m_categoryRenames = remoteDeviceRenames();
  PopulateChunkFeatureIgnoreLists();
  m_gain = GetNodeWithAbsFallback(nodeMap(), "Gain");
  if (gapi::IsReadable(m_gain)) m_lastGain = m_gain->GetValue(false, false);
  m_exposure = GetNodeWithAbsFallback(nodeMap(), "ExposureTime");
  if (gapi::IsReadable(m_exposure)) m_lastExposure = m_exposure->GetValue(false, false);
}

GenICamAdapterRemoteDevice::~GenICamAdapterRemoteDevice() {
  EnablePolling(false);  // no poll may fire callbacks while this kind's members go
  m_gain.Release();
  m_exposure.Release();
}

const GenICamAdapter::NameSet& GenICamAdapterRemoteDevice::GetIgnoredFeatures() const {
  return remoteDeviceLists().ignored;
}
const GenICamAdapter::NameSet& GenICamAdapterRemoteDevice::GetInvisibleFeatures() const {
  return remoteDeviceLists().invisible;
}
const GenICamAdapter::NameSet& GenICamAdapterRemoteDevice::GetNonSerializableFeatures() const {
  return remoteDeviceLists().nonSerializable;
}
const GenICamAdapter::CategoryIndexMap& GenICamAdapterRemoteDevice::GetCategoryIndexMap() const {
  return remoteDeviceLists().categoryIndexes;
}

void GenICamAdapterRemoteDevice::OnFloatValueWritten(gapi::INode* node, double value) {
  if (node && m_gain && node == m_gain->GetNode()) {
    m_lastGain = value;
  } else if (node && m_exposure && node == m_exposure->GetNode()) {
    m_lastExposure = value;
  }
}

// -- producer module

const GenICamAdapter::NameSet& GenICamAdapterTLI::GetIgnoredFeatures() const { return emptyNames(); }
const GenICamAdapter::NameSet& GenICamAdapterTLI::GetInvisibleFeatures() const { return emptyNames(); }
const GenICamAdapter::NameSet& GenICamAdapterTLI::GetNonSerializableFeatures() const { return emptyNames(); }
const GenICamAdapter::CategoryIndexMap& GenICamAdapterTLI::GetCategoryIndexMap() const { return emptyIndexes(); }

}  // namespace zo
