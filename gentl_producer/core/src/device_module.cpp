// The device module base and the remote-device port.
#include "device_module.h"

#include <cctype>

#include "data_stream.h"
#include "events.h"
#include "info_names.h"
#include "interface_module.h"
#include "net_helpers.h"
#include "support/debug_flags.h"
#include "support/string_utils.h"
#include "system_module.h"

namespace Regs = GenTL::Registers::Device;

// ---------------------------------------------------------------------------------------------
DevicePort::DevicePort(DeviceModule* device, bool bigEndian)
    : TransportLayerBasePort(GenTL::hkRemotePort), m_device(device), m_bigEndian(bigEndian) {}

DevicePort::~DevicePort() = default;

bool DevicePort::IsAccessRead() const {
  const int32_t flags = m_device->AccessFlags();
  return flags == DEVICE_ACCESS_READONLY || flags == DEVICE_ACCESS_CONTROL || flags == DEVICE_ACCESS_EXCLUSIVE;
}

bool DevicePort::IsAccessWrite() const {
  const int32_t flags = m_device->AccessFlags();
  return flags == DEVICE_ACCESS_CONTROL || flags == DEVICE_ACCESS_EXCLUSIVE;
}

std::string DevicePort::GetPortID() const { return m_device->GetRemotePortID(); }
std::string DevicePort::GetTLType() const { return m_device->GetTLType(); }

void DevicePort::FillURLCache() {
  std::lock_guard<std::mutex> guard(m_cacheLock);
  if (m_urlCache.empty()) m_device->DeviceGetURLs(m_urlCache);
}

void DevicePort::GetPortURL(char* buffer, size_t* size) {
  FillURLCache();
  std::vector<PortURLEntry> entries;
  {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    entries = m_urlCache;
  }
  CopyStringListToBuffer(buffer, size, URLListOf(entries));
}

uint32_t DevicePort::GetNumPortURLs() {
  FillURLCache();
  std::lock_guard<std::mutex> guard(m_cacheLock);
  return static_cast<uint32_t>(m_urlCache.size());
}

PortURLEntry DevicePort::GetPortURLInfo(uint32_t index) {
  FillURLCache();
  std::lock_guard<std::mutex> guard(m_cacheLock);
  if (index >= m_urlCache.size()) throw zo::ETLInvalidIndex(zo::FormatString("Invalid URL index(%u)", index));
  return m_urlCache[index];
}

void DevicePort::Read(uint64_t address, void* buffer, uint64_t* size) { m_device->ReadRemote(address, buffer, size); }

void DevicePort::Write(uint64_t address, const void* buffer, uint64_t* size) {
  if (!IsAccessWrite()) {
    throw zo::ETLAccessDenied(zo::FormatString(
        "No write access to device %s(current access %s)", m_device->GetDeviceID().c_str(),
        GenTL::DeviceAccessStatusToString(m_device->GetCurrentAccessStatus()).c_str()));
  }
  m_device->WriteRemote(address, buffer, size);
}

void DevicePort::ClearURLCache() {
  std::lock_guard<std::mutex> guard(m_cacheLock);
  m_urlCache.clear();
}

bool DevicePort::IsDeviceOpen() const { return m_device->IsOpen(); }

// ---------------------------------------------------------------------------------------------
DeviceModule::DeviceModule(InterfaceModule* parent)
    : TransportLayerLibInternalPort(mtDevice, GenTL::hkDevice), m_parentInterface(parent) {
  SetParent(parent);
}

DeviceModule::~DeviceModule() {
  ErrorEventTable().ReleaseObject(GenTL::ToHandle(this));
  {
    std::lock_guard<std::mutex> guard(m_errorHandlerLock);
    if (m_errorHandler) m_errorHandler->AccessLock().lockWrite();
    m_errorHandler.reset();
  }
  // Normally empty: the transports' destructors ran CloseAndUnregister.
  for (auto& entry : m_streams) {
    GenTL::UnregisterOpenStream(entry.second);
    NewBufferEventTable().ReleaseObject(GenTL::ToHandle(entry.second));
    entry.second->Shutdown();
    entry.second->AccessLock().lockWrite();
    delete entry.second;
  }
  m_streams.clear();
  m_remotePort.reset();
}

std::string DeviceModule::GetPortID() const {
  return zo::FormatString("%s_%s_Port", Registers().String(Regs::DeviceVendorName, 32).c_str(), GetDeviceID().c_str());
}

void DeviceModule::OnWrite(uint64_t /*address*/, uint64_t /*bytesWritten*/) { RefreshRegisters(); }

std::string DeviceModule::GetDeviceID() const { return Registers().String(Regs::DeviceID, 128); }

void DeviceModule::CreateLogMsgWriter(const std::string& name, size_t index) {
  if (m_logWriter) return;
  std::string writerName = zo::FormatString("%s-%03zu", name.c_str(), index);
  if (!zo::IsDebugWriterConfigured(writerName.c_str(), zo::kDebugFlagsFileName))
    writerName = zo::FormatString("%s%zu", name.c_str(), index);
  m_logWriter = std::make_unique<zo::LogMsgWriter>(writerName.c_str(), zo::kDebugFlagsFileName);
}

void DeviceModule::CheckIsOpen() const {
  if (!IsOpen()) throw zo::ETLInvalidParameter(zo::FormatString("Device '%s' is not open", GetDeviceID().c_str()));
}

void DeviceModule::CheckIsNotOpen() const {
  if (IsOpen()) throw zo::ETLResourceAlreadyInUse(zo::FormatString("Device '%s' is open already", GetDeviceID().c_str()));
}

uint32_t DeviceModule::GetNumDataStreams() const {
  if (!HasStreamAccess(AccessFlags()) || !Registers().Bit(Regs::AvailabilityStream, 0)) return 0;
  return Registers().U32(Regs::StreamSelectorMax) + 1;
}

void DeviceModule::ValidateStreamChannelIndex(uint32_t channel) const {
  const uint32_t count = GetNumDataStreams();
  if (channel < count) return;
  throw zo::ETLInvalidIndex(zo::FormatString(
      "Stream channel ID for channel %d of device '%s' could not be queried as the device only supports %d stream "
      "channel%s",
      static_cast<int>(channel), GetDeviceID().c_str(), static_cast<int>(count), count >= 2 ? "s" : ""));
}

std::string DeviceModule::GetDataStreamID(uint32_t channel) const {
  ValidateStreamChannelIndex(channel);
  return zo::FormatString("%s_Stream_%d", GetDeviceID().c_str(), static_cast<int>(channel));
}

uint32_t DeviceModule::ParseStreamChannelIndex(const std::string& streamID) const {
  std::vector<std::string> tokens;
  if (zo::SplitString(streamID, "_", tokens) == 0)
    throw zo::ETLInvalidParameter(zo::FormatString("'%s' is not a valid stream identifier(not enough tokens)", streamID.c_str()));
  const std::string& last = tokens.back();
  if (!std::isdigit(static_cast<unsigned char>(last[0]))) {
    throw zo::ETLInvalidParameter(
        zo::FormatString("'%s' is not a valid stream identifier(last token must start with a digit)", streamID.c_str()));
  }
  uint64_t channel = 0;
  for (char c : last) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    channel = channel * 10 + static_cast<uint64_t>(c - '0');
    if (channel > 0xFFFFFFFFu) break;  // no wrap: too large an index is refused below
  }
  const uint32_t index = channel > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(channel);
  ValidateStreamChannelIndex(index);
  return index;
}

void DeviceModule::ValidateStreamChannelCreation(uint32_t channel) {
  if (!HasStreamAccess(AccessFlags()) || !Registers().Bit(Regs::AvailabilityStream, 0) ||
      channel >= Registers().U32(Regs::StreamSelectorMax) + 1ULL) {
    throw zo::ETLInvalidIndex(zo::FormatString("Invalid index(%u) for stream channel creation", channel));
  }
  if (!IsOpen()) throw zo::ETLInvalidParameter("Device is not open");
  zo::CCriticalSectionLocker guard(m_deviceLock);
  auto found = m_streams.find(channel);
  if (found != m_streams.end()) {
    throw zo::ETLResourceAlreadyInUse(zo::FormatString(
        "Stream channel %d for device '%s' has been created already(handle is 0x%s)", static_cast<int>(channel),
        GetDeviceID().c_str(), GenTL::PtrText(GenTL::ToHandle(found->second)).c_str()));
  }
}

zo::DataStreamModule* DeviceModule::DataStreamOnChannel(uint32_t channel) const {
  const auto found = m_streams.find(channel);
  return found == m_streams.end() ? nullptr : found->second;
}

zo::DataStreamModule* DeviceModule::RegisterDataStream(uint32_t channel, zo::DataStreamModule* stream) {
  zo::CCriticalSectionLocker guard(m_deviceLock);
  stream->SetParent(this);
  m_streams.emplace(channel, stream);
  if (!GenTL::OpenStreamDevice(stream)) GenTL::RegisterOpenStream(stream, this);
  return stream;
}

void DeviceModule::CloseDataStream(zo::DataStreamModule* stream) {
  zo::CCriticalSectionLocker guard(m_deviceLock);
  auto found = m_streams.end();
  for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
    if (it->second == stream) found = it;
  if (found == m_streams.end()) throw zo::ETLInvalidParameter("Invalid stream handle(not registered)");
  GenTL::UnregisterOpenStream(stream);
  if (stream->IsNewBufferEventRegistered()) NewBufferEventTable().ReleaseObject(GenTL::ToHandle(stream));
  // The map entry goes in any case, so a stream whose closing fails cannot hold CloseAllDataStreams.
  const uint32_t channel = found->first;
  m_streams.erase(found);
  struct Deleter {
    zo::DataStreamModule* stream;
    ~Deleter() {
      stream->AccessLock().lockWrite();
      delete stream;
    }
  } deleter{stream};
  CloseStreamChannel(channel, stream);
  stream->Shutdown();
}

void DeviceModule::CloseAllDataStreams() {
  zo::CCriticalSectionLocker guard(m_deviceLock);
  while (!m_streams.empty()) {
    try {
      CloseDataStream(m_streams.begin()->second);
    } catch (...) {
    }
  }
}

void DeviceModule::CloseAndUnregister() {
  zo::CCriticalSectionLocker guard(m_deviceLock);
  CloseAllDataStreams();
  if (IsOpen()) {
    RemoveDeviceFromListOfOpenDevices(LogWriter(), this);
    try {
      Close();
    } catch (...) {
    }
  }
  if (m_remotePort) {
    m_remotePort->AccessLock().lockWrite();
    m_remotePort.reset();
  }
}

void DeviceModule::SetStreamChannelCount(uint32_t count) {
  RegisterBlock& r = Registers();
  if (count != 0) {
    r.SetBit(Regs::AvailabilityStream, 0, true);
    r.SetBit(Regs::AvailabilityStream, 1, true);
  }
  r.SetU32(Regs::StreamSelectorMax, count == 0 ? 0 : count - 1);
  r.SetU32(Regs::StreamSelector, 0);
}

uint64_t DeviceModule::GetTimestampFrequency() const { return Registers().U64(Regs::DeviceTimestampFrequency); }

bool DeviceModule::UsesLegacyEndianness() const { return Registers().U32(Regs::DeviceEndianessMechanism) == 0; }

void DeviceModule::ValidateInterfaceIndex(uint32_t index) const {
  if (index >= m_interfaceCount) {
    throw zo::ETLInvalidIndex(zo::FormatString("Invalid interface index(%u). This device has %u network interface(s)",
                                               index, m_interfaceCount));
  }
}

void DeviceModule::RefreshRegisters() {
  RegisterBlock& r = Registers();
  r.SetU32(Regs::DeviceAccessStatus, static_cast<uint32_t>(GetCurrentAccessStatus()));
  if (HasStreamAccess(AccessFlags()) && r.Bit(Regs::AvailabilityStream, 0)) {
    const uint32_t channel = r.U32(Regs::StreamSelector);
    ValidateStreamChannelIndex(channel);
    r.SetString(Regs::StreamID, 128, zo::FormatString("%s_Stream_%d", GetDeviceID().c_str(), static_cast<int>(channel)));
  } else {
    r.SetString(Regs::StreamID, 128, "");
  }
}

EVENT_HANDLE DeviceModule::RegisterErrorEvent() {
  if (!SupportsErrorEvents())
    throw zo::ETLNotImplemented(zo::FormatString("Device '%s' does not support error events", GetDeviceID().c_str()));
  zo::CCriticalSectionLocker guard(m_deviceLock);
  std::lock_guard<std::mutex> handlerGuard(m_errorHandlerLock);
  if (m_errorHandler) {
    throw zo::ETLResourceAlreadyInUse(
        zo::FormatString("An error event has already been registered for device '%s'", GetDeviceID().c_str()));
  }
  auto handler = std::make_unique<ErrorHandler>();
  const uint16_t index = ErrorEventTable().Allocate(GenTL::ToHandle(this));
  m_errorHandler = std::move(handler);
  return MakeEventHandle(EVENT_ERROR, index);
}

void DeviceModule::UnregisterErrorEvent() {
  zo::CCriticalSectionLocker guard(m_deviceLock);
  std::unique_ptr<ErrorHandler> handler;
  {
    std::lock_guard<std::mutex> handlerGuard(m_errorHandlerLock);
    if (!m_errorHandler) {
      throw zo::ETLModuleNotInitialised(
          zo::FormatString("No error event has been registered for device %s at the moment", GetDeviceID().c_str()));
    }
    // A pending EventGetData is woken (the queue is closed) before the handler is taken exclusively.
    m_errorHandler->Queue().close();
    handler = std::move(m_errorHandler);
  }
  handler->AccessLock().lockWrite();
  if (!ErrorEventTable().ReleaseObject(GenTL::ToHandle(this))) {
    handler->AccessLock().unlock();
    throw zo::EInvalidInputData("object is not registered");
  }
  handler->AccessLock().unlock();
  handler.reset();
}

void DeviceModule::PushErrorEvent(int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> guard(m_errorHandlerLock);
  if (m_errorHandler) m_errorHandler->PushEvent(ErrorHandler::MakeMessage(code, text));
}

bool DeviceModule::HasErrorHandler() {
  std::lock_guard<std::mutex> guard(m_errorHandlerLock);
  return m_errorHandler != nullptr;
}

INFO_DATATYPE DeviceModule::GetInfoType(int32_t command) {
  switch (command) {
    case DEVICE_INFO_ID:
    case DEVICE_INFO_VENDOR:
    case DEVICE_INFO_MODEL:
    case DEVICE_INFO_TLTYPE:
    case DEVICE_INFO_DISPLAYNAME:
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_LOGMSGWRITER_NAME:
      return INFO_DATATYPE_STRING;
    case DEVICE_INFO_ACCESS_STATUS:
      return INFO_DATATYPE_INT32;
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
      return INFO_DATATYPE_UINT64;
    case DEVICE_INFO_INTERFACE_COUNT:
      return INFO_DATATYPE_UINT32;
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
      return INFO_DATATYPE_BOOL8;
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Unsupported value for iInfoCmd(%s) in type section",
          GenTL::NumberAndName(command, GenTL::DeviceInfoCmdToString(command)).c_str()));
  }
}

std::string DeviceModule::GetInfoAsString(int32_t command) {
  const RegisterBlock& r = Registers();
  switch (command) {
    case DEVICE_INFO_ID:
      return GetDeviceID();
    case DEVICE_INFO_VENDOR:
      return r.String(Regs::DeviceVendorName, 32);
    case DEVICE_INFO_MODEL:
      return r.String(Regs::DeviceModelName, 32);
    case DEVICE_INFO_TLTYPE:
      return GetTLType();
    case DEVICE_INFO_DISPLAYNAME:
      return zo::FormatString("%s %s", r.String(Regs::DeviceVendorName, 32).c_str(), GetDeviceID().c_str());
    case DEVICE_INFO_LOGMSGWRITER_NAME:
      return m_logWriter ? m_logWriter->name() : std::string();
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Unsupported value for iInfoCmd(%s) in value section",
          GenTL::NumberAndName(command, GenTL::DeviceInfoCmdToString(command)).c_str()));
  }
}

void DeviceModule::GetInfo(int32_t command, void* buffer, size_t* size) {
  switch (command) {
    case DEVICE_INFO_ACCESS_STATUS:
      return GenTL::copyInt32ToBuffer(GetCurrentAccessStatus(), buffer, size);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
      return GenTL::copyUInt64ToBuffer(GetTimestampFrequency(), buffer, size);
    case DEVICE_INFO_INTERFACE_COUNT:
      return GenTL::copyUInt32ToBuffer(m_interfaceCount, buffer, size);
    default:
      return GenTL::copyStringToBuffer(GetInfoAsString(command), buffer, size);
  }
}

void DeviceModule::SetInfo(int32_t command, const void* /*buffer*/, size_t /*size*/) {
  throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                                 GenTL::NumberAndName(command, GenTL::DeviceInfoCmdToString(command)).c_str()));
}

void DeviceModule::SetInterfaceInfo(uint32_t /*interfaceIndex*/, int32_t command, const void* /*buffer*/,
                                    size_t /*size*/) {
  throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s)",
                                                 GenTL::NumberAndName(command, GenTL::DeviceInfoCmdToString(command)).c_str()));
}

void DeviceModule::GetInterfaceInfo(uint32_t /*interfaceIndex*/, int32_t command, INFO_DATATYPE* /*type*/,
                                    void* /*buffer*/, size_t* /*size*/) {
  throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                                 GenTL::NumberAndName(command, GenTL::DeviceInfoCmdToString(command)).c_str()));
}

void DeviceModule::QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  *type = GetInfoType(command);
  GetInfo(command, buffer, size);
}

void DeviceModule::SetParam(int32_t command, const void* buffer, size_t size) {
  GenTL::CheckBufferPointer(buffer);
  SetInfo(command, buffer, size);
}

void DeviceModule::SetInterfaceParam(uint32_t interfaceIndex, int32_t command, const void* buffer, size_t size) {
  GenTL::CheckBufferPointer(buffer);
  SetInterfaceInfo(interfaceIndex, command, buffer, size);
}

// ---------------------------------------------------------------------------------------------
EventHandleTable& DeviceModuleTable() {
  static EventHandleTable table;
  return table;
}

void RemoveDeviceFromListOfOpenDevices(zo::LogMsgWriter* writer, DeviceModule* device) {
  if (GenTL::RemoveOpenDevice(device)) return;
  (writer ? *writer : GenTL::Log())
      .writeError("%s: This device was open but was not registered in the list of open devices.\n",
                  "RemoveDeviceFromListOfOpenDevices");
}

zo::VersionInfo zo::ExtractFirmwareVersion(const std::string& text) {
  VersionInfo result;
  std::vector<std::string> tokens;
  zo::SplitString(text, ";", tokens);
  for (const std::string& token : tokens) {
    std::vector<std::string> pair;
    if (SplitAtSeparator(token, "=", pair) != 2 || pair[0] != "FW") continue;
    VersionInfo version;
    if (version.FromString(pair[1], ".") == 4)
      result = version;
    else
      result = VersionInfo();
  }
  return result;
}
