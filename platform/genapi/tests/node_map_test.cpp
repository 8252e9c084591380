// Node map behaviour on hand-made descriptions.
#include "platform/genapi/node_map.h"

#include <gtest/gtest.h>

using namespace platform::genapi;

TEST(NodeMap, LoadsMinimal) {
  CNodeMapRef map;
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
    <Category Name="Root"><pFeature>Width</pFeature></Category>
    <Integer Name="Width"><Value>64</Value><Min>1</Min><Max>100</Max></Integer>
  </RegisterDescription>)");
  CIntegerPtr w = map._GetNode("Width");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetValue(), 64);
}
