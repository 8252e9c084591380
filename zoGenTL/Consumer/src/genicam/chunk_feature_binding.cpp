// Typed pointers to a device's standard chunk control and chunk geometry features.
#include "chunk_feature_binding.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
// The node only when its principal type is the member's: a float "ChunkWidth" binds nothing.
template <class T>
void bindNode(gapi::CPointer<T>& member, const gapi::CNodeMapRef& nodeMap, const char* name,
              gapi::EInterfaceType type) {
  gapi::INode* node = nodeMap._GetNode(name);
  member = (node && node->GetPrincipalInterfaceType() == type) ? node : nullptr;
}
}  // namespace

void ChunkFeatureBinding::Bind(const gapi::CNodeMapRef& nodeMap) {
  bindNode(chunkModeActive, nodeMap, "ChunkModeActive", gapi::intfIBoolean);
  bindNode(chunkSelector, nodeMap, "ChunkSelector", gapi::intfIEnumeration);
  bindNode(chunkEnable, nodeMap, "ChunkEnable", gapi::intfIBoolean);
  bindNode(chunkWidth, nodeMap, "ChunkWidth", gapi::intfIInteger);
  bindNode(chunkHeight, nodeMap, "ChunkHeight", gapi::intfIInteger);
  bindNode(chunkOffsetX, nodeMap, "ChunkOffsetX", gapi::intfIInteger);
  bindNode(chunkOffsetY, nodeMap, "ChunkOffsetY", gapi::intfIInteger);
  bindNode(chunkPixelFormat, nodeMap, "ChunkPixelFormat", gapi::intfIEnumeration);
  bindNode(chunkVideoChannel, nodeMap, "ChunkVideoChannel", gapi::intfIInteger);
  chunkControlAvailable = chunkModeActive.IsValid() && chunkSelector.IsValid() && chunkEnable.IsValid();
  selectorEntries.clear();
  if (!chunkControlAvailable) return;
  gapi::NodeList_t entries;
  chunkSelector->GetEntries(entries);
  for (gapi::INode* node : entries)
    if (auto* entry = dynamic_cast<gapi::IEnumEntry*>(node)) selectorEntries.insert(entry);
}

}  // namespace zo
