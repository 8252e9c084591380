// INF files of the Windows 4 style (sections, lines, fields) and the INF store that installed
// components are set up from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The calling thread's last error of the calls below (0: none), as the system keeps it per thread.
uint32_t SetupGetLastError();
void SetupSetLastError(uint32_t error);

// Error numbers the calls leave (the system's numbering).
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_CANCELLED = 1223;
inline constexpr uint32_t ERROR_EXPECTED_SECTION_NAME = 0xE0000000u;
inline constexpr uint32_t ERROR_BAD_SECTION_NAME_LINE = 0xE0000001u;
inline constexpr uint32_t ERROR_SECTION_NAME_TOO_LONG = 0xE0000002u;
inline constexpr uint32_t ERROR_GENERAL_SYNTAX = 0xE0000003u;
inline constexpr uint32_t ERROR_WRONG_INF_STYLE = 0xE0000100u;
inline constexpr uint32_t ERROR_SECTION_NOT_FOUND = 0xE0000101u;
inline constexpr uint32_t ERROR_LINE_NOT_FOUND = 0xE0000102u;
inline constexpr uint32_t ERROR_NO_DRIVER_SELECTED = 0xE0000203u;

inline constexpr uint32_t INF_STYLE_OLDNT = 0x1;
inline constexpr uint32_t INF_STYLE_WIN4 = 0x2;

struct InfFile;
using HINF = InfFile*;
inline HINF const INVALID_HANDLE_VALUE_HINF = nullptr;

// A position in an open INF: a line of a section.
struct INFCONTEXT {
  HINF inf = nullptr;
  size_t section = 0;
  size_t line = 0;
};

// Opens an INF file. Only INF_STYLE_WIN4 is read: a [Version] section whose Signature is
// "$Windows NT$", "$Chicago$" or "$Windows 95$" (ERROR_WRONG_INF_STYLE otherwise). Null on failure,
// with the last error set (a syntax error: ERROR_GENERAL_SYNTAX and the line in *errorLine).
HINF SetupOpenInfFile(const char* fileName, const char* infClass, uint32_t infStyle, uint32_t* errorLine);
void SetupCloseInfFile(HINF inf);
// The first line of a section (with key: the first line with that key). A section that is not in
// the file is looked for decorated for this platform ("Models" finds "Models.NTamd64", then
// "Models.NT"), as models and install sections are. ERROR_SECTION_NOT_FOUND / ERROR_LINE_NOT_FOUND.
bool SetupFindFirstLine(HINF inf, const char* section, const char* key, INFCONTEXT* context);
// The next line of the same section (with key: the next one with that key).
bool SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out);
bool SetupFindNextMatchLine(const INFCONTEXT* in, const char* key, INFCONTEXT* out);
// Field 0 is the line's key (empty without '='), fields 1.. its values; quotes are removed and
// %strkey% is replaced from [Strings]. *requiredSize (may be null) gets the length + 1; a buffer
// too small for it fails with ERROR_INSUFFICIENT_BUFFER; a field the line lacks with
// ERROR_INVALID_PARAMETER. A null buffer asks for the size only.
bool SetupGetStringField(const INFCONTEXT* context, uint32_t fieldIndex, char* buffer, uint32_t bufferSize,
                         uint32_t* requiredSize);
uint32_t SetupGetFieldCount(const INFCONTEXT* context);
// The same field as a text (helper for callers of our own).
bool SetupGetStringField(const INFCONTEXT* context, uint32_t fieldIndex, std::string* value);

// Media types and copy styles of SetupCopyOEMInf.
inline constexpr uint32_t SPOST_NONE = 0;
inline constexpr uint32_t SPOST_PATH = 1;
inline constexpr uint32_t SP_COPY_NOOVERWRITE = 0x8;
inline constexpr uint32_t SP_COPY_OEMINF_CATALOG_ONLY = 0x40000;

// Copies an INF into the INF store ("inf" below the registry store's root) as "oem<N>.inf"; an INF
// with the same contents there already keeps its name (and counts as copied now). The stored file's full path goes to
// destination (its size in characters, the terminator included; *requiredSize gets what it needs).
// The media location is recorded beside the stored file (the folder its other files come from).
bool SetupCopyOEMInf(const char* sourceInfFileName, const char* oemSourceMediaLocation, uint32_t oemSourceMediaType,
                     uint32_t copyStyle, char* destination, uint32_t destinationSize, uint32_t* requiredSize,
                     char** destinationFilePart);
// The same with UTF-16 paths and without the stored file's name.
bool SetupCopyOEMInfW(const char16_t* sourceInfFileName, const char16_t* oemSourceMediaLocation,
                      uint32_t oemSourceMediaType, uint32_t copyStyle);
// The INF store's directory.
std::string InfStoreDirectory();

// Installs the device drivers of an INF: copies it into the INF store, writes the service key
// HKLM\SYSTEM\CurrentControlSet\Services\<service> of each AddService of the models' install
// sections (Type, Start, DisplayName, ImagePath from ServiceBinary, InfPath), and registers each
// AddInterface class of <install>.Interfaces for those services under
// HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class} (a value named after the service).
// The kernel layer starts such a service when a client lists or opens an interface of its class.
// False with the last error set (ERROR_NO_DRIVER_SELECTED: the INF adds no service).
bool DiInstallDriver(const char* infPath);
// Removes what DiInstallDriver wrote for that INF (the stored copy stays, as the system keeps it).
bool DiUninstallDriver(const char* infPath);

}  // namespace platform
