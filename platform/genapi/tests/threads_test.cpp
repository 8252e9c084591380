// One node map used from several threads at once: a poller, a writer and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "memory_port.h"
#include "platform/genapi/node_map.h"

using namespace platform::genapi;

// Runs a poller, a writer and two readers on one map, where polling and writing keep invalidating
// the register behind a formula that doubles it. A reader may see an old or a new value, but any
// consistent one is even, so an odd result exposes a broken read.
TEST(NodeMapThreads, PollWriteAndReadConcurrently) {
  CNodeMapRef map;
  map._LoadXMLFromString(R"(<RegisterDescription><Category Name="Root"/><Port Name="Device"/>
    <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
      <PollingTime>1</PollingTime></IntReg>
    <IntSwissKnife Name="Twice"><pVariable Name="X">R</pVariable><Formula>X*2</Formula></IntSwissKnife>
  </RegisterDescription>)");
  MemoryPort port(16);
  ASSERT_TRUE(map._Connect(&port));
  std::atomic<int> callbacks{0};
  map._GetNode("Twice")->RegisterCallback([&callbacks](INode*) { ++callbacks; }, cbPostOutsideLock);
  CIntegerPtr r = map._GetNode("R");
  CIntegerPtr twice = map._GetNode("Twice");
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { for (int i = 0; i < 2000; ++i) map._Poll(1); });
  threads.emplace_back([&] { for (int i = 0; i < 2000; ++i) r->SetValue(i % 100); });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (twice->GetValue() % 2 != 0) bad = true;
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad);
  // All threads have been joined, so the last write decides: 1999 % 100 = 99.
  EXPECT_EQ(twice->GetValue(), 2 * 99);
  // Each of the 2000 writes must notify the dependent formula; polling can only add calls.
  EXPECT_GE(callbacks.load(), 2000);
}
