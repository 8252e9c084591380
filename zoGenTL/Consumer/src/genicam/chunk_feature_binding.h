// Typed pointers to a device's standard chunk control and chunk geometry features.
#pragma once

#include <set>

#include "platform/genapi/interfaces.h"
#include "platform/genapi/node_map.h"

namespace zo {

// Filled once from the remote device's node map; every pointer is null when the device lacks the
// feature or its node has another type. The pointers own nothing.
struct ChunkFeatureBinding {
  platform::genapi::CBooleanPtr chunkModeActive;
  platform::genapi::CEnumerationPtr chunkSelector;
  platform::genapi::CBooleanPtr chunkEnable;
  platform::genapi::CIntegerPtr chunkWidth;
  platform::genapi::CIntegerPtr chunkHeight;
  platform::genapi::CIntegerPtr chunkOffsetX;
  platform::genapi::CIntegerPtr chunkOffsetY;
  platform::genapi::CEnumerationPtr chunkPixelFormat;
  platform::genapi::CIntegerPtr chunkVideoChannel;
  // Chunk mode, chunk selector and chunk enable are all present.
  bool chunkControlAvailable = false;
  std::set<platform::genapi::IEnumEntry*> selectorEntries;

  // Never fails for missing features.
  void Bind(const platform::genapi::CNodeMapRef& nodeMap);
};

}  // namespace zo
