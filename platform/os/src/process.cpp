// Process and thread ids, clocks, the environment, processor queries and system error texts.
#include "platform/process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

// Serialises our own reads and writes of the environment (setenv is not thread-safe).
std::mutex& EnvironmentMutex() {
  // Built on first use, so GetEnv also works when another file's static initialiser calls it.
  static std::mutex mutex;
  return mutex;
}

// The zeroed timespec makes a failed clock read come out as 0. Two seconds and 5 ns give
// 2000000005.
uint64_t ClockNanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool IsNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Appends the value of name, or the reference as written when the variable is not set.
void AppendReference(std::string& out, const std::string& name, std::string_view written) {
  // A variable set to the empty string has a value and expands to nothing; only an unset one
  // leaves its reference in the output.
  auto value = name.empty() ? std::nullopt : GetEnv(name.c_str());
  if (value) {
    out += *value;
  } else {
    out += written;
  }
}

// Length of the reference at text[pos] and its variable name; 0 when there is none.
size_t ParseReference(const std::string& text, size_t pos, std::string& name) {
  const char c = text[pos];
  if (c == '%') {
    // For "%PATH%" at pos 0, close is 5, the name is the 4 characters between and the length is 6.
    // An empty pair "%%" is no reference, so the caller copies its first sign as plain text.
    size_t close = text.find('%', pos + 1);
    if (close == std::string::npos || close == pos + 1) return 0;
    name = text.substr(pos + 1, close - pos - 1);
    return close - pos + 1;
  }
  if (c != '$' || pos + 1 >= text.size()) return 0;
  if (text[pos + 1] == '{') {
    size_t close = text.find('}', pos + 2);
    if (close == std::string::npos || close == pos + 2) return 0;
    name = text.substr(pos + 2, close - pos - 2);
    return close - pos + 1;
  }
  if (!IsNameStart(text[pos + 1])) return 0;
  // The character after '$' has already passed IsNameStart, so the name has at least one
  // character. "$HOME/x" stops at the slash with end 5 and returns 5.
  size_t end = pos + 1;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  name = text.substr(pos + 1, end - pos - 1);
  return end - pos;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // A last line without a newline sets only the end-of-file bit and is still returned. A missing
  // or empty file sets the fail bit and gives an empty string.
  return in ? line : std::string();
}

// "0-3,6,8-9" as a list of processor numbers; empty when unreadable.
std::vector<int> ParseCpuList(const std::string& list) {
  std::vector<int> cpus;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t comma = list.find(',', pos);
    std::string part = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    int first = 0;
    int last = 0;
    char dash = 0;
    // The field count tells the forms apart: "6" gives 1 and "0-3" gives 3, while "6x" gives 2 and
    // is refused. One bad part discards the whole list, so that no partial count is used.
    int fields = std::sscanf(part.c_str(), "%d%c%d", &first, &dash, &last);
    if (fields == 1) last = first;
    if ((fields != 1 && (fields != 3 || dash != '-')) || first < 0 || last < first) return {};
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return cpus;
}

struct ProcessorCounts {
  unsigned logical = 0;
  unsigned cores = 0;
};

// From the sysfs topology of the online processors; zeros when it cannot be read.
ProcessorCounts ReadTopology() {
  const std::string base = "/sys/devices/system/cpu/";
  std::vector<int> cpus = ParseCpuList(ReadFirstLine(base + "online"));
  // Core ids can repeat from one package to the next, so a core is counted by the pair. Two
  // packages of 4 cores with 2 threads each give 16 logical processors but 8 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  for (int cpu : cpus) {
    std::string dir = base + "cpu" + std::to_string(cpu) + "/topology/";
    std::string package = ReadFirstLine(dir + "physical_package_id");
    std::string core = ReadFirstLine(dir + "core_id");
    if (core.empty()) return {};
    cores.emplace(package, core);
  }
  return {static_cast<unsigned>(cpus.size()), static_cast<unsigned>(cores.size())};
}

ProcessorCounts Processors() {
  // Computed once, on the first call; processors that go on or off line later don't change the
  // counts.
  static const ProcessorCounts counts = [] {
    ProcessorCounts c = ReadTopology();
    if (c.logical == 0 || c.cores == 0) {
      // hardware_concurrency may return 0 when it doesn't know, so both counts end up as at least
      // 1 and callers can divide by them.
      unsigned n = std::thread::hardware_concurrency();
      c.logical = c.cores = n == 0 ? 1 : n;
    }
    return c;
  }();
  return counts;
}

// Stops at one character, so "/" stays the root and doesn't become an empty path.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path when it can hold the user's data: absolute, not the root, and neither it nor
// (while it does not exist yet) its nearest existing parent writable by every user.
std::string SafeDataDirectory(const std::string& candidate) {
  std::string path = WithoutTrailingSlashes(candidate);
  if (path.empty() || path[0] != '/' || path == "/") return {};
  // Climbs until something exists: with "/home/u/.local" missing, "/home/u/.local/share" is probed
  // first, then "/home/u/.local", then "/home/u". The path begins with '/', so rfind always finds
  // a slash, and the climb ends at the root at the latest.
  std::string probe = path;
  for (;;) {
    struct stat st {};
    if (stat(probe.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) != 0) return {};
      // Ownership is checked for the path itself, not for a parent reached by climbing, which may
      // well be a system directory.
      if (probe == path && st.st_uid != geteuid() && st.st_uid != 0) return {};
      return path;
    }
    // Only a missing entry sends the search upwards; any other failure, such as a denied lookup,
    // refuses the candidate.
    if (errno != ENOENT) return {};
    size_t slash = probe.rfind('/');
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
}

std::string PasswordHome() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A return of 0 with found still null means that the user has no entry. The strings of pw point
  // into buffer, so the home directory is copied out before buffer goes.
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->pw_dir ? found->pw_dir : "";
}

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

// The boot-time clock goes on during suspend, as the Windows tick count does.
uint64_t TickCount64() { return ClockNanoseconds(CLOCK_BOOTTIME) / 1000000ull; }
// Keeps the low 32 bits and so wraps to 0 about every 49.7 days; take differences in unsigned
// arithmetic.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }
// On Linux this clock stands still during suspend, unlike TickCount64, so values of the two can't
// be compared.
uint64_t MonotonicMicroseconds() { return ClockNanoseconds(CLOCK_MONOTONIC) / 1000ull; }

void GetSystemTimePreciseAsFileTime(FILETIME* time) {
  constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull;  // 1601 to 1970
  // FILETIME counts 100 ns steps from 1601, so the start of 1970 yields exactly the constant. The
  // 64-bit sum is then split into two halves.
  const uint64_t value = ClockNanoseconds(CLOCK_REALTIME) / 100ull + kUnixEpochIn100ns;
  time->dwLowDateTime = static_cast<uint32_t>(value);
  time->dwHighDateTime = static_cast<uint32_t>(value >> 32);
}

// Linux has no coarser wall clock worth the difference; both read CLOCK_REALTIME.
void GetSystemTimeAsFileTime(FILETIME* time) { GetSystemTimePreciseAsFileTime(time); }

int32_t TimeZoneBiasMinutes() {
  time_t now = time(nullptr);
  tm local{};
  {
    std::lock_guard<std::mutex> lock(EnvironmentMutex());  // tzset reads TZ
    tzset();
    if (!localtime_r(&now, &local)) return 0;
  }
  // tm_gmtoff is seconds east of UTC, while the bias is what must be added to local time to get
  // UTC: one hour east, 3600, gives -60. Daylight saving in force now is included.
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

std::optional<std::string> GetEnv(const char* name) {
  if (!name || !*name) return std::nullopt;
  // The pointer from getenv may go stale at the next setenv, so the value is copied while the lock
  // is held. The mutex isn't recursive: code that holds it must not call GetEnv.
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool SetEnv(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=')) return false;
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  // A null value removes the variable, whereas an empty one sets it to the empty string. Removing
  // a variable that isn't set succeeds.
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// Makes a single pass and doesn't scan inserted values again, so a variable whose value mentions
// itself can't cause an endless loop.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    std::string name;
    size_t length = ParseReference(text, pos, name);
    if (length == 0) {
      out += text[pos++];
      continue;
    }
    AppendReference(out, name, std::string_view(text).substr(pos, length));
    pos += length;
  }
  return out;
}

unsigned LogicalProcessorCount() { return Processors().logical; }
unsigned ProcessorCoreCount() { return Processors().cores; }

uint32_t CpuFeatureFlags() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Returns the EDX word of CPUID leaf 1; a processor without that leaf, or of another
  // architecture, reports 0.
  if (__get_cpuid(1, &a, &b, &c, &d)) return d;
#endif
  return 0;
}

std::string SystemErrorText(int error) {
  if (!strerrorname_np(error)) return {};  // the system knows no such error
  char buffer[256];
  // The GNU strerror_r may return a pointer to a fixed text and leave buffer untouched, so the
  // returned pointer is what gets copied.
  std::string text = strerror_r(error, buffer, sizeof(buffer));
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string UserDataDirectory() {
  if (auto xdg = GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    if (auto dir = SafeDataDirectory(*xdg); !dir.empty()) return dir;
  }
  auto home = GetEnv("HOME");
  // The password database is asked only when HOME is unset; a HOME that is set but empty gives an
  // empty result.
  std::string base = home ? *home : PasswordHome();
  if (base.empty()) return {};
  return SafeDataDirectory(WithoutTrailingSlashes(base) + "/.local/share");
}

namespace {
// The lines "inside outside count" of this process's user id map, towards the namespace's parent.
struct UserIdRange {
  uint64_t inside = 0, outside = 0, count = 0;
};
std::vector<UserIdRange> UserIdMap() {
  std::vector<UserIdRange> map;
  std::ifstream file("/proc/self/uid_map");
  // Stops at the first line that doesn't parse; an unreadable file gives an empty map, and
  // MachineUserId then returns the id unchanged.
  for (UserIdRange range; file >> range.inside >> range.outside >> range.count;) map.push_back(range);
  return map;
}
}  // namespace

uint32_t MachineUserId() {
  const uint64_t id = geteuid();
  // With the line "0 100000 65536", id 1000 becomes 101000. Subtracting inside before comparing
  // with count avoids computing the end of the range.
  for (const UserIdRange& range : UserIdMap())
    if (id >= range.inside && id - range.inside < range.count)
      return static_cast<uint32_t>(range.outside + (id - range.inside));
  return static_cast<uint32_t>(id);
}

bool InMachineUserNamespace() {
  const std::vector<UserIdRange> map = UserIdMap();
  // Accepts just the single identity range over ids 0 to 4294967294; a map with several ranges or
  // any shift does not match.
  return map.size() == 1 && map[0].inside == 0 && map[0].outside == 0 && map[0].count == 4294967295ull;
}

std::string UserRuntimeDirectory() {
  auto runtime = GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') return {};
  struct stat st {};
  // lstat doesn't follow a link, so a symbolic link is refused even when it leads to a suitable
  // directory. Any permission bit for group or others also rules the directory out.
  if (lstat(runtime->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return {};
  return *runtime;
}

}  // namespace platform
