// The camera core bound per camera: the table of the two core libraries, one loaded private copy
// with its 16 entry points, and the file and name helpers of the binding.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module.h"
#include "support/exceptions.h"

struct GenCPEventData;
struct DescriptionFileInfo;
struct CameraInfo;
struct ChunkSummary;

namespace zo {

class LogMsgWriter;

// A camera-core library cannot be loaded.
class EFWLib : public Ezo {
 public:
  EFWLib(const std::string& message, int code) : Ezo(message, code) {}
};
class ENewerFirmwareRequired : public EFWLib {
 public:
  explicit ENewerFirmwareRequired(const std::string& library)
      : EFWLib("A newer version of " + library +
                   " is required to work with this version of the device manager.",
               -2133) {}
};

}  // namespace zo

inline constexpr int kFirmwareEntryPointCount = 16;

struct FirmwareLibraryRow {
  const char* baseName;
  uint32_t familyCode;
  const char* entryPoints[kFirmwareEntryPointCount];
  platform::FileVersion minimumVersion;
};

// Row 0: family code 1, row 1: family code 4.
extern const FirmwareLibraryRow FirmwareLibraryTable[2];

// One loaded core; deleting it unbinds the entry points (the library stays mapped).
class FirmwareLibAccess {
 public:
  // Loads the file at path (absolute) and resolves the row's entry points; throws
  // zo::ENewerFirmwareRequired, zo::EExportedSymbolNotFound or zo::EFWLib.
  FirmwareLibAccess(const FirmwareLibraryRow& row, const std::string& path);
  ~FirmwareLibAccess();
  FirmwareLibAccess(const FirmwareLibAccess&) = delete;
  FirmwareLibAccess& operator=(const FirmwareLibAccess&) = delete;

  const platform::FileVersion& Version() const { return m_version; }
  const std::string& Path() const { return m_path; }

  int (*Init)(uint32_t, const char*) = nullptr;
  int (*Create)(uint32_t, const char*) = nullptr;
  int (*Disconnect)() = nullptr;
  int (*Destroy)() = nullptr;
  int (*Read)(uint32_t, void*, uint32_t) = nullptr;
  int (*Write)(uint32_t, const void*, uint32_t) = nullptr;
  int (*StreamChannelConfigure)() = nullptr;
  void (*MSeqStart)() = nullptr;
  int (*MSeqStop)(int) = nullptr;
  int (*FetchEvent)(GenCPEventData*) = nullptr;
  int (*GetDescriptionFile)(DescriptionFileInfo*) = nullptr;
  int (*GetCameraInfo)(CameraInfo*) = nullptr;
  int (*UpdateFirmware)() = nullptr;
  int (*DeviceReset)() = nullptr;
  int (*ConstructInfoChunk)(void*, const void*, ChunkSummary*) = nullptr;
  int (*DestroyWithoutAccess)() = nullptr;

 private:
  platform::ModuleHandle m_library = nullptr;
  std::string m_path;
  platform::FileVersion m_version = platform::kNoFileVersion;
};

// "KTR_DQ-RL.B" for family code 1, "KTR_DQ-RL.T" for 4, "KTR_DQ-RL.?" otherwise.
std::string LibraryBaseNameOfFamily(int32_t familyCode);
// The table row of a base name, or null.
const FirmwareLibraryRow* FindFirmwareLibraryRow(const std::string& baseName);
// The four parts joined with the separator.
std::string FormatFileVersion(const platform::FileVersion& version, const char* separator);
// True when a is below b (first differing part decides, signed).
bool IsFileVersionBelow(const platform::FileVersion& a, const platform::FileVersion& b);
// The directory of the producer's own file, where its core libraries are installed beside it.
std::string ProducerDirectory();
// The platform's file name of a core library: "KTR_DQ-RL.T" and "KTR_DQ-RL.T.dll" both give
// "libKTR_DQ-RL.T.so".
std::string AppendLibraryExtension(const std::string& name);
// The directory with one "/" at its end; an empty directory stays empty.
std::string NormaliseDirectory(const std::string& directory);
// NormaliseDirectory(directory) followed by AppendLibraryExtension(name).
std::string JoinLibraryPath(const std::string& directory, const std::string& name);
// Creates a directory only the user can enter (0700); true also when it exists already.
bool CreateDirectoryIfMissing(const std::string& path);
// True when the library's file is present where cores are taken from: the producer's directory
// (no search path and no environment directory is looked at). With addExtension the name is
// completed by AppendLibraryExtension first.
bool FindLibraryInSearchPath(const std::string& name, bool addExtension);
// The data folder of the private copies (data directory + "/KTR_DQ-RL_Data"), created with mode
// 0700 when missing; empty when it cannot be made or is not the user's own and closed to others.
std::string CreateFWDataFolder(std::string* problem);
// Copies source to target through a temporary file in the target's directory that only the user
// can read or write; true when the whole file was written and renamed into place.
bool CopyFileContents(const std::string& source, const std::string& target, std::string* problem);
// True when both files hold the same bytes.
bool FilesHaveSameContents(const std::string& a, const std::string& b);
