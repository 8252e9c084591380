// Symbolic names of GenTL values for log messages.
#include "gentl_value_names.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace zo {

namespace {

using NameTable = std::map<int32_t, const char*>;

const char* Lookup(const NameTable& table, int32_t value, char (&fallback)[64], const char* fallbackFormat) {
  const auto it = table.find(value);
  if (it != table.end()) return it->second;
  FormatToBuffer(fallback, sizeof fallback, fallbackFormat, value);
  return fallback;
}

// A run of consecutive names from first.
NameTable Run(int32_t first, std::initializer_list<const char*> names, NameTable table = {}) {
  for (const char* name : names) table[first++] = name;
  return table;
}

}  // namespace

int FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) return -1;
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

const char* AcqQueueTypeToString(int32_t value) {
  static const NameTable table = Run(0, {"ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD",
                                         "ACQ_QUEUE_ALL_TO_INPUT", "ACQ_QUEUE_UNQUEUED_TO_INPUT",
                                         "ACQ_QUEUE_ALL_DISCARD"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM ACQ_QUEUE_TYPE(%d)");
}

const char* BufferInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"BUFFER_INFO_BASE", "BUFFER_INFO_SIZE", "BUFFER_INFO_USER_PTR", "BUFFER_INFO_TIMESTAMP",
                          "BUFFER_INFO_NEW_DATA", "BUFFER_INFO_IS_QUEUED", "BUFFER_INFO_IS_ACQUIRING",
                          "BUFFER_INFO_IS_INCOMPLETE", "BUFFER_INFO_TLTYPE", "BUFFER_INFO_SIZE_FILLED",
                          "BUFFER_INFO_WIDTH", "BUFFER_INFO_HEIGHT", "BUFFER_INFO_XOFFSET", "BUFFER_INFO_YOFFSET",
                          "BUFFER_INFO_XPADDING", "BUFFER_INFO_YPADDING", "BUFFER_INFO_FRAMEID",
                          "BUFFER_INFO_IMAGEPRESENT", "BUFFER_INFO_IMAGEOFFSET", "BUFFER_INFO_PAYLOADTYPE",
                          "BUFFER_INFO_PIXELFORMAT", "BUFFER_INFO_PIXELFORMAT_NAMESPACE", "BUFFER_INFO_DELIVERED_IMAGEHEIGHT",
                          "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE", "BUFFER_INFO_CHUNKLAYOUTID", "BUFFER_INFO_FILENAME",
                          "BUFFER_INFO_PIXEL_ENDIANNESS", "BUFFER_INFO_DATA_SIZE", "BUFFER_INFO_TIMESTAMP_NS",
                          "BUFFER_INFO_DATA_LARGER_THAN_BUFFER", "BUFFER_INFO_CONTAINS_CHUNKDATA",
                          "BUFFER_INFO_IS_COMPOSITE"});
    return Run(1000, {"BUFFER_INFO_FULL", "BUFFER_INFO_NUM_PACKETS_MISSING", "BUFFER_INFO_NUM_PACKETS_RECOVERED",
                      "BUFFER_INFO_NUM_RETRANSMITS_ISSUED", "BUFFER_INFO_IS_CORRUPT"},
               t);
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM BUFFER_INFO_CMD(%d)");
}

const char* BufferPartInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"BUFFER_PART_INFO_BASE", "BUFFER_PART_INFO_DATA_SIZE", "BUFFER_PART_INFO_DATA_TYPE",
                          "BUFFER_PART_INFO_DATA_FORMAT", "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE",
                          "BUFFER_PART_INFO_WIDTH", "BUFFER_PART_INFO_HEIGHT", "BUFFER_PART_INFO_XOFFSET",
                          "BUFFER_PART_INFO_YOFFSET", "BUFFER_PART_INFO_XPADDING", "BUFFER_PART_INFO_SOURCE_ID",
                          "BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT", "BUFFER_PART_INFO_REGION_ID",
                          "BUFFER_PART_INFO_DATA_PURPOSE_ID"});
    t[1000] = "BUFFER_PART_INFO_FULL";
    return t;
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM BUFFER_PART_INFO_CMD(%d)");
}

const char* DeviceInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"DEVICE_INFO_ID", "DEVICE_INFO_VENDOR", "DEVICE_INFO_MODEL", "DEVICE_INFO_TLTYPE",
                          "DEVICE_INFO_DISPLAYNAME", "DEVICE_INFO_ACCESS_STATUS", "DEVICE_INFO_USER_DEFINED_NAME",
                          "DEVICE_INFO_SERIAL_NUMBER", "DEVICE_INFO_VERSION", "DEVICE_INFO_TIMESTAMP_FREQUENCY"});
    t = Run(1000, {"DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO", "DEVICE_INFO_GVCP_MESSAGE_TIMEOUT",
                   "DEVICE_INFO_LOGMSGWRITER_NAME"},
            t);
    t = Run(1004, {"DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME", "DEVICE_INFO_PERSISTENT_IP_STRING",
                   "DEVICE_INFO_PERSISTENT_NETMASK_STRING", "DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING",
                   "DEVICE_INFO_CURRENT_NETMASK_STRING", "DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING",
                   "DEVICE_INFO_INTERFACE_COUNT", "DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE", "DEVICE_INFO_IP_STRING",
                   "DEVICE_INFO_MAC_STRING"},
            t);
    t = Run(1016, {"DEVICE_INFO_MAC", "DEVICE_INFO_IP", "DEVICE_INFO_SUBNET", "DEVICE_INFO_GATEWAY",
                   "DEVICE_INFO_SUPPORTS_IP_LLA", "DEVICE_INFO_SUPPORTS_IP_DHCP", "DEVICE_INFO_SUPPORTS_IP_PERSISTENT",
                   "DEVICE_INFO_CURRENT_IP_LLA", "DEVICE_INFO_CURRENT_IP_DHCP", "DEVICE_INFO_CURRENT_IP_PERSISTENT"},
            t);
    t = Run(1028, {"DEVICE_INFO_ADAPTERNAME", "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED",
                   "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE", "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY",
                   "DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED", "DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER",
                   "DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER", "DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE",
                   "DEVICE_INFO_FIRMWARE_VERSION_LATEST", "DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL"},
            t);
    return Run(1040, {"DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING",
                      "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING",
                      "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS", "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK"},
               t);
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(%d)");
}

const char* EventInfoCmdToString(int32_t value) {
  static const NameTable table = Run(0, {"EVENT_EVENT_TYPE", "EVENT_NUM_IN_QUEUE", "EVENT_NUM_FIRED",
                                         "EVENT_SIZE_MAX", "EVENT_INFO_DATA_SIZE_MAX"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM EVENT_INFO_CMD(%d)");
}

const char* EventTypeToString(int32_t value) {
  static const NameTable table = Run(0, {"EVENT_ERROR", "EVENT_NEW_BUFFER", "EVENT_FEATURE_INVALIDATE",
                                         "EVENT_FEATURE_CHANGE", "EVENT_REMOTE_DEVICE", "EVENT_MODULE"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM EVENT_TYPE(%d)");
}

const char* GCErrorToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(-1023, {"GC_ERR_AMBIGUOUS", "GC_ERR_BUSY", "GC_ERR_OUT_OF_MEMORY", "GC_ERR_RESOURCE_EXHAUSTED",
                              "GC_ERR_INVALID_VALUE", "GC_ERR_PARSING_CHUNK_DATA", "GC_ERR_INVALID_INDEX",
                              "GC_ERR_BUFFER_TOO_SMALL", "GC_ERR_INVALID_ADDRESS", "GC_ERR_NOT_AVAILABLE",
                              "GC_ERR_INVALID_BUFFER", "GC_ERR_ABORT", "GC_ERR_TIMEOUT", "GC_ERR_IO",
                              "GC_ERR_INVALID_PARAMETER", "GC_ERR_NO_DATA", "GC_ERR_INVALID_ID",
                              "GC_ERR_INVALID_HANDLE", "GC_ERR_ACCESS_DENIED", "GC_ERR_RESOURCE_IN_USE",
                              "GC_ERR_NOT_IMPLEMENTED", "GC_ERR_NOT_INITIALIZED", "GC_ERR_ERROR"});
    t[0] = "GC_ERR_SUCCESS";
    return t;
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM GC_ERROR(%d)");
}

const char* InfoDataTypeToString(int32_t value) {
  static const NameTable table = Run(0, {"INFO_DATATYPE_UNKNOWN", "INFO_DATATYPE_STRING", "INFO_DATATYPE_STRINGLIST",
                                         "INFO_DATATYPE_INT16", "INFO_DATATYPE_UINT16", "INFO_DATATYPE_INT32",
                                         "INFO_DATATYPE_UINT32", "INFO_DATATYPE_INT64", "INFO_DATATYPE_UINT64",
                                         "INFO_DATATYPE_FLOAT64", "INFO_DATATYPE_PTR", "INFO_DATATYPE_BOOL8",
                                         "INFO_DATATYPE_SIZET", "INFO_DATATYPE_BUFFER"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM INFO_DATATYPE(%d)");
}

const char* InterfaceInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"INTERFACE_INFO_ID", "INTERFACE_INFO_DISPLAYNAME", "INTERFACE_INFO_TLTYPE"});
    return Run(1000, {"INTERFACE_INFO_MAC_STRING", "INTERFACE_INFO_MAC", "INTERFACE_INFO_IP_STRINGLIST",
                      "INTERFACE_INFO_IP", "INTERFACE_INFO_NETMASK_STRINGLIST", "INTERFACE_INFO_NETMASK",
                      "INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE", "INTERFACE_INFO_GATEWAY", "INTERFACE_INFO_NAME",
                      "INTERFACE_INFO_MTU", "INTERFACE_INFO_LINK_SPEED", "INTERFACE_INFO_UNUSED_IP_STRINGLIST"},
               t);
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM INTERFACE_INFO_CMD(%d)");
}

const char* PortInfoCmdToString(int32_t value) {
  static const NameTable table =
      Run(0, {"PORT_INFO_ID", "PORT_INFO_VENDOR", "PORT_INFO_MODEL", "PORT_INFO_TLTYPE", "PORT_INFO_MODULE",
              "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN", "PORT_INFO_ACCESS_READ", "PORT_INFO_ACCESS_WRITE",
              "PORT_INFO_ACCESS_NA", "PORT_INFO_ACCESS_NI", "PORT_INFO_VERSION", "PORT_INFO_PORTNAME"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM PORT_INFO_CMD(%d)");
}

const char* StreamInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"STREAM_INFO_ID", "STREAM_INFO_NUM_DELIVERED", "STREAM_INFO_NUM_UNDERRUN",
                          "STREAM_INFO_NUM_ANNOUNCED", "STREAM_INFO_NUM_QUEUED", "STREAM_INFO_NUM_AWAIT_DELIVERY",
                          "STREAM_INFO_NUM_STARTED", "STREAM_INFO_PAYLOAD_SIZE", "STREAM_INFO_IS_GRABBING",
                          "STREAM_INFO_DEFINES_PAYLOADSIZE", "STREAM_INFO_TLTYPE", "STREAM_INFO_NUM_CHUNKS_MAX",
                          "STREAM_INFO_BUF_ANNOUNCE_MIN", "STREAM_INFO_BUF_ALIGNMENT", "STREAM_INFO_FLOW_TABLE",
                          "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"});
    return Run(1000, {"STREAM_INFO_NUM_PENDING", "STREAM_INFO_RESEND_PARAMS", "STREAM_INFO_NUM_ANNOUNCE_MAX",
                      "STREAM_INFO_SCPS", "STREAM_INFO_DO_RESET_STATISTICS"},
               t);
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM STREAM_INFO_CMD(%d)");
}

const char* TLInfoCmdToString(int32_t value) {
  static const NameTable table = [] {
    NameTable t = Run(0, {"TL_INFO_ID", "TL_INFO_VENDOR", "TL_INFO_MODEL", "TL_INFO_VERSION", "TL_INFO_TLTYPE",
                          "TL_INFO_NAME", "TL_INFO_PATHNAME", "TL_INFO_DISPLAYNAME", "TL_INFO_CHAR_ENCODING",
                          "TL_INFO_GENTL_VER_MAJOR", "TL_INFO_GENTL_VER_MINOR"});
    return Run(1000, {"TL_INFO_LEGACY_MODE", "TL_INFO_PRODUCTION_FEATURES_UNLOCKED"}, t);
  }();
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM TL_INFO_CMD(%d)");
}

const char* URLInfoCmdToString(int32_t value) {
  static const NameTable table =
      Run(0, {"URL_INFO_URL", "URL_INFO_SCHEMA_VER_MAJOR", "URL_INFO_SCHEMA_VER_MINOR", "URL_INFO_FILE_VER_MAJOR",
              "URL_INFO_FILE_VER_MINOR", "URL_INFO_FILE_VER_SUBMINOR", "URL_INFO_FILE_SHA1_HASH",
              "URL_INFO_FILE_REGISTER_ADDRESS", "URL_INFO_FILE_SIZE", "URL_INFO_SCHEME", "URL_INFO_FILENAME"});
  static char fallback[64];
  return Lookup(table, value, fallback, "UNKNOWN OR CUSTOM URL_INFO_CMD(%d)");
}

const char* GenApiAccessModeToString(int32_t value) {
  static const NameTable table = Run(0, {"GenApi::NI", "GenApi::NA", "GenApi::WO", "GenApi::RO", "GenApi::RW",
                                         "GenApi::_UndefinedAccesMode", "GenApi::_CycleDetectAccesMode"});
  const auto it = table.find(value);
  if (it != table.end()) return it->second;
  static char fallback[64];
  FormatToBuffer(fallback, sizeof fallback, "UNKNOWN/UNSUPPORTED GenApi access mode(0x%08x(%d))",
                 static_cast<unsigned>(value), value);
  return fallback;
}

}  // namespace zo
