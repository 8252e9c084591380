// The in-memory test technology.
#include "test_technology.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "info_names.h"
#include "net_helpers.h"
#include "support/environment.h"
#include "support/sha1.h"
#include "support/string_utils.h"

namespace testtech {

namespace SysRegs = GenTL::Registers::System;
namespace IfRegs = GenTL::Registers::Interface;
namespace DevRegs = GenTL::Registers::Device;

// ---------------------------------------------------------------------------------------------
std::vector<LayoutInterface> ReadLayout() {
  // The layout text has the form "if1:cam1@channels=2@readonly,cam2;if2". That example gives if1
  // two devices, cam1 with two channels and read-only, cam2 with default options, and leaves if2
  // without devices. The text is parsed anew on each call, so the list updates below work from the
  // current setting, and kDefaultLayout applies only when the variable cannot be read.
  std::string text;
  if (!zo::GetEnvironmentString(kLayoutVariable, text)) text = kDefaultLayout;
  std::vector<LayoutInterface> layout;
  std::vector<std::string> interfaces;
  zo::SplitString(text, ";", interfaces);
  for (const std::string& entry : interfaces) {
    std::vector<std::string> parts;
    zo::SplitAtSeparator(entry, ":", parts);
    LayoutInterface interface;
    interface.id = parts[0];
    // An entry without an ID, such as ":cam1", is dropped together with its devices, because
    // interfaces are matched by ID later on.
    if (interface.id.empty()) continue;
    if (parts.size() > 1) {
      std::vector<std::string> devices;
      zo::SplitString(parts[1], ",", devices);
      for (const std::string& device : devices) {
        std::vector<std::string> options;
        zo::SplitString(device, "@", options);
        if (options.empty()) continue;
        LayoutDevice d;
        d.id = options[0];
        // Element 0 is the device ID, so options start at 1. They may come in any order, a
        // repeated option overwrites the earlier value, and unknown ones are ignored without a
        // message.
        for (size_t i = 1; i < options.size(); ++i) {
          const std::string& o = options[i];
          // The offsets 9 here and 10 below are the lengths of "channels=" and "frequency=", so
          // they must change along with the prefixes.
          if (o.rfind("channels=", 0) == 0) d.options.channels = static_cast<uint32_t>(std::stoul(o.substr(9)));
          if (o.rfind("frequency=", 0) == 0) d.options.frequency = std::stoull(o.substr(10));
          if (o == "readonly") d.options.readOnly = true;
        }
        interface.devices.push_back(d);
      }
    }
    layout.push_back(interface);
  }
  return layout;
}

// The one copy of the description is shared by the device constructor, which places it in device
// memory, and DeviceGetURLs, which publishes its size and hash, so the two cannot disagree. The
// register addresses in the XML must match the RemoteRegs constants, since clients reach the
// registers through the XML while the code uses the constants.
const std::string& DeviceDescription() {
  static const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TestCam" VendorName="Corvel" ToolTip="The in-memory test device" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="0B1D4E72-5A3C-4F86-9E21-7C4A8D2B6F13" VersionGuid="9F3A2C61-7E4B-4D58-B1A6-3E8C5D7F2A94" xmlns="http://www.genicam.org/GenApi/Version_1_1" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>PayloadSize</pFeature>
    <pFeature>FrameDelay</pFeature>
  </Category>
  <Integer Name="Width" NameSpace="Standard"><pValue>WidthReg</pValue><Min>1</Min><Max>4096</Max></Integer>
  <IntReg Name="WidthReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Height" NameSpace="Standard"><pValue>HeightReg</pValue><Min>1</Min><Max>4096</Max></Integer>
  <IntReg Name="HeightReg"><Address>0x8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="PayloadSize" NameSpace="Standard"><pValue>PayloadSizeReg</pValue></Integer>
  <IntReg Name="PayloadSizeReg"><Address>0x1C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="FrameDelay"><pValue>FrameDelayReg</pValue><Min>1</Min><Max>1000</Max><Unit>ms</Unit></Integer>
  <IntReg Name="FrameDelayReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
  return text;
}

// ---------------------------------------------------------------------------------------------
TestStream::TestStream(TestDevice* device, uint16_t channel)
    : zo::DataStreamModule(channel, device->LogWriter()), m_device(device) {
  Registers().SetU32(GenTL::Registers::DataStream::StreamType, 1);
  // A zero in the register leaves the timeout of the base class in place. The value is read once
  // here, so a later write affects only streams created afterwards.
  if (const uint32_t timeout = device->Remote(RemoteRegs::EngineTimeoutMs)) SetEngineTimeout(timeout);
}

TestStream::~TestStream() = default;

zo::GenTLBuffer* TestStream::CreateBuffer(void* memory, uint64_t size, void* userData) {
  return new TestBuffer(memory, size, userData, m_device->GetTimestampFrequency(), LogWriter(), 1);
}

// Appends at the back while Listen takes from the front, so buffers are filled in the order they
// were queued. The lock is needed because the engine loop works on the same queue.
void TestStream::QueueBuffer(zo::GenTLBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_inputLock);
  m_input.push_back(buffer);
}

uint64_t TestStream::NumQueued() const {
  std::lock_guard<std::mutex> guard(m_inputLock);
  return m_input.size();
}

void TestStream::PushAllAborted() {
  // The queue is emptied by a swap under the lock and the buffers are delivered after it is
  // released, so PushToResultQueue never runs with m_inputLock held. Buffers queued after the swap
  // are not part of this flush.
  std::deque<zo::GenTLBuffer*> input;
  {
    std::lock_guard<std::mutex> guard(m_inputLock);
    input.swap(m_input);
  }
  for (zo::GenTLBuffer* buffer : input) PushToResultQueue(buffer, zo::bsfAborted);
}

void TestStream::HandleCommand(const zo::AcquisitionEngineCommand& command) {
  // A nonzero stall register delays each command before it takes effect and before it is
  // completed, which makes the engine look slow to whoever waits for the command.
  if (const uint32_t stall = m_device->Remote(RemoteRegs::EngineStallMs))
    std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  switch (command.type) {
    case zo::AcquisitionEngineCommand::kStart:
      // Clears a limit left over from an earlier run; otherwise Listen would stop the new
      // acquisition after its first pass.
      m_limitReached.store(false);
      SetAcquisitionRunning(true);
      break;
    case zo::AcquisitionEngineCommand::kStop:
      SetAcquisitionRunning(false);
      break;
    case zo::AcquisitionEngineCommand::kFlush:
      PushAllAborted();
      break;
    default:
      break;
  }
  // Reached for every command type, including those the switch does not handle, so that no sender
  // is left waiting for completion.
  CompleteCommand(command);
}

void TestStream::FillAndDeliver(zo::GenTLBuffer* buffer) {
  // The acquiring flag is set before the memory is touched and taken back only after the contents
  // and metadata are complete.
  buffer->ModifyFlags(true, zo::bsfAcquiring);
  const uint64_t width = m_device->Remote(RemoteRegs::Width);
  const uint64_t height = m_device->Remote(RemoteRegs::Height);
  const uint32_t mode = m_device->Remote(RemoteRegs::PayloadMode);
  const uint64_t image = width * height;
  const uint64_t size = buffer->Size();
  uint8_t* base = buffer->Base();
  // The counter advances only when a buffer is actually filled, so frame IDs have no gaps when the
  // input queue runs dry. A start command does not reset it.
  ++m_frame;
  uint32_t flags = 0;
  uint32_t state = zo::bsfLeaderReceived | zo::bsfTrailerReceived | zo::bsfImagePresent;
  // Writes a diagonal gradient that shifts by one grey step per frame, wrapping at 256. With width
  // 64 in frame 1, byte 0 is 1, byte 63 is 64, and byte 64, the start of the second row, is 2. A
  // width of zero makes the image size zero, so the loop does not run and the modulo is never
  // evaluated.
  auto fillImage = [&](uint64_t bytes) {
    for (uint64_t i = 0; i < bytes; ++i) base[i] = static_cast<uint8_t>(m_frame + i % width + i / width);
  };
  buffer->SetImageGeometry(0, 0, width, height);
  buffer->pixelFormat = 0x01080001;
  if (mode == pmChunk) {
    // In chunk mode each tag follows its data: image, image tag, 8-byte frame counter, counter
    // tag. For 64 x 48 the image ends at 3072, the counter starts at 3080, its tag at 3088, and
    // the total is 3096. UpdatePayloadSize adds the same 24 bytes, so the two must be changed
    // together.
    const uint64_t total = image + 8 + 8 + 8;
    buffer->payloadType = PAYLOAD_TYPE_CHUNK_DATA;
    if (total > size) {
      // When the full chunk payload does not fit, only image bytes are written, with no tags and
      // no chunk layout. With 3080 bytes for the 3096 above, the whole image of 3072 bytes is
      // still delivered, but flagged as too large.
      flags |= zo::bsfDataLargerThanBuffer;
      fillImage(std::min(image, size));
      buffer->SetSizeFilled(std::min(image, size));
    } else {
      fillImage(image);
      const uint32_t imageTag[2] = {kImageChunkID, static_cast<uint32_t>(image)};
      std::memcpy(base + image, imageTag, 8);
      std::memcpy(base + image + 8, &m_frame, 8);
      const uint32_t counterTag[2] = {kCounterChunkID, 8};
      std::memcpy(base + image + 16, counterTag, 8);
      buffer->chunkPayloadSize = total;
      buffer->chunkLayoutID = 1;
      buffer->SetSizeFilled(total);
    }
    buffer->dataSize = total;
  } else if (mode == pmMultiPart) {
    buffer->payloadType = PAYLOAD_TYPE_MULTI_PART;
    // Both parts get the same size, so an odd byte count loses its last byte. A 64 x 48 image
    // gives two parts of 1536 bytes, each 64 x 24, the second starting at offset 1536.
    const uint64_t half = std::min(image, size) / 2;
    fillImage(2 * half);
    for (int part = 0; part < 2; ++part) {
      zo::BufferPartRecord record{};
      record.pBase = base + part * half;
      record.iDataSize = half;
      record.iDataType = PART_DATATYPE_2D_IMAGE;
      record.iDataFormat = 0x01080001;
      record.iDataFormatNamespace = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
      record.iWidth = width;
      record.iHeight = height / 2;
      record.iSourceID = part == 0 ? 0 : 255;
      record.iDeliveredImageHeight = height / 2;
      record.iRegionID = part == 0 ? 1 : 0xFFFF;
      record.iDataPurposeID = 0xFFFF;
      buffer->parts.push_back(record);
    }
    buffer->SetSizeFilled(2 * half);
    buffer->dataSize = image;
  } else {
    buffer->payloadType = PAYLOAD_TYPE_IMAGE;
    if (image > size) flags |= zo::bsfDataLargerThanBuffer;
    fillImage(std::min(image, size));
    buffer->SetSizeFilled(std::min(image, size));
    buffer->dataSize = image;
    // Simulates an incomplete frame purely through the state: the image is filled as usual, but
    // the trailer counts as not received.
    if (mode == pmIncomplete) state &= ~zo::bsfTrailerReceived;
  }
  buffer->frameID = m_frame;
  // Nanoseconds of the steady clock, which never runs backwards but has no relation to the time of
  // day.
  buffer->timestamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  buffer->packetsExpected = 1;
  buffer->packetsReceived = 1;
  buffer->ModifyFlags(true, state);
  buffer->ModifyFlags(false, zo::bsfAcquiring);
  // Delivery comes last because the buffer may be picked up by the consumer as soon as it is in
  // the result queue; nothing may touch it after this call.
  PushToResultQueue(buffer, flags);
}

uint32_t TestStream::Listen() {
  while (EngineRunning()) {
    bool haveInput;
    {
      std::lock_guard<std::mutex> guard(m_inputLock);
      haveInput = !m_input.empty();
    }
    // At least 1 ms, so a zero in the register does not turn the wait below into a zero timeout.
    const uint32_t delay = std::max<uint32_t>(1, m_device->Remote(RemoteRegs::FrameDelayMs));
    zo::AcquisitionEngineCommand command;
    // This wait doubles as the frame timer. With a running acquisition and a queued buffer it
    // lasts one frame delay, otherwise 20 ms, and a command ends it early. After a command the
    // loop starts over, so a stop or flush takes effect before another buffer is filled.
    if (WaitForCommand(AcquisitionRunning() && haveInput ? delay : 20, &command)) {
      HandleCommand(command);
      continue;
    }
    if (!AcquisitionRunning()) continue;
    zo::GenTLBuffer* buffer = nullptr;
    {
      // The queue is examined again because it may have changed during the wait. The buffer is
      // taken out under the lock but filled after it is released, so QueueBuffer is not blocked
      // while a frame is being produced.
      std::lock_guard<std::mutex> guard(m_inputLock);
      if (!m_input.empty()) {
        buffer = m_input.front();
        m_input.pop_front();
      }
    }
    if (buffer) FillAndDeliver(buffer);
    // The exchange consumes the flag, so a limit stops the acquisition once. The check follows the
    // delivery, so a buffer already taken from the queue is still delivered.
    if (m_limitReached.exchange(false)) SetAcquisitionRunning(false);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
void TestDeviceEvent::GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                                       size_t* outSize) {
  const auto* bytes = static_cast<const uint8_t*>(inBuffer);
  // The ID is stored low byte first, as WriteRemote builds it: bytes 00 90 give 0x9000. Data
  // shorter than two bytes yields ID 0 instead of being read past its end.
  const uint16_t id = inSize >= 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0;
  switch (command) {
    case EVENT_DATA_ID:
      return GenTL::copyStringToBuffer(zo::FormatString("0x%04x", id), outBuffer, outSize);
    case EVENT_DATA_VALUE:
      // The value is what follows the 4-byte header: a 16-byte event gives 12 bytes, one of 4
      // bytes or fewer gives none. The offset is clamped as well, so the pointer never passes the
      // end of the data.
      return GenTL::copyBytesToBuffer(bytes + std::min<size_t>(4, inSize), inSize > 4 ? inSize - 4 : 0, outBuffer, outSize);
    default:
      return GenTL::copyUInt64ToBuffer(id, outBuffer, outSize);
  }
}

// ---------------------------------------------------------------------------------------------
TestDevice::TestDevice(TestInterface* parent, const std::string& id, const DeviceOptions& options, size_t index)
    : DeviceModule(parent), m_options(options), m_memory(RemoteRegs::Size, 0) {
  RegisterBlock& r = Registers();
  r.SetString(DevRegs::DeviceID, 128, id);
  r.SetString(DevRegs::DeviceSerialNumber, 64, "TC-" + id);
  r.SetString(DevRegs::DeviceUserID, 64, "");
  r.SetString(DevRegs::DeviceVendorName, 32, "Corvel");
  r.SetString(DevRegs::DeviceModelName, 32, "TestCam");
  r.SetString(DevRegs::DeviceFamilyName, 64, "TestCam");
  r.SetString(DevRegs::DeviceVersion, 64, "1.0.0");
  r.SetString(DevRegs::DeviceManufacturerInfo, 64, "FW=1.2.3.4;Test=yes");
  r.SetU32(DevRegs::DeviceType, 1);
  r.SetString(DevRegs::DeviceDisplayName, 64, "Corvel " + id);
  r.SetU64(DevRegs::DeviceTimestampFrequency, options.frequency);
  for (unsigned bit : {0u, 1u, 2u, 3u, 5u}) r.SetBit(DevRegs::AvailabilityInformation, bit, true);
  for (unsigned bit : {0u, 1u, 2u, 3u}) r.SetBit(DevRegs::AvailabilityLink, bit, true);
  r.SetBit(DevRegs::AvailabilityEndianess, 1, true);
  r.SetU32(DevRegs::DeviceEndianessMechanism, 1);
  r.SetF32(DevRegs::LinkCommandTimeout, 100000.0f);
  r.SetU32(DevRegs::zoLinkCommandTimeoutCheckGranularity, 10);
  r.SetU32(DevRegs::LinkCommandRetryCount, 3);
  SetStreamChannelCount(options.channels);
  RefreshRegisters();

  // The device memory starts out zeroed, so only registers with a nonzero initial value are set
  // here. Width and Height must be in place before UpdatePayloadSize, which computes 64 * 48 =
  // 3072 from them, or 3096 in chunk mode.
  SetRemote(RemoteRegs::Magic, RemoteRegs::kMagic);
  SetRemote(RemoteRegs::Width, 64);
  SetRemote(RemoteRegs::Height, 48);
  SetRemote(RemoteRegs::FrameDelayMs, 1);
  UpdatePayloadSize();
  const std::string& description = DeviceDescription();
  // The copy has no bounds check of its own: RemoteRegs::Size has to leave room for the whole text
  // behind RemoteRegs::Description, which matters when the XML grows.
  std::memcpy(m_memory.data() + RemoteRegs::Description, description.data(), description.size());

  m_remotePort = std::make_unique<DevicePort>(this, false);
  CreateLogMsgWriter("TestDev", index);
  // The event is given this device's log writer, so this has to follow CreateLogMsgWriter.
  m_event.SetOwner(LogWriter());
}

TestDevice::~TestDevice() {
  // Detaches the event from the log writer before the device is closed and its members are
  // destroyed.
  m_event.ClearOwner();
  CloseAndUnregister();
}

uint32_t TestDevice::Remote(uint64_t address) const {
  // m_memoryLock is not recursive, so Remote, SetRemote and UpdatePayloadSize must not be called
  // while it is held. The address is not checked here; callers pass RemoteRegs constants, while
  // ReadRemote and WriteRemote check the addresses that clients supply.
  std::lock_guard<std::mutex> guard(m_memoryLock);
  uint32_t value = 0;
  std::memcpy(&value, m_memory.data() + address, 4);
  return value;
}

void TestDevice::SetRemote(uint64_t address, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_memoryLock);
  std::memcpy(m_memory.data() + address, &value, 4);
}

void TestDevice::UpdatePayloadSize() {
  // The multiplication is done in 64 bits so that the product of two 32-bit registers cannot
  // overflow; the result is cut to the 32 bits of the register when stored.
  const uint64_t image = uint64_t(Remote(RemoteRegs::Width)) * Remote(RemoteRegs::Height);
  const uint32_t mode = Remote(RemoteRegs::PayloadMode);
  SetRemote(RemoteRegs::PayloadSize, static_cast<uint32_t>(mode == pmChunk ? image + 24 : image));
}

std::string TestDevice::GetRemotePortID() const { return "Corvel_Custom_" + GetDeviceID() + "_RemoteDevice"; }

INFO_DATATYPE TestDevice::GetInfoType(int32_t command) {
  if (command == DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO) return INFO_DATATYPE_STRING;
  return DeviceModule::GetInfoType(command);
}

std::string TestDevice::GetInfoAsString(int32_t command) {
  const RegisterBlock& r = Registers();
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME:
      // These values come from the register block, so the info query and a register read return
      // the same text.
      return r.String(DevRegs::DeviceUserID, 64);
    case DEVICE_INFO_SERIAL_NUMBER:
      return r.String(DevRegs::DeviceSerialNumber, 64);
    case DEVICE_INFO_VERSION:
      return r.String(DevRegs::DeviceVersion, 64);
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
      return r.String(DevRegs::DeviceManufacturerInfo, 64);
    default:
      return DeviceModule::GetInfoAsString(command);
  }
}

void TestDevice::GetInfo(int32_t command, void* buffer, size_t* size) {
  // Answered here as a one-byte boolean, without passing through the base class.
  if (command == DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED) return GenTL::copyBool8ToBuffer(false, buffer, size);
  DeviceModule::GetInfo(command, buffer, size);
}

void TestDevice::Open(int32_t accessFlags) {
  // All checks come before the first change of state, so a rejected open leaves the device closed
  // with its access flags untouched.
  CheckIsNotOpen();
  if (accessFlags != DEVICE_ACCESS_READONLY && accessFlags != DEVICE_ACCESS_CONTROL && accessFlags != DEVICE_ACCESS_EXCLUSIVE) {
    throw zo::ETLInvalidParameter(zo::FormatString("Unsupported access flags %s for device %s",
                                                   GenTL::DeviceAccessFlagsToString(accessFlags).c_str(),
                                                   GetDeviceID().c_str()));
  }
  if (m_options.readOnly && accessFlags != DEVICE_ACCESS_READONLY)
    throw zo::ETLAccessDenied(zo::FormatString("Device %s can only be opened read-only", GetDeviceID().c_str()));
  // The flags are set before m_open, and Close resets them after it. GetCurrentAccessStatus looks
  // at m_open first, so during an open it does not combine the open state with the old flags. The
  // registers are refreshed last to pick up the new state.
  SetAccessFlags(accessFlags);
  m_open.store(true);
  RefreshRegisters();
}

bool TestDevice::Close() {
  CheckIsOpen();
  // The streams are closed while the device still counts as open.
  CloseAllDataStreams();
  m_open.store(false);
  SetAccessFlags(DEVICE_ACCESS_NONE);
  RefreshRegisters();
  return true;
}

int32_t TestDevice::GetCurrentAccessStatus() const {
  // A closed device reports what it could be opened for, an open one how it was opened. A device
  // with the readonly option that is open therefore reports open read-only, the only mode Open
  // accepts for it.
  if (!m_open.load()) return m_options.readOnly ? DEVICE_ACCESS_STATUS_READONLY : DEVICE_ACCESS_STATUS_READWRITE;
  return AccessFlags() == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
}

zo::DataStreamModule* TestDevice::CreateStream(uint32_t channel) {
  // Validation precedes the allocation, so a refused channel leaves nothing to clean up.
  ValidateStreamChannelCreation(channel);
  auto* stream = new TestStream(this, static_cast<uint16_t>(channel));
  // The engine is started only once the stream is fully constructed, because it runs the
  // overridden Listen, which uses members of TestStream.
  stream->StartAcquisitionEngine(GetDataStreamID(channel));
  return RegisterDataStream(channel, stream);
}

void TestDevice::DeviceGetURLs(std::vector<PortURLEntry>& urls) {
  const std::string& description = DeviceDescription();
  PortURLEntry entry;
  entry.scheme = URL_SCHEME_LOCAL;
  entry.registerAddress = RemoteRegs::Description;
  entry.fileSize = description.size();
  entry.fileName = "TestCam.xml";
  // Address and length are both hexadecimal, as the local URL scheme of GenTL demands. They point
  // to the copy the constructor placed in device memory, so a client can fetch the file through
  // the remote port.
  entry.url = zo::FormatString("Local:TestCam.xml;%llx;%zx", static_cast<unsigned long long>(RemoteRegs::Description),
                               description.size());
  zo::SHA1 sha;
  sha.Update(description.data(), description.size());
  sha.Final();
  uint8_t digest[zo::SHA1::kDigestSize];
  sha.GetDigest(digest);
  // Stores the raw digest bytes, not hex text. The explicit length is required because a digest
  // may contain zero bytes.
  entry.sha1.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  entry.fileVersionValid = true;
  entry.fileVersionMajor = 1;
  entry.schemaVersionValid = true;
  entry.schemaVersionMajor = 1;
  entry.schemaVersionMinor = 1;
  urls.push_back(entry);
}

void TestDevice::ReadRemote(uint64_t address, void* buffer, uint64_t* size) {
  // Comparing the size with the space left avoids the overflow that address + *size could produce,
  // and the first test keeps the subtraction from wrapping. Eight bytes at Size - 4 fail since 8 >
  // 4. A failed read reports zero bytes, so the requested size is saved first for the message.
  if (address >= RemoteRegs::Size || *size > RemoteRegs::Size - address) {
    const uint64_t requested = *size;
    *size = 0;
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(0x%llx) or size(%lld) for this port",
                                                 static_cast<unsigned long long>(address), static_cast<long long>(requested)));
  }
  std::lock_guard<std::mutex> guard(m_memoryLock);
  if (*size) std::memcpy(buffer, m_memory.data() + address, *size);
}

void TestDevice::WriteRemote(uint64_t address, const void* buffer, uint64_t* size) {
  if (address >= RemoteRegs::Size || *size > RemoteRegs::Size - address) {
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(0x%llx) or size(%lld) for this port",
                                                 static_cast<unsigned long long>(address), static_cast<long long>(*size)));
  }
  // Tests whether the written range overlaps a register, both taken as half-open ranges. A write
  // of 4 bytes at 2 covers 2 to 5 and touches a register at 4, while one of 4 bytes at 0 does not.
  // An empty write touches nothing.
  auto touches = [&](uint64_t reg, uint64_t length) { return *size && address < reg + length && address + *size > reg; };
  // Checked before the copy, so a block write that overlaps a read-only register even partly is
  // refused as a whole. Everything from the description onwards is read-only too.
  if (touches(RemoteRegs::Magic, 4) || touches(RemoteRegs::PayloadSize, 4) || address + *size > RemoteRegs::Description) {
    throw zo::ETLAccessDenied(zo::FormatString("Attempt to write to a read-only location (address: 0x%llx) ",
                                               static_cast<unsigned long long>(address)));
  }
  {
    // The lock covers only the copy. The follow-up steps read registers through Remote, which
    // takes the same lock and would deadlock if it were still held.
    std::lock_guard<std::mutex> guard(m_memoryLock);
    if (*size) std::memcpy(m_memory.data() + address, buffer, *size);
  }
  if (touches(RemoteRegs::Width, 4) || touches(RemoteRegs::Height, 4) || touches(RemoteRegs::PayloadMode, 4)) UpdatePayloadSize();
  if (touches(RemoteRegs::ErrorEventTrigger, 4)) {
    // Writing the register is the trigger, whatever the value, so the same code written twice
    // raises two events. The code is read back from memory, so a partial write uses the complete
    // register.
    const auto code = static_cast<int32_t>(Remote(RemoteRegs::ErrorEventTrigger));
    PushErrorEvent(code, zo::FormatString("Test error event %d of device %s", code, GetDeviceID().c_str()));
  }
  if (touches(RemoteRegs::RemoteEventTrigger, 4)) {
    // At least the 4-byte header, at most the event size the source allows.
    const uint32_t bytes = std::clamp<uint32_t>(Remote(RemoteRegs::RemoteEventTrigger), 4,
                                                static_cast<uint32_t>(m_event.GetMaxEventSize()));
    std::vector<char> message(bytes, 0);
    // The mask keeps IDs between 0x9000 and 0x9FFF, after which they start over at 0x9000. Header
    // bytes 2 and 3 stay zero.
    const uint16_t id = static_cast<uint16_t>(0x9000 + (m_eventCounter++ & 0xFFF));
    message[0] = static_cast<char>(id & 0xFF);
    message[1] = static_cast<char>(id >> 8);
    for (uint32_t i = 4; i < bytes; ++i) message[i] = static_cast<char>(i);
    m_event.Update(EventMessage(message.data(), message.size()));
  }
}

// ---------------------------------------------------------------------------------------------
TestInterface::TestInterface(const std::string& id) {
  Registers().SetString(IfRegs::InterfaceID, 256, id);
  Registers().SetU32(IfRegs::InterfaceType, 1);
}

TestInterface::~TestInterface() = default;

bool TestInterface::UpdateDeviceList(uint32_t /*timeoutMs*/) {
  // An ignored interface keeps this list empty, so the steps below treat all of its devices as
  // gone.
  std::vector<LayoutDevice> configured;
  if (!IsIgnored()) {
    for (const LayoutInterface& entry : ReadLayout())
      if (entry.id == GetInterfaceID()) configured = entry.devices;
  }
  bool changed = false;
  for (const LayoutDevice& d : configured) {
    // Options are applied only when a device is created; a known device keeps its old ones even if
    // the layout has changed. One that was marked lost is revived as the same object, so handles
    // to it remain usable.
    DeviceModule* existing = FindDeviceByID(d.id);
    if (!existing) {
      m_devices.push_back(new TestDevice(this, d.id, d.options, m_nextDeviceIndex++));
      changed = true;
    } else if (existing->IsLost()) {
      existing->SetLost(false);
      changed = true;
    }
  }
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    DeviceModule* device = *it;
    const bool present = std::any_of(configured.begin(), configured.end(),
                                     [&](const LayoutDevice& d) { return d.id == device->GetDeviceID(); });
    if (present) {
      // The iterator advances only where nothing is erased, as erase already returns the next
      // element.
      ++it;
    } else if (device->IsOpen()) {
      // An open device is still in use and must not be deleted, so it is marked lost and kept. A
      // later update deletes it once it is closed. Only the transition to lost counts as a change,
      // not each further update.
      if (!device->IsLost()) {
        device->SetLost(true);
        changed = true;
      }
      ++it;
    } else {
      DeleteDevice(device);
      it = m_devices.erase(it);
      changed = true;
    }
  }
  UpdateAccessibleDeviceCount();
  UpdateSelectedDeviceInfo();
  std::ostringstream report;
  ReportDetectedDevices(report);
  GenTL::Log().writeImportantInformation("%s: %s: %s\n", "testtech::TestInterface::UpdateDeviceList",
                                         GetInterfaceID().c_str(), report.str().c_str());
  return changed;
}

// ---------------------------------------------------------------------------------------------
TestEnumerator::TestEnumerator() : InterfaceEnumerator(kTechnology, "the in-memory test technology") {}

TestEnumerator::~TestEnumerator() = default;

void TestEnumerator::SetUp(RegisterBlock& systemRegisters, IgnoreList& ignoreList) {
  CheckIfTechologyShallBeIgnored(ignoreList);
  systemRegisters.SetBit(SysRegs::AvailabilityInterfaceType, 0, true);
  systemRegisters.SetBit(SysRegs::AvailabilityIgnoreSelector, 1, true);
  // The register is an array of 4-byte entries; index 1 is the entry for the technology whose
  // selector bit 1 is set above.
  systemRegisters.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreEnable + 4 * 1, ignoreList.IsMarkedIgnored(kTechnology) ? 1 : 0);
}

bool TestEnumerator::UpdateInterfaceList(IgnoreList& ignoreList) {
  const std::vector<LayoutInterface> layout = ReadLayout();
  bool changed = false;
  // Builds the new list in layout order. Interfaces found again are moved over as the same
  // objects, so their devices survive the update, and a mere change of order is not reported as a
  // change.
  std::vector<InterfaceModule*> kept;
  for (const LayoutInterface& entry : layout) {
    // Slots already moved to the new list are null, hence the test of m before it is used.
    // Whatever is not null after this loop is no longer in the layout.
    auto found = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                              [&](InterfaceModule* m) { return m && m->GetInterfaceID() == entry.id; });
    if (found != m_interfaces.end()) {
      kept.push_back(*found);
      *found = nullptr;
      continue;
    }
    auto* module = new TestInterface(entry.id);
    std::string flag;
    // Only new interfaces take their state from the ignore list here: "I" forces ignoring, any
    // other stored flag forces enumeration, and without an entry the default state stays.
    if (ignoreList.Get(entry.id, &flag)) module->SetIgnoreState(flag == "I" ? isForceIgnore : isForceEnumerate);
    kept.push_back(module);
    changed = true;
  }
  for (InterfaceModule* vanished : m_interfaces) {
    if (!vanished) continue;
    DeleteInterface(vanished);
    changed = true;
  }
  m_interfaces = kept;
  return changed;
}

// ---------------------------------------------------------------------------------------------
void Register() {
  // The flag makes repeated calls harmless, so the technology is registered once whether the
  // static initializer below or an explicit call comes first.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterInterfaceTechnology(900, []() -> std::unique_ptr<InterfaceEnumerator> { return std::make_unique<TestEnumerator>(); });
  });
}

namespace {
// The comma expression exists for its side effect: initializing this constant calls Register
// during static initialization. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool g_registered = (Register(), true);
}

}  // namespace testtech
