// Names of the GenTL enumerations for messages: each maps the numbers of one
// enumeration to their names and formats "UNKNOWN OR CUSTOM <ENUM>(%d)" (at most 63 characters)
// for any other number.
#pragma once

#include <cstdint>
#include <string>

namespace GenTL {

std::string TLInfoCmdToString(int32_t command);
std::string InterfaceInfoCmdToString(int32_t command);
std::string DeviceInfoCmdToString(int32_t command);
std::string StreamInfoCmdToString(int32_t command);
std::string BufferInfoCmdToString(int32_t command);
std::string BufferPartInfoCmdToString(int32_t command);
std::string PortInfoCmdToString(int32_t command);
std::string URLInfoCmdToString(int32_t command);
std::string EventInfoCmdToString(int32_t command);
std::string EventDataInfoCmdToString(int32_t command);
std::string EventTypeToString(int32_t type);
std::string DeviceAccessFlagsToString(int32_t flags);
std::string DeviceAccessStatusToString(int32_t status);
std::string AcqQueueTypeToString(int32_t operation);
std::string PayloadTypeToString(int32_t type);
std::string SegmentInfoCmdToString(int32_t command);
std::string FlowInfoCmdToString(int32_t command);

// "%d(%s)" of a number and its name.
std::string NumberAndName(int32_t value, const std::string& name);

}  // namespace GenTL
