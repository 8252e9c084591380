// Names of the GenTL enumerations.
#include "info_names.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace GenTL {

namespace {

using Names = std::initializer_list<std::pair<int32_t, const char*>>;

std::string lookup(int32_t value, Names names, const char* unknownFormat) {
  for (const auto& entry : names)
    if (entry.first == value) return entry.second;
  char text[64];
  std::snprintf(text, sizeof(text), unknownFormat, static_cast<int>(value));
  return text;
}

}  // namespace

std::string NumberAndName(int32_t value, const std::string& name) {
  return std::to_string(value) + "(" + name + ")";
}

std::string TLInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "TL_INFO_ID"},
                 {1, "TL_INFO_VENDOR"},
                 {2, "TL_INFO_MODEL"},
                 {3, "TL_INFO_VERSION"},
                 {4, "TL_INFO_TLTYPE"},
                 {5, "TL_INFO_NAME"},
                 {6, "TL_INFO_PATHNAME"},
                 {7, "TL_INFO_DISPLAYNAME"},
                 {8, "TL_INFO_CHAR_ENCODING"},
                 {9, "TL_INFO_GENTL_VER_MAJOR"},
                 {10, "TL_INFO_GENTL_VER_MINOR"},
                 {1000, "TL_INFO_LEGACY_MODE"},
                 {1001, "TL_INFO_PRODUCTION_FEATURES_UNLOCKED"}},
                "UNKNOWN OR CUSTOM TL_INFO_CMD(%d)");
}

std::string InterfaceInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "INTERFACE_INFO_ID"},
                 {1, "INTERFACE_INFO_DISPLAYNAME"},
                 {2, "INTERFACE_INFO_TLTYPE"},
                 {1000, "INTERFACE_INFO_MAC_STRING"},
                 {1001, "INTERFACE_INFO_MAC"},
                 {1002, "INTERFACE_INFO_IP_STRINGLIST"},
                 {1003, "INTERFACE_INFO_IP"},
                 {1004, "INTERFACE_INFO_NETMASK_STRINGLIST"},
                 {1005, "INTERFACE_INFO_NETMASK"},
                 {1006, "INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE"},
                 {1007, "INTERFACE_INFO_GATEWAY"},
                 {1008, "INTERFACE_INFO_NAME"},
                 {1009, "INTERFACE_INFO_MTU"},
                 {1010, "INTERFACE_INFO_LINK_SPEED"},
                 {1011, "INTERFACE_INFO_UNUSED_IP_STRINGLIST"}},
                "UNKNOWN OR CUSTOM INTERFACE_INFO_CMD(%d)");
}

std::string DeviceInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "DEVICE_INFO_ID"},
                 {1, "DEVICE_INFO_VENDOR"},
                 {2, "DEVICE_INFO_MODEL"},
                 {3, "DEVICE_INFO_TLTYPE"},
                 {4, "DEVICE_INFO_DISPLAYNAME"},
                 {5, "DEVICE_INFO_ACCESS_STATUS"},
                 {6, "DEVICE_INFO_USER_DEFINED_NAME"},
                 {7, "DEVICE_INFO_SERIAL_NUMBER"},
                 {8, "DEVICE_INFO_VERSION"},
                 {9, "DEVICE_INFO_TIMESTAMP_FREQUENCY"},
                 {1000, "DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO"},
                 {1001, "DEVICE_INFO_GVCP_MESSAGE_TIMEOUT"},
                 {1002, "DEVICE_INFO_LOGMSGWRITER_NAME"},
                 {1004, "DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME"},
                 {1005, "DEVICE_INFO_PERSISTENT_IP_STRING"},
                 {1006, "DEVICE_INFO_PERSISTENT_NETMASK_STRING"},
                 {1007, "DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING"},
                 {1008, "DEVICE_INFO_CURRENT_NETMASK_STRING"},
                 {1009, "DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING"},
                 {1010, "DEVICE_INFO_INTERFACE_COUNT"},
                 {1011, "DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE"},
                 {1012, "DEVICE_INFO_IP_STRING"},
                 {1013, "DEVICE_INFO_MAC_STRING"},
                 {1016, "DEVICE_INFO_MAC"},
                 {1017, "DEVICE_INFO_IP"},
                 {1018, "DEVICE_INFO_SUBNET"},
                 {1019, "DEVICE_INFO_GATEWAY"},
                 {1020, "DEVICE_INFO_SUPPORTS_IP_LLA"},
                 {1021, "DEVICE_INFO_SUPPORTS_IP_DHCP"},
                 {1022, "DEVICE_INFO_SUPPORTS_IP_PERSISTENT"},
                 {1023, "DEVICE_INFO_CURRENT_IP_LLA"},
                 {1024, "DEVICE_INFO_CURRENT_IP_DHCP"},
                 {1025, "DEVICE_INFO_CURRENT_IP_PERSISTENT"},
                 {1028, "DEVICE_INFO_ADAPTERNAME"},
                 {1029, "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED"},
                 {1030, "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE"},
                 {1031, "DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY"},
                 {1032, "DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED"},
                 {1033, "DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER"},
                 {1034, "DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER"},
                 {1035, "DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE"},
                 {1036, "DEVICE_INFO_FIRMWARE_VERSION_LATEST"},
                 {1037, "DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL"},
                 {1040, "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING"},
                 {1041, "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING"},
                 {1042, "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS"},
                 {1043, "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK"}},
                "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(%d)");
}

std::string StreamInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "STREAM_INFO_ID"},
                 {1, "STREAM_INFO_NUM_DELIVERED"},
                 {2, "STREAM_INFO_NUM_UNDERRUN"},
                 {3, "STREAM_INFO_NUM_ANNOUNCED"},
                 {4, "STREAM_INFO_NUM_QUEUED"},
                 {5, "STREAM_INFO_NUM_AWAIT_DELIVERY"},
                 {6, "STREAM_INFO_NUM_STARTED"},
                 {7, "STREAM_INFO_PAYLOAD_SIZE"},
                 {8, "STREAM_INFO_IS_GRABBING"},
                 {9, "STREAM_INFO_DEFINES_PAYLOADSIZE"},
                 {10, "STREAM_INFO_TLTYPE"},
                 {11, "STREAM_INFO_NUM_CHUNKS_MAX"},
                 {12, "STREAM_INFO_BUF_ANNOUNCE_MIN"},
                 {13, "STREAM_INFO_BUF_ALIGNMENT"},
                 {14, "STREAM_INFO_FLOW_TABLE"},
                 {15, "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
                 {1000, "STREAM_INFO_NUM_PENDING"},
                 {1001, "STREAM_INFO_RESEND_PARAMS"},
                 {1002, "STREAM_INFO_NUM_ANNOUNCE_MAX"},
                 {1003, "STREAM_INFO_SCPS"},
                 {1004, "STREAM_INFO_DO_RESET_STATISTICS"}},
                "UNKNOWN OR CUSTOM STREAM_INFO_CMD(%d)");
}

std::string BufferInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "BUFFER_INFO_BASE"},
                 {1, "BUFFER_INFO_SIZE"},
                 {2, "BUFFER_INFO_USER_PTR"},
                 {3, "BUFFER_INFO_TIMESTAMP"},
                 {4, "BUFFER_INFO_NEW_DATA"},
                 {5, "BUFFER_INFO_IS_QUEUED"},
                 {6, "BUFFER_INFO_IS_ACQUIRING"},
                 {7, "BUFFER_INFO_IS_INCOMPLETE"},
                 {8, "BUFFER_INFO_TLTYPE"},
                 {9, "BUFFER_INFO_SIZE_FILLED"},
                 {10, "BUFFER_INFO_WIDTH"},
                 {11, "BUFFER_INFO_HEIGHT"},
                 {12, "BUFFER_INFO_XOFFSET"},
                 {13, "BUFFER_INFO_YOFFSET"},
                 {14, "BUFFER_INFO_XPADDING"},
                 {15, "BUFFER_INFO_YPADDING"},
                 {16, "BUFFER_INFO_FRAMEID"},
                 {17, "BUFFER_INFO_IMAGEPRESENT"},
                 {18, "BUFFER_INFO_IMAGEOFFSET"},
                 {19, "BUFFER_INFO_PAYLOADTYPE"},
                 {20, "BUFFER_INFO_PIXELFORMAT"},
                 {21, "BUFFER_INFO_PIXELFORMAT_NAMESPACE"},
                 {22, "BUFFER_INFO_DELIVERED_IMAGEHEIGHT"},
                 {23, "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE"},
                 {24, "BUFFER_INFO_CHUNKLAYOUTID"},
                 {25, "BUFFER_INFO_FILENAME"},
                 {26, "BUFFER_INFO_PIXEL_ENDIANNESS"},
                 {27, "BUFFER_INFO_DATA_SIZE"},
                 {28, "BUFFER_INFO_TIMESTAMP_NS"},
                 {29, "BUFFER_INFO_DATA_LARGER_THAN_BUFFER"},
                 {30, "BUFFER_INFO_CONTAINS_CHUNKDATA"},
                 {31, "BUFFER_INFO_IS_COMPOSITE"},
                 {1000, "BUFFER_INFO_FULL"},
                 {1001, "BUFFER_INFO_NUM_PACKETS_MISSING"},
                 {1002, "BUFFER_INFO_NUM_PACKETS_RECOVERED"},
                 {1003, "BUFFER_INFO_NUM_RETRANSMITS_ISSUED"},
                 {1004, "BUFFER_INFO_IS_CORRUPT"}},
                "UNKNOWN OR CUSTOM BUFFER_INFO_CMD(%d)");
}

std::string BufferPartInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "BUFFER_PART_INFO_BASE"},
                 {1, "BUFFER_PART_INFO_DATA_SIZE"},
                 {2, "BUFFER_PART_INFO_DATA_TYPE"},
                 {3, "BUFFER_PART_INFO_DATA_FORMAT"},
                 {4, "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE"},
                 {5, "BUFFER_PART_INFO_WIDTH"},
                 {6, "BUFFER_PART_INFO_HEIGHT"},
                 {7, "BUFFER_PART_INFO_XOFFSET"},
                 {8, "BUFFER_PART_INFO_YOFFSET"},
                 {9, "BUFFER_PART_INFO_XPADDING"},
                 {10, "BUFFER_PART_INFO_SOURCE_ID"},
                 {11, "BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT"},
                 {12, "BUFFER_PART_INFO_REGION_ID"},
                 {13, "BUFFER_PART_INFO_DATA_PURPOSE_ID"},
                 {1000, "BUFFER_PART_INFO_FULL"}},
                "UNKNOWN OR CUSTOM BUFFER_PART_INFO_CMD(%d)");
}

std::string PortInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "PORT_INFO_ID"},
                 {1, "PORT_INFO_VENDOR"},
                 {2, "PORT_INFO_MODEL"},
                 {3, "PORT_INFO_TLTYPE"},
                 {4, "PORT_INFO_MODULE"},
                 {5, "PORT_INFO_LITTLE_ENDIAN"},
                 {6, "PORT_INFO_BIG_ENDIAN"},
                 {7, "PORT_INFO_ACCESS_READ"},
                 {8, "PORT_INFO_ACCESS_WRITE"},
                 {9, "PORT_INFO_ACCESS_NA"},
                 {10, "PORT_INFO_ACCESS_NI"},
                 {11, "PORT_INFO_VERSION"},
                 {12, "PORT_INFO_PORTNAME"}},
                "UNKNOWN OR CUSTOM PORT_INFO_CMD(%d)");
}

std::string URLInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "URL_INFO_URL"},
                 {1, "URL_INFO_SCHEMA_VER_MAJOR"},
                 {2, "URL_INFO_SCHEMA_VER_MINOR"},
                 {3, "URL_INFO_FILE_VER_MAJOR"},
                 {4, "URL_INFO_FILE_VER_MINOR"},
                 {5, "URL_INFO_FILE_VER_SUBMINOR"},
                 {6, "URL_INFO_FILE_SHA1_HASH"},
                 {7, "URL_INFO_FILE_REGISTER_ADDRESS"},
                 {8, "URL_INFO_FILE_SIZE"},
                 {9, "URL_INFO_SCHEME"},
                 {10, "URL_INFO_FILENAME"}},
                "UNKNOWN OR CUSTOM URL_INFO_CMD(%d)");
}

std::string EventInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "EVENT_EVENT_TYPE"},
                 {1, "EVENT_NUM_IN_QUEUE"},
                 {2, "EVENT_NUM_FIRED"},
                 {3, "EVENT_SIZE_MAX"},
                 {4, "EVENT_INFO_DATA_SIZE_MAX"}},
                "UNKNOWN OR CUSTOM EVENT_INFO_CMD(%d)");
}

std::string EventDataInfoCmdToString(int32_t command) {
  return lookup(command, {{0, "EVENT_DATA_ID"}, {1, "EVENT_DATA_VALUE"}, {2, "EVENT_DATA_NUMID"}},
                "UNKNOWN OR CUSTOM EVENT_DATA_INFO_CMD(%d)");
}

std::string EventTypeToString(int32_t type) {
  return lookup(type,
                {{0, "EVENT_ERROR"},
                 {1, "EVENT_NEW_BUFFER"},
                 {2, "EVENT_FEATURE_INVALIDATE"},
                 {3, "EVENT_FEATURE_CHANGE"},
                 {4, "EVENT_REMOTE_DEVICE"},
                 {5, "EVENT_MODULE"}},
                "UNKNOWN OR CUSTOM EVENT_TYPE(%d)");
}

std::string DeviceAccessFlagsToString(int32_t flags) {
  return lookup(flags,
                {{0, "DEVICE_ACCESS_UNKNOWN"},
                 {1, "DEVICE_ACCESS_NONE"},
                 {2, "DEVICE_ACCESS_READONLY"},
                 {3, "DEVICE_ACCESS_CONTROL"},
                 {4, "DEVICE_ACCESS_EXCLUSIVE"}},
                "UNKNOWN OR CUSTOM DEVICE_ACCESS_FLAGS(%d)");
}

std::string DeviceAccessStatusToString(int32_t status) {
  return lookup(status,
                {{0, "DEVICE_ACCESS_STATUS_UNKNOWN"},
                 {1, "DEVICE_ACCESS_STATUS_READWRITE"},
                 {2, "DEVICE_ACCESS_STATUS_READONLY"},
                 {3, "DEVICE_ACCESS_STATUS_NOACCESS"},
                 {4, "DEVICE_ACCESS_STATUS_BUSY"},
                 {5, "DEVICE_ACCESS_STATUS_OPEN_READWRITE"},
                 {6, "DEVICE_ACCESS_STATUS_OPEN_READONLY"}},
                "UNKNOWN OR CUSTOM DEVICE_ACCESS_STATUS(%d)");
}

std::string AcqQueueTypeToString(int32_t operation) {
  return lookup(operation,
                {{0, "ACQ_QUEUE_INPUT_TO_OUTPUT"},
                 {1, "ACQ_QUEUE_OUTPUT_DISCARD"},
                 {2, "ACQ_QUEUE_ALL_TO_INPUT"},
                 {3, "ACQ_QUEUE_UNQUEUED_TO_INPUT"},
                 {4, "ACQ_QUEUE_ALL_DISCARD"}},
                "UNKNOWN OR CUSTOM ACQ_QUEUE_TYPE(%d)");
}

std::string PayloadTypeToString(int32_t type) {
  return lookup(type,
                {{0, "PAYLOAD_TYPE_UNKNOWN"},
                 {1, "PAYLOAD_TYPE_IMAGE"},
                 {2, "PAYLOAD_TYPE_RAW_DATA"},
                 {3, "PAYLOAD_TYPE_FILE"},
                 {4, "PAYLOAD_TYPE_CHUNK_DATA"},
                 {5, "PAYLOAD_TYPE_JPEG"},
                 {6, "PAYLOAD_TYPE_JPEG2000"},
                 {7, "PAYLOAD_TYPE_H264"},
                 {8, "PAYLOAD_TYPE_CHUNK_ONLY"},
                 {9, "PAYLOAD_TYPE_DEVICE_SPECIFIC"},
                 {10, "PAYLOAD_TYPE_MULTI_PART"},
                 {11, "PAYLOAD_TYPE_GENDC"}},
                "UNKNOWN OR CUSTOM PAYLOADTYPE_INFO_ID(%d)");
}

std::string SegmentInfoCmdToString(int32_t command) {
  return lookup(command,
                {{0, "SEGMENT_INFO_BASE"},
                 {1, "SEGMENT_INFO_SIZE"},
                 {2, "SEGMENT_INFO_IS_INCOMPLETE"},
                 {3, "SEGMENT_INFO_SIZE_FILLED"},
                 {4, "SEGMENT_INFO_DATA_SIZE"}},
                "UNKNOWN OR CUSTOM SEGMENT_INFO_CMD(%d)");
}

std::string FlowInfoCmdToString(int32_t command) {
  return lookup(command, {{0, "FLOW_INFO_SIZE"}}, "UNKNOWN OR CUSTOM FLOW_INFO_CMD(%d)");
}

}  // namespace GenTL
