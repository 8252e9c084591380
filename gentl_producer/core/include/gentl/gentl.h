/* The GenTL interface of camtransport: types, enumerations, information commands, packed records and
 * the exported functions, written from the public definitions of the GenICam GenTL standard (version
 * 1.6) as the producer's Parts use them, with the producer's vendor commands (ids from 1000).
 * Usable from C and C++. */
#ifndef ZO_GENTL_GENTL_H
#define ZO_GENTL_GENTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZO_GENTL_BUILDING_PRODUCER)
/* Defined as default visibility when ZO_GENTL_BUILDING_PRODUCER is set, so the symbols stay
   exported even if the library is compiled with hidden visibility. Consumers get an empty macro
   and plain declarations. */
#define GC_API_DECL __attribute__((visibility("default")))
#else
#define GC_API_DECL
#endif
/* Already contains the return type: a prototype that starts with GC_API returns int32_t, the type
   behind GC_ERROR, and must not name another one. The ordinal table below is data, so it uses
   GC_API_DECL instead. */
#define GC_API GC_API_DECL int32_t

/* One byte in C and in C++. The records below embed it, so its size is part of their binary
   layout, which a language-dependent bool type would not guarantee. */
typedef uint8_t bool8_t;

/* ---------------------------------------------------------------------------------------------
 * Handles
 * ------------------------------------------------------------------------------------------- */
typedef void* TL_HANDLE;
/* The handle types are all aliases of void*, so the compiler accepts a DEV_HANDLE where an
   IF_HANDLE is expected. Mixing them up shows at run time at the earliest, so check the argument
   order when editing calls. */
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
/* GenTL lets module handles serve as port handles for the module's own registers. The registers of
   the remote device are reached through the separate handle that DevGetPort returns. */
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
/* The module whose events are observed, as opposed to EVENT_HANDLE, which GCRegisterEvent hands
   out for one event type on that module. The registration calls take the former, the Event
   functions the latter. */
typedef void* EVENTSRC_HANDLE;
typedef void* EVENT_HANDLE;

#define GENTL_INVALID_HANDLE NULL
/* All 64 bits set. As iTimeout it means waiting without limit, as iNumToAcquire acquiring until
   stopped. It has to stay 64 bits wide on its way: cut to 32 bits it becomes 4294967295, which as
   milliseconds is a finite wait of about 49.7 days. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL
/* Version of the interface, not of the producer. Major and minor have matching TL_INFO_GENTL_VER
   commands; the command list below has none for the subminor number. */
#define GENTL_VERSION_MAJOR 1
#define GENTL_VERSION_MINOR 6
#define GENTL_VERSION_SUBMINOR 0

/* ---------------------------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------------------------- */
typedef int32_t GC_ERROR;
/* Success is 0 and the failures are negative. The enum only supplies the constants: parameters and
   record fields use the int32_t typedef, so their size does not depend on how a compiler sizes
   enums. The other lists below follow the same pattern. */
enum GC_ERROR_LIST {
  GC_ERR_SUCCESS = 0,
  GC_ERR_ERROR = -1001,
  GC_ERR_NOT_INITIALIZED = -1002,
  GC_ERR_NOT_IMPLEMENTED = -1003,
  GC_ERR_RESOURCE_IN_USE = -1004,
  GC_ERR_ACCESS_DENIED = -1005,
  GC_ERR_INVALID_HANDLE = -1006,
  GC_ERR_INVALID_ID = -1007,
  GC_ERR_NO_DATA = -1008,
  GC_ERR_INVALID_PARAMETER = -1009,
  GC_ERR_IO = -1010,
  GC_ERR_TIMEOUT = -1011,
  /* Returned by an EventGetData call that was ended by EventKill. A waiting thread should treat it
     as a request to leave its loop, unlike GC_ERR_TIMEOUT, after which waiting again makes sense. */
  GC_ERR_ABORT = -1012,
  GC_ERR_INVALID_BUFFER = -1013,
  GC_ERR_NOT_AVAILABLE = -1014,
  GC_ERR_INVALID_ADDRESS = -1015,
  /* The caller's memory cannot hold the result. In GenTLBuffer::GetChunkData the needed count has
     already been written when this condition is raised, so the caller can enlarge its array and
     repeat the call. */
  GC_ERR_BUFFER_TOO_SMALL = -1016,
  GC_ERR_INVALID_INDEX = -1017,
  GC_ERR_PARSING_CHUNK_DATA = -1018,
  GC_ERR_INVALID_VALUE = -1019,
  GC_ERR_RESOURCE_EXHAUSTED = -1020,
  GC_ERR_OUT_OF_MEMORY = -1021,
  GC_ERR_BUSY = -1022,
  GC_ERR_AMBIGUOUS = -1023,
  /* Start of the vendor range, which runs downwards: custom codes are -10000 or lower and so
     cannot collide with the standard codes above. */
  GC_ERR_CUSTOM_ID = -10000
};

/* ---------------------------------------------------------------------------------------------
 * Data types of information values
 * ------------------------------------------------------------------------------------------- */
typedef int32_t INFO_DATATYPE;
/* Tells the caller of an information function how to interpret the bytes in pBuffer. The type must
   agree with what the value code writes; in GenTLBuffer these are two separate switches,
   GetInfoType and GetInfo, which have to be changed together. */
enum INFO_DATATYPE_LIST {
  INFO_DATATYPE_UNKNOWN = 0,
  INFO_DATATYPE_STRING = 1,
  /* Several zero-terminated strings in a row, closed by one more zero. The list "a", "bc" takes 6
     bytes: a, 0, b, c, 0, 0. Reading it as a plain string yields the first entry alone. */
  INFO_DATATYPE_STRINGLIST = 2,
  INFO_DATATYPE_INT16 = 3,
  INFO_DATATYPE_UINT16 = 4,
  INFO_DATATYPE_INT32 = 5,
  INFO_DATATYPE_UINT32 = 6,
  INFO_DATATYPE_INT64 = 7,
  INFO_DATATYPE_UINT64 = 8,
  INFO_DATATYPE_FLOAT64 = 9,
  INFO_DATATYPE_PTR = 10,
  INFO_DATATYPE_BOOL8 = 11,
  /* Follows the build: 8 bytes in a 64-bit process, 4 bytes in a 32-bit one. INFO_DATATYPE_UINT64
     is 8 bytes in both, so the two are not interchangeable for a caller that sizes its variable by
     type. */
  INFO_DATATYPE_SIZET = 12,
  /* Raw bytes whose layout follows from the command. GenTLBuffer reports it for BUFFER_INFO_FULL
     and BUFFER_PART_INFO_FULL, whose values are whole records. */
  INFO_DATATYPE_BUFFER = 13,
  INFO_DATATYPE_PTRDIFF = 14,
  INFO_DATATYPE_CUSTOM_ID = 1000
};

/* ---------------------------------------------------------------------------------------------
 * Information commands
 * ------------------------------------------------------------------------------------------- */
typedef int32_t TL_INFO_CMD;
/* Shared by GCGetInfo, which needs no handle, TLGetInfo, which asks an open system, and the vendor
   setter TLIZO_GCSetParam. */
enum TL_INFO_CMD_LIST {
  TL_INFO_ID = 0,
  TL_INFO_VENDOR = 1,
  TL_INFO_MODEL = 2,
  TL_INFO_VERSION = 3,
  TL_INFO_TLTYPE = 4,
  TL_INFO_NAME = 5,
  TL_INFO_PATHNAME = 6,
  TL_INFO_DISPLAYNAME = 7,
  TL_INFO_CHAR_ENCODING = 8,
  TL_INFO_GENTL_VER_MAJOR = 9,
  TL_INFO_GENTL_VER_MINOR = 10,
  /* Marks the start of the vendor range and has the same value as the first vendor command. A
     switch can therefore list TL_INFO_CUSTOM_ID or TL_INFO_LEGACY_MODE as a case, not both. The
     interface, device, stream, buffer and buffer part lists have the same overlap. */
  TL_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  TL_INFO_LEGACY_MODE = 1000,
  TL_INFO_PRODUCTION_FEATURES_UNLOCKED = 1001
};

typedef int32_t TL_CHAR_ENCODING;
/* Reported for TL_INFO_CHAR_ENCODING and tells the consumer how to decode the strings the producer
   returns. Plain ASCII text has the same bytes in both encodings. */
enum TL_CHAR_ENCODING_LIST { TL_CHAR_ENCODING_ASCII = 0, TL_CHAR_ENCODING_UTF8 = 1 };

typedef int32_t INTERFACE_INFO_CMD;
/* Used with TLGetInterfaceInfo, which names the interface by its ID and needs no open interface,
   and with IFGetInfo, which works on an open handle. */
enum INTERFACE_INFO_CMD_LIST {
  INTERFACE_INFO_ID = 0,
  INTERFACE_INFO_DISPLAYNAME = 1,
  INTERFACE_INFO_TLTYPE = 2,
  INTERFACE_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  INTERFACE_INFO_MAC_STRING = 1000,
  INTERFACE_INFO_MAC = 1001,
  INTERFACE_INFO_IP_STRINGLIST = 1002,
  INTERFACE_INFO_IP = 1003,
  INTERFACE_INFO_NETMASK_STRINGLIST = 1004,
  INTERFACE_INFO_NETMASK = 1005,
  INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE = 1006,
  INTERFACE_INFO_GATEWAY = 1007,
  INTERFACE_INFO_NAME = 1008,
  INTERFACE_INFO_MTU = 1009,
  INTERFACE_INFO_LINK_SPEED = 1010,
  INTERFACE_INFO_UNUSED_IP_STRINGLIST = 1011
};

typedef int32_t DEVICE_INFO_CMD;
/* One numbering for many callers: IFGetDeviceInfo asks by device ID before the device is opened,
   DevGetInfo asks an open device, and the vendor getters and setters for devices take the same
   ids. */
enum DEVICE_INFO_CMD_LIST {
  DEVICE_INFO_ID = 0,
  DEVICE_INFO_VENDOR = 1,
  DEVICE_INFO_MODEL = 2,
  DEVICE_INFO_TLTYPE = 3,
  DEVICE_INFO_DISPLAYNAME = 4,
  DEVICE_INFO_ACCESS_STATUS = 5,
  DEVICE_INFO_USER_DEFINED_NAME = 6,
  DEVICE_INFO_SERIAL_NUMBER = 7,
  DEVICE_INFO_VERSION = 8,
  DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
  DEVICE_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO = 1000,
  DEVICE_INFO_GVCP_MESSAGE_TIMEOUT = 1001,
  DEVICE_INFO_LOGMSGWRITER_NAME = 1002,
  /* The vendor ids have gaps: 1003, 1014, 1015, 1026, 1027, 1038 and 1039 are not assigned here.
     The numbers are written out because callers compile them in, so do not close the gaps or let
     the compiler count. */
  DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME = 1004,
  DEVICE_INFO_PERSISTENT_IP_STRING = 1005,
  DEVICE_INFO_PERSISTENT_NETMASK_STRING = 1006,
  DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING = 1007,
  DEVICE_INFO_CURRENT_NETMASK_STRING = 1008,
  DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING = 1009,
  DEVICE_INFO_INTERFACE_COUNT = 1010,
  DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE = 1011,
  DEVICE_INFO_IP_STRING = 1012,
  DEVICE_INFO_MAC_STRING = 1013,
  DEVICE_INFO_MAC = 1016,
  DEVICE_INFO_IP = 1017,
  DEVICE_INFO_SUBNET = 1018,
  DEVICE_INFO_GATEWAY = 1019,
  DEVICE_INFO_SUPPORTS_IP_LLA = 1020,
  DEVICE_INFO_SUPPORTS_IP_DHCP = 1021,
  DEVICE_INFO_SUPPORTS_IP_PERSISTENT = 1022,
  DEVICE_INFO_CURRENT_IP_LLA = 1023,
  DEVICE_INFO_CURRENT_IP_DHCP = 1024,
  DEVICE_INFO_CURRENT_IP_PERSISTENT = 1025,
  DEVICE_INFO_ADAPTERNAME = 1028,
  DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED = 1029,
  DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE = 1030,
  DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY = 1031,
  DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED = 1032,
  DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER = 1033,
  DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER = 1034,
  DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE = 1035,
  DEVICE_INFO_FIRMWARE_VERSION_LATEST = 1036,
  DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL = 1037,
  DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING = 1040,
  DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING = 1041,
  DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS = 1042,
  DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK = 1043
};

typedef int32_t DEVICE_ACCESS_FLAGS;
/* What a caller asks for in IFOpenDevice. Do not compare it with DEVICE_ACCESS_STATUS, which
   reports the present state with its own numbering: 3 requests control here but means no access
   there. */
enum DEVICE_ACCESS_FLAGS_LIST {
  DEVICE_ACCESS_UNKNOWN = 0,
  DEVICE_ACCESS_NONE = 1,
  DEVICE_ACCESS_READONLY = 2,
  DEVICE_ACCESS_CONTROL = 3,
  DEVICE_ACCESS_EXCLUSIVE = 4,
  DEVICE_ACCESS_CUSTOM_ID = 1000
};

typedef int32_t DEVICE_ACCESS_STATUS;
enum DEVICE_ACCESS_STATUS_LIST {
  DEVICE_ACCESS_STATUS_UNKNOWN = 0,
  DEVICE_ACCESS_STATUS_READWRITE = 1,
  DEVICE_ACCESS_STATUS_READONLY = 2,
  DEVICE_ACCESS_STATUS_NOACCESS = 3,
  DEVICE_ACCESS_STATUS_BUSY = 4,
  /* The two OPEN values mean that the device is already open through this producer, whereas
     DEVICE_ACCESS_STATUS_BUSY means that somebody else holds it. */
  DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
  DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
  DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
};

typedef int32_t STREAM_INFO_CMD;
/* Read with DSGetInfo. The vendor setter TLIZO_DSSetStreamParam takes ids from the same list. */
enum STREAM_INFO_CMD_LIST {
  STREAM_INFO_ID = 0,
  STREAM_INFO_NUM_DELIVERED = 1,
  STREAM_INFO_NUM_UNDERRUN = 2,
  STREAM_INFO_NUM_ANNOUNCED = 3,
  STREAM_INFO_NUM_QUEUED = 4,
  STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
  STREAM_INFO_NUM_STARTED = 6,
  STREAM_INFO_PAYLOAD_SIZE = 7,
  STREAM_INFO_IS_GRABBING = 8,
  /* Decides where the buffer size comes from. If true, the consumer sizes its buffers by
     STREAM_INFO_PAYLOAD_SIZE; otherwise it has to take the payload size from the remote device's
     own features. */
  STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
  STREAM_INFO_TLTYPE = 10,
  STREAM_INFO_NUM_CHUNKS_MAX = 11,
  STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
  /* Matters to callers who bring their own memory to DSAnnounceBuffer. GenTLBuffer uses such a
     pointer as it is and rounds up to the alignment just for memory it allocates itself. */
  STREAM_INFO_BUF_ALIGNMENT = 13,
  STREAM_INFO_FLOW_TABLE = 14,
  STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR = 15,
  STREAM_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  STREAM_INFO_NUM_PENDING = 1000,
  STREAM_INFO_RESEND_PARAMS = 1001,
  STREAM_INFO_NUM_ANNOUNCE_MAX = 1002,
  STREAM_INFO_SCPS = 1003,
  STREAM_INFO_DO_RESET_STATISTICS = 1004
};

typedef int32_t BUFFER_INFO_CMD;
/* A new command for GenTLBuffer needs a case in GetInfoType and one in GetInfo, and an entry in
   CheckAvailable if its value is meaningless before a delivery. */
enum BUFFER_INFO_CMD_LIST {
  BUFFER_INFO_BASE = 0,
  BUFFER_INFO_SIZE = 1,
  BUFFER_INFO_USER_PTR = 2,
  BUFFER_INFO_TIMESTAMP = 3,
  BUFFER_INFO_NEW_DATA = 4,
  BUFFER_INFO_IS_QUEUED = 5,
  BUFFER_INFO_IS_ACQUIRING = 6,
  BUFFER_INFO_IS_INCOMPLETE = 7,
  BUFFER_INFO_TLTYPE = 8,
  BUFFER_INFO_SIZE_FILLED = 9,
  /* First id of a range that GenTLBuffer::CheckAvailable tests numerically: the ids 10 (this one)
     to 28 (BUFFER_INFO_TIMESTAMP_NS) are refused while the buffer has no state flags. The order of
     the ids is therefore part of the logic. */
  BUFFER_INFO_WIDTH = 10,
  BUFFER_INFO_HEIGHT = 11,
  BUFFER_INFO_XOFFSET = 12,
  BUFFER_INFO_YOFFSET = 13,
  BUFFER_INFO_XPADDING = 14,
  BUFFER_INFO_YPADDING = 15,
  BUFFER_INFO_FRAMEID = 16,
  BUFFER_INFO_IMAGEPRESENT = 17,
  BUFFER_INFO_IMAGEOFFSET = 18,
  BUFFER_INFO_PAYLOADTYPE = 19,
  BUFFER_INFO_PIXELFORMAT = 20,
  BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
  BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
  BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
  BUFFER_INFO_CHUNKLAYOUTID = 24,
  BUFFER_INFO_FILENAME = 25,
  BUFFER_INFO_PIXEL_ENDIANNESS = 26,
  BUFFER_INFO_DATA_SIZE = 27,
  /* The value of BUFFER_INFO_TIMESTAMP, which counts device ticks, converted to nanoseconds with
     the timestamp frequency. Without a frequency the conversion is reported as not available,
     while the tick value can still be read. */
  BUFFER_INFO_TIMESTAMP_NS = 28,
  BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
  BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
  BUFFER_INFO_IS_COMPOSITE = 31,
  BUFFER_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  BUFFER_INFO_FULL = 1000,
  /* Expected minus received packets, held at 0 when more packets arrived than were expected. */
  BUFFER_INFO_NUM_PACKETS_MISSING = 1001,
  BUFFER_INFO_NUM_PACKETS_RECOVERED = 1002,
  BUFFER_INFO_NUM_RETRANSMITS_ISSUED = 1003,
  BUFFER_INFO_IS_CORRUPT = 1004
};

typedef int32_t BUFFER_PART_INFO_CMD;
/* Asked per part, with an index from 0 up to one less than the number from DSGetNumBufferParts. */
enum BUFFER_PART_INFO_CMD_LIST {
  BUFFER_PART_INFO_BASE = 0,
  BUFFER_PART_INFO_DATA_SIZE = 1,
  BUFFER_PART_INFO_DATA_TYPE = 2,
  BUFFER_PART_INFO_DATA_FORMAT = 3,
  BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
  BUFFER_PART_INFO_WIDTH = 5,
  BUFFER_PART_INFO_HEIGHT = 6,
  BUFFER_PART_INFO_XOFFSET = 7,
  BUFFER_PART_INFO_YOFFSET = 8,
  BUFFER_PART_INFO_XPADDING = 9,
  BUFFER_PART_INFO_SOURCE_ID = 10,
  BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
  BUFFER_PART_INFO_REGION_ID = 12,
  BUFFER_PART_INFO_DATA_PURPOSE_ID = 13,
  BUFFER_PART_INFO_CUSTOM_ID = 1000,
  /* vendor commands */
  BUFFER_PART_INFO_FULL = 1000
};

typedef int32_t SEGMENT_INFO_CMD;
/* Describes one segment of a composite buffer, that is, one of the separate memory blocks passed
   to DSAnnounceCompositeBuffer. */
enum SEGMENT_INFO_CMD_LIST {
  SEGMENT_INFO_BASE = 0,
  SEGMENT_INFO_SIZE = 1,
  SEGMENT_INFO_IS_INCOMPLETE = 2,
  SEGMENT_INFO_SIZE_FILLED = 3,
  SEGMENT_INFO_DATA_SIZE = 4,
  SEGMENT_INFO_CUSTOM_ID = 1000
};

typedef int32_t FLOW_INFO_CMD;
enum FLOW_INFO_CMD_LIST { FLOW_INFO_SIZE = 0, FLOW_INFO_CUSTOM_ID = 1000 };

typedef int32_t PAYLOADTYPE_INFO_IDS;
/* The payload type decides which buffer commands answer. In GenTLBuffer the delivered chunk
   payload size and the chunk layout id need type 4 or 8, and part queries need type 10. */
enum PAYLOADTYPE_INFO_IDS_LIST {
  PAYLOAD_TYPE_UNKNOWN = 0,
  PAYLOAD_TYPE_IMAGE = 1,
  PAYLOAD_TYPE_RAW_DATA = 2,
  PAYLOAD_TYPE_FILE = 3,
  PAYLOAD_TYPE_CHUNK_DATA = 4,
  PAYLOAD_TYPE_JPEG = 5,
  PAYLOAD_TYPE_JPEG2000 = 6,
  PAYLOAD_TYPE_H264 = 7,
  PAYLOAD_TYPE_CHUNK_ONLY = 8,
  PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
  PAYLOAD_TYPE_MULTI_PART = 10,
  PAYLOAD_TYPE_GENDC = 11,
  PAYLOAD_TYPE_CUSTOM_ID = 1000
};

typedef int32_t PIXELFORMAT_NAMESPACE_IDS;
/* A pixel format number has a meaning only together with its namespace, so a consumer should read
   both before decoding an image. */
enum PIXELFORMAT_NAMESPACE_IDS_LIST {
  PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
  PIXELFORMAT_NAMESPACE_GEV = 1,
  PIXELFORMAT_NAMESPACE_IIDC = 2,
  PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
  PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
  PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
};

typedef int32_t PIXELENDIANNESS_IDS;
enum PIXELENDIANNESS_IDS_LIST {
  PIXELENDIANNESS_UNKNOWN = 0,
  PIXELENDIANNESS_LITTLE = 1,
  PIXELENDIANNESS_BIG = 2
};

typedef int32_t PARTDATATYPE_IDS;
/* The planar values describe a single plane. An image with three planes therefore arrives as three
   parts, each marked triplanar, which the consumer has to put together. */
enum PARTDATATYPE_IDS_LIST {
  PART_DATATYPE_UNKNOWN = 0,
  PART_DATATYPE_2D_IMAGE = 1,
  PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
  PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
  PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
  PART_DATATYPE_3D_IMAGE = 5,
  PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
  PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
  PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
  PART_DATATYPE_CONFIDENCE_MAP = 9,
  PART_DATATYPE_CHUNKDATA = 10,
  PART_DATATYPE_JPEG = 11,
  PART_DATATYPE_JPEG2000 = 12,
  PART_DATATYPE_CUSTOM_ID = 1000
};

typedef int32_t PORT_INFO_CMD;
/* Endianness and access are split over several yes/no commands instead of one command with a list
   of values, so a consumer may have to ask more than once to learn the state of a port. */
enum PORT_INFO_CMD_LIST {
  PORT_INFO_ID = 0,
  PORT_INFO_VENDOR = 1,
  PORT_INFO_MODEL = 2,
  PORT_INFO_TLTYPE = 3,
  PORT_INFO_MODULE = 4,
  PORT_INFO_LITTLE_ENDIAN = 5,
  PORT_INFO_BIG_ENDIAN = 6,
  PORT_INFO_ACCESS_READ = 7,
  PORT_INFO_ACCESS_WRITE = 8,
  PORT_INFO_ACCESS_NA = 9,
  PORT_INFO_ACCESS_NI = 10,
  PORT_INFO_VERSION = 11,
  PORT_INFO_PORTNAME = 12,
  PORT_INFO_CUSTOM_ID = 1000
};

typedef int32_t URL_INFO_CMD;
/* The parts of a description file URL. For a local URL such as Local:cam.zip;B8000;33A the
   register address is 0xB8000 and the file size 0x33A, or 826 bytes; the numbers are hexadecimal
   and the file is fetched through GCReadPort. */
enum URL_INFO_CMD_LIST {
  URL_INFO_URL = 0,
  URL_INFO_SCHEMA_VER_MAJOR = 1,
  URL_INFO_SCHEMA_VER_MINOR = 2,
  URL_INFO_FILE_VER_MAJOR = 3,
  URL_INFO_FILE_VER_MINOR = 4,
  URL_INFO_FILE_VER_SUBMINOR = 5,
  URL_INFO_FILE_SHA1_HASH = 6,
  URL_INFO_FILE_REGISTER_ADDRESS = 7,
  URL_INFO_FILE_SIZE = 8,
  URL_INFO_SCHEME = 9,
  URL_INFO_FILENAME = 10,
  URL_INFO_CUSTOM_ID = 1000
};

typedef int32_t URL_SCHEME_IDS;
enum URL_SCHEME_IDS_LIST { URL_SCHEME_LOCAL = 0, URL_SCHEME_HTTP = 1, URL_SCHEME_FILE = 2, URL_SCHEME_CUSTOM_ID = 1000 };

typedef int32_t ACQ_START_FLAGS;
enum ACQ_START_FLAGS_LIST { ACQ_START_FLAGS_DEFAULT = 0, ACQ_START_FLAGS_CUSTOM_ID = 1000 };

typedef int32_t ACQ_STOP_FLAGS;
/* The default stop lets the buffer being filled finish first. The KILL flag stops at once and
   gives up that buffer's data. */
enum ACQ_STOP_FLAGS_LIST { ACQ_STOP_FLAGS_DEFAULT = 0, ACQ_STOP_FLAGS_KILL = 1, ACQ_STOP_FLAGS_CUSTOM_ID = 1000 };

typedef int32_t ACQ_QUEUE_TYPE;
enum ACQ_QUEUE_TYPE_LIST {
  /* Hands the buffers waiting in the input pool to the output queue although nothing was written
     to them. Check BUFFER_INFO_NEW_DATA before using such a buffer's contents. */
  ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
  /* Drops the filled buffers that were not fetched yet. They stay announced but are in no queue,
     so they are not filled again until they are queued. */
  ACQ_QUEUE_OUTPUT_DISCARD = 1,
  /* Puts all announced buffers into the input pool, including those in the output queue, whose
     undelivered images are lost. */
  ACQ_QUEUE_ALL_TO_INPUT = 2,
  /* Affects just the buffers that are in neither queue, so pending deliveries survive, unlike with
     ACQ_QUEUE_ALL_TO_INPUT. */
  ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
  /* Takes all buffers out of both queues. They remain announced, which makes this the usual step
     before revoking them. */
  ACQ_QUEUE_ALL_DISCARD = 4
};

typedef int32_t EVENT_TYPE;
/* Chosen in GCRegisterEvent. It also fixes the layout of the data: EVENT_NEW_BUFFER yields
   EVENT_NEW_BUFFER_DATA and EVENT_ERROR yields ZO_EVENT_ERROR_DATA. */
enum EVENT_TYPE_LIST {
  EVENT_ERROR = 0,
  EVENT_NEW_BUFFER = 1,
  EVENT_FEATURE_INVALIDATE = 2,
  EVENT_FEATURE_CHANGE = 3,
  EVENT_REMOTE_DEVICE = 4,
  EVENT_MODULE = 5,
  EVENT_CUSTOM_ID = 1000
};

typedef int32_t EVENT_INFO_CMD;
enum EVENT_INFO_CMD_LIST {
  EVENT_EVENT_TYPE = 0,
  EVENT_NUM_IN_QUEUE = 1,
  EVENT_NUM_FIRED = 2,
  /* The largest size EventGetData can need, so a caller can allocate one buffer and reuse it.
     EVENT_INFO_DATA_SIZE_MAX is the corresponding limit for EVENT_DATA_VALUE in EventGetDataInfo. */
  EVENT_SIZE_MAX = 3,
  EVENT_INFO_DATA_SIZE_MAX = 4,
  EVENT_INFO_CUSTOM_ID = 1000
};

typedef int32_t EVENT_DATA_INFO_CMD;
/* Picks one value out of event data that was fetched before: EventGetDataInfo receives the bytes
   from EventGetData as pInBuffer and does not wait for a new event. */
enum EVENT_DATA_INFO_CMD_LIST {
  EVENT_DATA_ID = 0,
  EVENT_DATA_VALUE = 1,
  EVENT_DATA_NUMID = 2,
  EVENT_DATA_CUSTOM_ID = 1000
};

/* ---------------------------------------------------------------------------------------------
 * Records. The standard's records are packed (1-byte alignment).
 * ------------------------------------------------------------------------------------------- */
#pragma pack(push, 1)

/* One entry of GCReadPortStacked / GCWritePortStacked: 24 bytes in 64-bit builds. */
typedef struct S_PORT_REGISTER_STACK_ENTRY {
  uint64_t Address;
  /* Destination for a stacked read and source for a stacked write, hence not const. The caller
     owns the memory and must provide at least Size bytes. */
  void* pBuffer;
  size_t Size;
} PORT_REGISTER_STACK_ENTRY;

/* One chunk of DSGetBufferChunkData. */
typedef struct S_SINGLE_CHUNK_DATA {
  uint64_t ChunkID;
  /* Start of the chunk's data, counted from the buffer base. The 8-byte tag follows the data: with
     a tag ending at position 100 and a length of 20, the data start at 100 - 28 = 72. */
  ptrdiff_t ChunkOffset;
  /* Length of the data alone, without the 8 bytes of the tag. */
  size_t ChunkLength;
} SINGLE_CHUNK_DATA;

/* One entry of DSGetBufferInfoStacked: 28 bytes in 64-bit builds. */
typedef struct S_DS_BUFFER_INFO_STACKED {
  /* Packing removes the 4 trailing bytes that natural alignment would add (28 instead of 32). In
     an array the second entry starts at byte 28, so its pBuffer lies at byte 36 and is not 8-byte
     aligned. Access the fields by name and do not keep plain pointers to them. */
  BUFFER_INFO_CMD iInfoCmd;
  INFO_DATATYPE iType;
  void* pBuffer;
  size_t iSize;
  /* Each entry has its own result, so a command that fails can be told apart from those that
     succeeded. Check it per entry as well as the return value of the call. */
  GC_ERROR iResult;
} DS_BUFFER_INFO_STACKED;

/* One entry of DSGetBufferPartInfoStacked: 32 bytes in 64-bit builds. */
typedef struct S_DS_BUFFER_PART_INFO_STACKED {
  /* Three 4-byte fields come first, so pBuffer lies at byte 12. Without packing it would move to
     16 and the record would grow from 32 to 40 bytes. */
  uint32_t iPartIndex;
  BUFFER_PART_INFO_CMD iInfoCmd;
  INFO_DATATYPE iType;
  void* pBuffer;
  size_t iSize;
  GC_ERROR iResult;
} DS_BUFFER_PART_INFO_STACKED;

/* The data of an EVENT_NEW_BUFFER event: 16 bytes in 64-bit builds. */
typedef struct S_EVENT_NEW_BUFFER_DATA {
  BUFFER_HANDLE BufferHandle;
  /* The pPrivate value given when the buffer was announced. It lets a consumer find its own object
     without a lookup by handle. */
  void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* The data of an EVENT_ERROR event (this producer's layout): 516 bytes. */
#define ZO_GENTL_ERROR_EVENT_TEXT_SIZE 512
/* 4 bytes of code and 512 bytes of text, with no padding. Changing the text size changes the
   record that consumers compiled in. */
typedef struct S_ZO_EVENT_ERROR_DATA {
  GC_ERROR iErrorCode;
  char sText[ZO_GENTL_ERROR_EVENT_TEXT_SIZE];
} ZO_EVENT_ERROR_DATA;

#pragma pack(pop)

/* The value of the vendor command BUFFER_INFO_FULL (natural alignment: 224 bytes in 64-bit builds). */
typedef struct S_ZO_BUFFER_INFO_FULL {
  /* Field order and types are the binary interface. The one-byte fields leave gaps: iSizeFilled
     starts at byte 8, and iFrameID at byte 24 after two flags at 16 and 17. Inserting a field in
     the middle moves those behind it. */
  bool8_t boIsIncomplete;
  size_t iSizeFilled;
  bool8_t boIsAborted;
  bool8_t boIsTimedOut;
  uint64_t iFrameID;
  uint64_t iPacketsMissing;
  uint64_t iPacketsRecovered;
  uint64_t iResendRequests;
  uint64_t iPacketPayloadSize;
  uint64_t iPixelFormatNamespace;
  uint64_t iPixelFormat;
  /* Device ticks as in BUFFER_INFO_TIMESTAMP; the record carries no nanosecond value. */
  uint64_t iTimestamp;
  size_t iPayloadType;
  size_t iXOffset;
  size_t iYOffset;
  size_t iWidth;
  size_t iHeight;
  size_t iXPadding;
  size_t iYPadding;
  void* pUserData;
  void* pBase;
  size_t iImageOffset;
  bool8_t boIsCorrupt;
  size_t iChunkPayloadSize;
  bool8_t boRequestFailed;
  bool8_t boContainsChunkData;
  uint64_t iTransferSize;
  /* Look at this flag before using geometry or pixel format. The single commands refuse without an
     image, while the record is filled with whatever the fields hold. */
  bool8_t boImagePresent;
  uint64_t iChunkLayoutID;
  bool8_t boReserved;
} ZO_BUFFER_INFO_FULL;

/* A part of a multi-part buffer as BUFFER_PART_INFO_FULL reports it (112 bytes in 64-bit builds). */
typedef struct S_ZO_BUFFER_PART_INFO_FULL {
  /* 14 fields of 8 bytes each in 64-bit builds, so the 112 bytes contain no padding. */
  void* pBase;
  size_t iDataSize;
  size_t iDataType;
  uint64_t iDataFormat;
  uint64_t iDataFormatNamespace;
  size_t iWidth;
  size_t iHeight;
  size_t iXOffset;
  size_t iYOffset;
  size_t iXPadding;
  /* 255 means that the part names no source. BUFFER_PART_INFO_SOURCE_ID turns this into an error,
     but in the full record the bare number appears. */
  uint64_t iSourceID;
  size_t iDeliveredImageHeight;
  /* 0xFFFF means that no region is given; iDataPurposeID uses the same marker. A reader of the
     full record has to test for it. */
  uint64_t iRegionID;
  uint64_t iDataPurposeID;
} ZO_BUFFER_PART_INFO_FULL;

/* ---------------------------------------------------------------------------------------------
 * The export table by ordinal, kept as data in the library
 * ------------------------------------------------------------------------------------------- */
typedef struct ZoGenTLOrdinalEntry {
  uint16_t ordinal;
  const char* name;
  /* Stored as a generic function pointer because the prototypes differ. Cast it back to the real
     prototype of the named function before calling it. */
  void (*address)(void);
} ZoGenTLOrdinalEntry;

/* Number of GC_API functions declared below. Adding or removing an export means changing this
   count and the table together. */
#define ZO_GENTL_EXPORT_COUNT 86
/* The table's name as text, for a lookup with dlsym or the like. It has to match the variable
   declared next, letter for letter, because the compiler does not connect the two. */
#define ZO_GENTL_ORDINAL_TABLE_SYMBOL "camtransportOrdinalTable"
/* ZO_GENTL_EXPORT_COUNT entries in ascending ordinal order. */
GC_API_DECL extern const ZoGenTLOrdinalEntry camtransportOrdinalTable[ZO_GENTL_EXPORT_COUNT];

/* ---------------------------------------------------------------------------------------------
 * Exported functions
 * ------------------------------------------------------------------------------------------- */
/* Library (100-103) */
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* Gives the error of the calling thread. Ask right after the failure and on the same thread,
   before another GenTL call can replace it. */
GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);
/* Has to succeed before modules are opened with TLOpen; GCCloseLib is the counterpart once they
   are closed again. */
GC_API GCInitLib(void);
GC_API GCCloseLib(void);
/* Ports (200-207) */
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
/* piSize carries the wanted byte count in and the written count out. A write that would cross the
   end of a buffer's memory stores nothing (see GenTLBuffer::Write), so the result is not a partly
   changed block. */
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize);
/* Like the other information functions, this is usually called twice: with pBuffer NULL to learn
   the needed size in *piSize, then with memory of that size. For strings the size includes the
   terminating zero. */
GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize);
GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs);
GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize);
/* piNumEntries goes in as the length of the array and comes back as the number of entries that
   succeeded. */
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
/* Entries are written in order. If one fails, the earlier ones have already taken effect, and
   piNumEntries tells how many. */
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
/* Events (300-306) */
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
/* Waits up to iTimeout milliseconds, then copies the oldest event out and removes it from the
   queue. *piSize is the room available on entry and the size used on return. */
GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize);
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize);
GC_API EventFlush(EVENT_HANDLE hEvent);
/* Ends a waiting EventGetData call with GC_ERR_ABORT, which is how a thread blocked with
   GENTL_INFINITE is released. EventFlush only discards queued events and wakes nobody. */
GC_API EventKill(EVENT_HANDLE hEvent);
/* System (401-403, 500-504) */
GC_API TLOpen(TL_HANDLE* phSystem);
GC_API TLClose(TL_HANDLE hSystem);
GC_API TLGetInfo(TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GC_API TLGetNumInterfaces(TL_HANDLE hSystem, uint32_t* piNumIfaces);
GC_API TLGetInterfaceID(TL_HANDLE hSystem, uint32_t iIndex, char* sIfaceID, size_t* piSize);
GC_API TLGetInterfaceInfo(TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GC_API TLOpenInterface(TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface);
/* Refreshes the list behind TLGetNumInterfaces and TLGetInterfaceID. An index belongs to the list
   as of the last update, so fetch the IDs again afterwards. IFUpdateDeviceList does the same for
   devices. */
GC_API TLUpdateInterfaceList(TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t iTimeout);
/* Interfaces (600-607) */
GC_API IFClose(IF_HANDLE hIface);
GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize);
GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize);
GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice);
GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem);
/* Devices (700-706) */
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize);
GC_API DevClose(DEV_HANDLE hDevice);
GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface);
/* Data streams (800-821) */
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
/* The producer owns this memory and releases it when the buffer is revoked, so pointers into it
   must not be used after DSRevokeBuffer. Memory passed to DSAnnounceBuffer stays the caller's. */
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize);
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
GC_API DSClose(DS_HANDLE hDataStream);
/* Gives back the memory pointer and the private pointer so the caller can free its own resources.
   For memory allocated by the producer, ppBuffer yields NULL, since there is nothing for the
   caller to free. */
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate);
/* Announcing alone does not make a buffer a target for data. It has to be queued, and queued again
   after each delivery once the consumer is done with its contents. */
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize);
/* piNumChunks counts entries, not bytes. With pChunkData NULL it returns the number of chunks. */
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks);
GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* ppSegments and piSizes are parallel arrays with iNumSegments elements each. */
GC_API DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments, size_t* piSizes,
                                 void* pPrivate, BUFFER_HANDLE* phBuffer);
GC_API DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                              size_t iNumInfos);
GC_API DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                  DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos);
GC_API DSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows);
GC_API DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                     void* pBuffer, size_t* piSize);
GC_API DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments);
GC_API DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                              SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* Vendor functions (450, 650-652, 750-752, 850-851) */
GC_API TLIZO_GCSetParam(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize);
GC_API TLIZO_IFGetDeviceInterfaceInfo(IF_HANDLE hIface, const char* sDeviceID, uint32_t iInterfaceIndex,
                                      DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize);
/* The size goes in by value here, whereas TLIZO_GCSetParam and TLIZO_IFSetDeviceInfo take a
   pointer to it. Check the signature when copying a call from one setter to another. */
GC_API TLIZO_IFSetInterfaceParam(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                 const void* pBuffer, size_t iSize);
GC_API TLIZO_IFSetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                             INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize);
GC_API TLIZO_DevSetParam(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, const void* pBuffer, size_t iSize);
GC_API TLIZO_DevGetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GC_API TLIZO_DevSetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd,
                                  const void* pBuffer, size_t iSize);
GC_API TLIZO_DSQueueBufferEx(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint64_t iPerBufferValue);
GC_API TLIZO_DSSetStreamParam(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                              const void* pBuffer, size_t iSize);
/* IP configuration tools (1000-1004) */
GC_API TLIZO_ForceIP(const char* pMACAddress, const char* pNewDeviceIPAddress, const char* pStaticSubnetMask,
                     const char* pStaticDefaultGateway, const char* pAdapterIPAddress, int timeout_ms);
GC_API TLIZO_MACFromSerial(const char* pSerial, char* pBuf, size_t* pBufSize);
GC_API TLIZO_IsValidIPv4Address(const char* pData);
/* Has the same parameters as TLIZO_DoAddressesMatch. Both spellings are exported and both count
   towards ZO_GENTL_EXPORT_COUNT, so callers may link to either name. */
GC_API TLIZO_DoAdressesMatch(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2);
GC_API TLIZO_DoAddressesMatch(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2);
/* Capture-driver installation tools (1100-1107) */
GC_API TLIZO_InstallDriver(const char* pINFFilePath, const char** ppAdditionalFiles, size_t iAdditionalFileCount,
                           void* pReserved, int64_t iReserved);
GC_API TLIZO_RemoveDriver(const char* pDriverID, void* pReserved, int64_t iReserved);
GC_API TLIZO_IsDriverInstalled(const char* pDriverID, bool8_t* pboIsInstalled, void* pReserved, int64_t iReserved);
GC_API TLIZO_CreateBindingList(const char* pDriverID, size_t* piNumBindings, void* pReserved, int64_t iReserved);
GC_API TLIZO_DeleteBindingList(void* pReserved, int64_t iReserved);
/* iInfoCmd is a plain int32_t, because this header declares no enumeration for binding commands.
   Do not pass ids from the lists above. */
GC_API TLIZO_QueryBindingInfo(size_t iIndex, int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize);
GC_API TLIZO_ConfigureBindingPath(size_t iIndex, int32_t iInfoCmd, const void* pBuffer);
GC_API TLIZO_InstallDriverFromRegistry(void);

#ifdef __cplusplus
}
#endif

#endif /* ZO_GENTL_GENTL_H */
