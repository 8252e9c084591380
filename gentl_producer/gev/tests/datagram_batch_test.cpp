// DatagramBatch on a real socket of the lab: runs of segments that the system hands over as one
// message are split into their datagrams, into their places where the run fits them and back into
// the batch's own buffer where it does not, a run cut by the buffer keeps the datagrams before the
// cut, and runs of two senders never mix; a socket that overflows tells its drops, and reads of
// heads only leave the rest of each datagram unread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "datagram_batch.h"
#include "gev_test_support.h"

namespace {

using zo::GigEVision::DatagramBatch;
constexpr size_t kHeader = 8;

// A UDP socket bound to address:0 in the namespace of netns (-1: this one); its port in *port.
int BoundSocket(int netns, const char* address, uint16_t* port) {
  int fd = -1;
  std::thread([&] {
    if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) return;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }).join();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address);
  socklen_t length = sizeof(a);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

// Datagram `index` of sender `tag`: its header names both, every later byte is predictable.
std::vector<uint8_t> Datagram(uint8_t tag, uint8_t index, size_t size) {
  std::vector<uint8_t> d;
  d.reserve(size);
  for (size_t k = 0; k < size; ++k)
    d.push_back(k == 0 ? tag : k == 1 ? index : static_cast<uint8_t>(tag * 7 + index * 13 + k));
  return d;
}

// Sends datagrams from fd to the host's port with one send as a run (UDP_SEGMENT).
void SendRun(int fd, uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams) {
  ASSERT_TRUE(sim::gev::SendDatagramRun(fd, datagrams, ntohl(inet_addr(sim::gev::NetLab::kHostAddress)), port));
}

struct Lab {
  int host = -1, device = -1, other = -1;
  uint16_t hostPort = 0, devicePort = 0, otherPort = 0;
  Lab() {
    host = BoundSocket(-1, sim::gev::NetLab::kHostAddress, &hostPort);
    device = BoundSocket(sim::gev::Lab().deviceNamespace, sim::gev::NetLab::kDeviceAddress, &devicePort);
    other = BoundSocket(sim::gev::Lab().deviceNamespace, sim::gev::NetLab::kDeviceAddress, &otherPort);
  }
  ~Lab() {
    for (int fd : {host, device, other})
      if (fd >= 0) ::close(fd);
  }
};

TEST(DatagramBatch, CoalescedRunsSplitIntoTheirDatagramsAndPlaces) {
  ZO_REQUIRE_LAB();
  Lab lab;
  ASSERT_GE(lab.host, 0);
  ASSERT_GE(lab.device, 0);
  DatagramBatch batch(64, 65507);
  batch.SetHeaderBytes(kHeader);
  ASSERT_TRUE(batch.EnableCoalescing(lab.host)) << "the system offers no UDP GRO";

  struct Case {
    const char* what;
    std::vector<size_t> sizes;  // the run's datagrams
    size_t places;              // places given, each for a datagram of 100 bytes
    size_t placed;              // datagrams expected in their places
  };
  const Case cases[] = {
      {"a run without places", {100, 100, 100}, 0, 0},
      {"a run in its places, the last one short", {100, 100, 100, 100, 37}, 5, 5},
      {"a run longer than its places", {100, 100, 100, 100, 100, 100}, 4, 4},
      {"a run of another segment size", {80, 80, 80, 80}, 4, 0},
      {"a run of larger segments", {120, 120, 120}, 3, 0},
      {"a single datagram", {100}, 1, 1},
  };
  uint8_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> sent;
    for (size_t size : c.sizes) sent.push_back(Datagram(1, index++, size));
    std::vector<std::vector<uint8_t>> places(c.places, std::vector<uint8_t>(100 - kHeader, 0xEE));
    batch.ClearPlacements();
    for (size_t j = 0; j < c.places; ++j) batch.Place(j, places[j].data(), places[j].size());
    SendRun(lab.device, lab.hostPort, sent);
    pollfd p{lab.host, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(batch.Read(lab.host), static_cast<int>(sent.size())) << "one read takes the whole run";
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "datagram " << i);
      ASSERT_EQ(batch.Size(i), sent[i].size());
      EXPECT_FALSE(batch.Truncated(i));
      EXPECT_EQ(batch.SenderPort(i), lab.devicePort);
      EXPECT_EQ(std::memcmp(batch.Data(i), sent[i].data(), kHeader), 0);
      if (i < c.placed) {
        ASSERT_EQ(batch.PlacedBytes(i), sent[i].size() - kHeader);
        EXPECT_EQ(batch.PlaceIndex(i), i);
        EXPECT_EQ(std::memcmp(batch.Place(i), sent[i].data() + kHeader, sent[i].size() - kHeader), 0);
      } else {
        EXPECT_EQ(batch.PlacedBytes(i), 0u);
      }
      batch.Gather(i);
      EXPECT_EQ(std::memcmp(batch.Data(i), sent[i].data(), sent[i].size()), 0) << "whole once gathered";
    }
  }
}

// Between the runs of a block come single datagrams (its leader and trailer): the run after one
// still lands in its places with one read, and a read takes no more messages than asked for.
TEST(DatagramBatch, ARunAfterASingleDatagramLandsInItsPlacesAndReadsTakeAtMostTheMessagesAsked) {
  ZO_REQUIRE_LAB();
  Lab lab;
  ASSERT_GE(lab.device, 0);
  DatagramBatch batch(64, 65507);
  batch.SetHeaderBytes(kHeader);
  ASSERT_TRUE(batch.EnableCoalescing(lab.host)) << "the system offers no UDP GRO";
  std::vector<std::vector<uint8_t>> places(4, std::vector<uint8_t>(100 - kHeader, 0xEE));
  auto place = [&] {
    batch.ClearPlacements();
    for (size_t j = 0; j < places.size(); ++j) batch.Place(j, places[j].data(), places[j].size());
  };
  auto wait = [&] {
    pollfd p{lab.host, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
  };
  std::vector<std::vector<uint8_t>> first, second;
  for (uint8_t i = 0; i < 4; ++i) first.push_back(Datagram(1, i, 100));
  for (uint8_t i = 4; i < 8; ++i) second.push_back(Datagram(1, i, 100));
  place();
  SendRun(lab.device, lab.hostPort, first);
  wait();
  ASSERT_EQ(batch.Read(lab.host), 4);
  const std::vector<uint8_t> single = Datagram(1, 50, 44);
  SendRun(lab.device, lab.hostPort, {single});
  SendRun(lab.device, lab.hostPort, second);
  wait();
  usleep(20000);  // the run settles behind the single datagram
  place();
  ASSERT_EQ(batch.Read(lab.host), 1) << "a run's read takes one message";
  batch.Gather(0);
  EXPECT_EQ(std::memcmp(batch.Data(0), single.data(), single.size()), 0);
  place();
  ASSERT_EQ(batch.Read(lab.host), 4);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "datagram " << i);
    ASSERT_EQ(batch.PlacedBytes(i), 100 - kHeader) << "in its place, not copied behind the first";
    EXPECT_EQ(std::memcmp(batch.Place(i), second[i].data() + kHeader, 100 - kHeader), 0);
  }

  batch.ClearPlacements();
  for (uint8_t i = 0; i < 3; ++i)
    SendRun(lab.device, lab.hostPort, {Datagram(2, i, static_cast<size_t>(60 + i))});
  wait();
  usleep(20000);
  ASSERT_EQ(batch.Read(lab.host, 1), 1);
  EXPECT_EQ(batch.Data(0)[1], 0);
  ASSERT_EQ(batch.Read(lab.host), 2);
  EXPECT_EQ(batch.Data(1)[1], 2);
}

// A coalesced message longer than the batch's buffer is cut: the datagrams before the cut stay
// whole, the one it cuts is truncated, and those behind it are not reported at all. A cut on a
// datagram's end leaves that datagram whole.
TEST(DatagramBatch, ACoalescedRunCutByItsBufferKeepsTheDatagramsBeforeTheCut) {
  ZO_REQUIRE_LAB();
  struct Case {
    const char* what;
    size_t buffer;  // the batch's buffer per message
    size_t sent;    // datagrams of 100 bytes in the run
    size_t places;  // places given, each for a datagram of 100 bytes
    size_t whole;   // datagrams read whole
    bool cutOne;    // and one more, truncated
  };
  const Case cases[] = {
      {"a cut inside a datagram", 350, 5, 0, 3, true},
      {"a cut on a datagram's end", 300, 5, 0, 3, false},
      {"a cut inside the first datagram", 60, 3, 0, 0, true},
      {"a cut inside a datagram, with places", 350, 5, 4, 3, true},
      {"a run that fits", 300, 3, 3, 3, false},
  };
  uint8_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    ASSERT_GE(lab.device, 0);
    DatagramBatch batch(4, c.buffer);
    batch.SetHeaderBytes(kHeader);
    ASSERT_TRUE(batch.EnableCoalescing(lab.host)) << "the system offers no UDP GRO";
    std::vector<std::vector<uint8_t>> places(c.places, std::vector<uint8_t>(100 - kHeader, 0xEE));
    for (size_t j = 0; j < c.places; ++j) batch.Place(j, places[j].data(), places[j].size());
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < c.sent; ++i) sent.push_back(Datagram(3, index++, 100));
    SendRun(lab.device, lab.hostPort, sent);
    pollfd p{lab.host, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(batch.Read(lab.host), static_cast<int>(c.whole + (c.cutOne ? 1 : 0)));
    for (size_t i = 0; i < c.whole; ++i) {
      SCOPED_TRACE(testing::Message() << "datagram " << i);
      EXPECT_FALSE(batch.Truncated(i));
      ASSERT_EQ(batch.Size(i), 100u);
      batch.Gather(i);
      EXPECT_EQ(std::memcmp(batch.Data(i), sent[i].data(), 100), 0);
    }
    if (c.cutOne) {
      EXPECT_TRUE(batch.Truncated(c.whole));
      EXPECT_LT(batch.Size(c.whole), 100u);
    }
  }
}

TEST(DatagramBatch, RunsOfTwoSendersStayApartAndReadsWithoutCoalescingTakeSingleDatagrams) {
  ZO_REQUIRE_LAB();
  for (bool coalescing : {true, false}) {
    SCOPED_TRACE(coalescing ? "coalescing" : "without coalescing");
    Lab lab;
    ASSERT_GE(lab.other, 0);
    DatagramBatch batch(64, 65507);
    batch.SetHeaderBytes(kHeader);
    if (coalescing) {
      ASSERT_TRUE(batch.EnableCoalescing(lab.host));
    }
    std::vector<std::vector<uint8_t>> a, b;
    for (uint8_t i = 0; i < 8; ++i) a.push_back(Datagram(1, i, 200));
    for (uint8_t i = 0; i < 8; ++i) b.push_back(Datagram(2, i, 200));
    SendRun(lab.device, lab.hostPort, {a.begin(), a.begin() + 4});
    SendRun(lab.other, lab.hostPort, {b.begin(), b.begin() + 4});
    SendRun(lab.device, lab.hostPort, {a.begin() + 4, a.end()});
    SendRun(lab.other, lab.hostPort, {b.begin() + 4, b.end()});
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint16_t> ports;
    for (int rounds = 0; got.size() < 16 && rounds < 200; ++rounds) {
      pollfd p{lab.host, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int n = batch.Read(lab.host);
      for (int i = 0; i < n; ++i) {
        got.emplace_back(batch.Data(i), batch.Data(i) + batch.Size(i));
        ports.push_back(batch.SenderPort(i));
      }
    }
    ASSERT_EQ(got.size(), 16u);
    size_t nextA = 0, nextB = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const bool fromA = ports[i] == lab.devicePort;
      ASSERT_TRUE(fromA || ports[i] == lab.otherPort);
      const auto& want = fromA ? a[nextA++] : b[nextB++];
      EXPECT_EQ(got[i], want) << "datagram " << i << " belongs to its sender, in its order";
    }
  }
}

TEST(DatagramBatch, AFullSocketTellsItsDropsAndShortReadsTakeOnlyTheHeads) {
  ZO_REQUIRE_LAB();
  Lab lab;
  ASSERT_GE(lab.device, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(lab.host, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  DatagramBatch batch(64, 65507);
  ASSERT_TRUE(batch.EnableDropCount(lab.host));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr(sim::gev::NetLab::kHostAddress);
  to.sin_port = htons(lab.hostPort);
  auto send = [&](uint8_t index) {
    const std::vector<uint8_t> d = Datagram(1, index, 1000);
    ASSERT_EQ(::sendto(lab.device, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 1000);
  };
  constexpr int kSent = 64;
  for (int i = 0; i < kSent; ++i) send(static_cast<uint8_t>(i));
  pollfd p{lab.host, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  usleep(50000);  // the rest settles
  uint32_t queued = 0, limit = 0;
  ASSERT_TRUE(DatagramBatch::QueuedBytes(lab.host, &queued, &limit));
  EXPECT_GT(queued, 0u);
  EXPECT_GT(limit, 0u);

  batch.SetShortReads(16);
  int read = 0, index = 0;
  for (int n; (n = batch.Read(lab.host)) > 0;) {
    for (int i = 0; i < n; ++i, ++read) {
      ASSERT_TRUE(batch.Truncated(i));
      ASSERT_EQ(batch.Size(i), 16u);
      ASSERT_GE(batch.Data(i)[1], index) << "in the order sent";
      index = batch.Data(i)[1];
      EXPECT_EQ(std::memcmp(batch.Data(i), Datagram(1, batch.Data(i)[1], 16).data(), 16), 0);
    }
  }
  ASSERT_GT(read, 0);
  ASSERT_LT(read, kSent) << "the small buffer dropped some";
  ASSERT_TRUE(DatagramBatch::QueuedBytes(lab.host, &queued, &limit));
  EXPECT_EQ(queued, 0u) << "the short reads took every datagram off the socket";

  // The count comes with the next datagram queued.
  batch.SetShortReads(0);
  send(kSent);
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(batch.Read(lab.host), 1);
  EXPECT_FALSE(batch.Truncated(0));
  EXPECT_EQ(batch.Size(0), 1000u);
  EXPECT_EQ(batch.SocketDrops(), static_cast<uint32_t>(kSent - read));
}

}  // namespace
