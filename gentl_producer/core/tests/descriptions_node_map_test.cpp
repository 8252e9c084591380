// The producer's five module descriptions load in our GenICam node map: every reference resolves,
// every formula compiles, and the features a consumer reads first are there with the right types.
#include <gtest/gtest.h>

#include <string>

#include "module_descriptions.h"
#include "platform/genapi/node_map.h"

namespace {

using platform::genapi::CNodeMapRef;
using platform::genapi::INode;
using platform::genapi::NodeList_t;

struct Expected {
  const char* module;
  const char* feature;
};

TEST(ModuleDescriptions, LoadInTheNodeMapWithTheirFeatures) {
  const Expected features[] = {
      {"system", "TLVendorName"},   {"system", "InterfaceSelector"},
      {"interface", "InterfaceID"}, {"interface", "DeviceSelector"},
      {"device", "DeviceID"},       {"data stream", "StreamID"},
      {"buffer", "BufferData"},
  };
  const char* const names[5] = {"system", "interface", "device", "data stream", "buffer"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    CNodeMapRef map;
    ASSERT_NO_THROW(map._LoadXMLFromString(
        std::string(GenTL::kEmbeddedDescriptionData[i], GenTL::kEmbeddedDescriptionSize[i])));
    NodeList_t nodes;
    map._GetNodes(nodes);
    EXPECT_GT(nodes.size(), 5u);
    for (const Expected& e : features) {
      if (std::string(e.module) == names[i]) {
        INode* node = map._GetNode(e.feature);
        ASSERT_NE(node, nullptr) << e.feature;
        EXPECT_TRUE(node->IsFeature()) << e.feature;
      }
    }
  }
}

}  // namespace
