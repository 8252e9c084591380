// Enumerations, exceptions and container names of the GenICam node map.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::genapi {

using gcstring = std::string;
using gcstring_vector = std::vector<std::string>;
using StringList_t = std::vector<std::string>;
using int64_autovector_t = std::vector<int64_t>;
using double_autovector_t = std::vector<double>;

// The values are not a scale of rights: WO and RO exclude each other although RO is larger. Test
// them with the helpers at the end, not with < or >.
enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5 };
// Ordered, so a user level shows what is less than or equal to it: Expert covers Beginner and
// Expert. 99 keeps the undefined value above the real levels.
enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };
// WriteThrough puts a written value into the cache as well as the register; WriteAround writes the
// register only, and the next read fills the cache.
enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };
enum ERepresentation {
  Linear = 0, Logarithmic = 1, Boolean = 2, PureNumber = 3, HexNumber = 4, IPV4Address = 5,
  MACAddress = 6, _UndefinedRepresentation = 7
};
enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2 };
enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };
enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };
enum EEndianess { BigEndian = 0, LittleEndian = 1 };
enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3 };
enum EInterfaceType {
  intfIValue = 0, intfIBase = 1, intfIInteger = 2, intfIBoolean = 3, intfICommand = 4,
  intfIFloat = 5, intfIString = 6, intfIRegister = 7, intfICategory = 8, intfIEnumeration = 9,
  intfIEnumEntry = 10, intfIPort = 11
};
// cbPostInsideLock callbacks run while the node map is still locked; cbPostOutsideLock ones
// after the lock was released.
enum ECallbackType { cbPostInsideLock = 1, cbPostOutsideLock = 2 };
// Given to CNodeMapFactory when a description is loaded; separate from ECachingMode, which
// concerns a node's value.
enum ECacheUsage { CacheUsage_Automatic = 0, CacheUsage_ForceWrite = 1, CacheUsage_ForceRead = 2,
                   CacheUsage_Ignore = 3 };
enum EContentType { ContentType_Xml = 0, ContentType_ZippedXml = 1 };

// Every failure of the node map is a GenericException or one of its kinds.
class GenericException : public std::runtime_error {
 public:
  // The description is copied by std::runtime_error, but kind is kept as a pointer, so pass a
  // string literal or other static text.
  explicit GenericException(const std::string& description, const char* kind = "GenericException")
      : std::runtime_error(description), m_kind(kind) {}
  const char* GetDescription() const noexcept { return what(); }
  const char* GetExceptionType() const noexcept { return m_kind; }
  const char* GetSourceFileName() const noexcept { return ""; }
  unsigned GetSourceLine() const noexcept { return 0; }

 private:
  const char* m_kind;
};

// #Name turns the class name into the kind text, so a thrown AccessException answers
// "AccessException" from GetExceptionType. A name added to the list needs nothing else.
#define PLATFORM_GENAPI_EXCEPTION(Name)                                                        \
  class Name : public GenericException {                                                       \
   public:                                                                                     \
    explicit Name(const std::string& description) : GenericException(description, #Name) {} \
  };
PLATFORM_GENAPI_EXCEPTION(BadAllocException)
PLATFORM_GENAPI_EXCEPTION(InvalidArgumentException)
PLATFORM_GENAPI_EXCEPTION(OutOfRangeException)
PLATFORM_GENAPI_EXCEPTION(PropertyException)
PLATFORM_GENAPI_EXCEPTION(RuntimeException)
PLATFORM_GENAPI_EXCEPTION(LogicalErrorException)
PLATFORM_GENAPI_EXCEPTION(AccessException)
PLATFORM_GENAPI_EXCEPTION(TimeoutException)
PLATFORM_GENAPI_EXCEPTION(DynamicCastException)
#undef PLATFORM_GENAPI_EXCEPTION

const char* AccessModeName(EAccessMode mode);

inline bool IsReadable(EAccessMode m) { return m == RO || m == RW; }
inline bool IsWritable(EAccessMode m) { return m == WO || m == RW; }
// NA passes here but not in IsAvailable: the feature exists, only not at the moment.
inline bool IsImplemented(EAccessMode m) { return m != NI; }
inline bool IsAvailable(EAccessMode m) { return m != NI && m != NA; }

}  // namespace platform::genapi
