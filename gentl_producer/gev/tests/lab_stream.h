// The producer opened down to the lab camera (the lab adapter's first device) with control, its
// stream open; streams frames of 640 x 48 from sim/gev and checks every block that arrives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "net_lab.h"
#include "register_maps.h"

namespace gevtest {

// Drives one GenTL consumer session from library initialisation to pixel comparison, reporting
// each failed step as a gtest failure. The constructor discovers devices itself, so the camera has
// to be answering before an object is made. Stream registers can then be written before Start,
// which hands over the buffers and registers the event that ExpectBlock waits on. ExpectFrames
// sends and checks in lockstep, while ExpectBlock alone suits blocks that the caller sent. The
// destructor unwinds whatever was opened.
struct LabStream {
  gentltest::Api& a;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE device = nullptr;
  DS_HANDLE stream = nullptr;
  EVENT_HANDLE event = nullptr;
  // The stream fills these vectors through the pointers announced in Start, so they must not be
  // resized or freed before DSClose. As a member it outlives the destructor's body, which closes
  // the stream.
  std::vector<std::vector<uint8_t>> memory;

  explicit LabStream(gentltest::Api& api) : a(api) {
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    std::string interfaceID = gentltest::InterfaceIDContaining(a, tl, sim::gev::NetLab::kHostAdapter);
    EXPECT_EQ(a.TLOpenInterface(tl, interfaceID.c_str(), &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFUpdateDeviceList(iface, &changed, 300), GC_ERR_SUCCESS);
    char id[256] = {};
    size_t size = sizeof(id);
    EXPECT_EQ(a.IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
    // Device registers are big-endian, hence the bytes by hand. Only the height is written: the
    // 640 in the size and pixel checks relies on the camera's own width.
    const uint8_t height[4] = {0, 0, 0, 48};
    size = 4;
    EXPECT_EQ(a.GCWritePort(port, sim::gev::Camera::kFeatureBase + 4, height, &size), GC_ERR_SUCCESS);
    char streamID[256] = {};
    size = sizeof(streamID);
    EXPECT_EQ(a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
  }
  ~LabStream() {
    // EXPECT does not stop the constructor, so a handle may still be null here; event is null too
    // when Start never ran.
    if (stream) {
      a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
      if (event) a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
      a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
      a.DSClose(stream);
    }
    if (device) a.DevClose(device);
    if (iface) a.IFClose(iface);
    if (tl) a.TLClose(tl);
    a.GCCloseLib();
  }
  std::string Technology() {
    char text[33] = {};
    // One byte less than the array, so the last zero always ends the text.
    size_t size = 32;
    EXPECT_EQ(a.GCReadPort(stream, GenTL::Registers::DataStream::zoStreamDriverTechnology, text, &size),
              GC_ERR_SUCCESS);
    return text;
  }
  void SetStreamRegister(uint64_t address, uint32_t value) {
    size_t size = sizeof(value);
    EXPECT_EQ(a.GCWritePort(stream, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
  }
  void Start(size_t buffers) {
    // One 640 x 48 image at one byte per pixel, 30,720 bytes, per buffer.
    memory.assign(buffers, std::vector<uint8_t>(640 * 48));
    for (auto& m : memory) {
      BUFFER_HANDLE buffer = nullptr;
      ASSERT_EQ(a.DSAnnounceBuffer(stream, m.data(), m.size(), nullptr, &buffer), GC_ERR_SUCCESS);
      ASSERT_EQ(a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  }
  // Sends frames first..first+count-1 one by one; each must arrive complete with its id and pixels.
  void ExpectFrames(sim::gev::Camera& camera, uint64_t first, uint64_t count) {
    for (uint64_t block = first; block < first + count; ++block) {
      ASSERT_TRUE(camera.SendFrame(block));
      ExpectBlock(block);
      // A fatal failure in ExpectBlock only leaves that function; without this check each further
      // block could wait out its own 20 s.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // The next delivered buffer is this block, complete, with its pixels; it is queued again.
  void ExpectBlock(uint64_t block) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    ASSERT_EQ(a.EventGetData(event, &data, &size, 20000), GC_ERR_SUCCESS) << "block " << block;
    INFO_DATATYPE type;
    uint64_t frameID = 0;
    size = sizeof(frameID);
    a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size);
    EXPECT_EQ(frameID, block);
    // Starts as incomplete, so a query that writes nothing fails the check below.
    bool8_t incomplete = 1;
    size = sizeof(incomplete);
    a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    EXPECT_FALSE(incomplete) << "block " << block;
    void* base = nullptr;
    size = sizeof(base);
    a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
    const auto* pixels = static_cast<const uint8_t*>(base);
    for (size_t i = 0; i < 640 * 48; ++i)
      if (pixels[i] != sim::gev::Camera::PixelValue(block, i)) FAIL() << "block " << block << " pixel " << i;
    // Queued only after the comparison, since the stream may then fill this memory with another
    // block.
    ASSERT_EQ(a.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
  }
};

}  // namespace gevtest
