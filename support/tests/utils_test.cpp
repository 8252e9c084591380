// Tests of the text, path, registry, address and device-family helpers.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "skip_policy.h"
#include "support/device_family.h"
#include "support/network_utils.h"
#include "support/registry_utils.h"
#include "support/string_utils.h"

namespace {

namespace fs = std::filesystem;

TEST(StringUtils, SplitString) {
  // Each character of the delimiter string separates on its own, as ".?" shows, and empty pieces
  // are dropped: ";a;b;" gives two pieces and ";;;" none.
  struct {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ";", {}},          {";;;", ";", {}},           {"a", ";", {"a"}},
      {"a;;b", ";", {"a", "b"}}, {";a;b;", ";", {"a", "b"}}, {"a.b?c", ".?", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // The old entry proves that the output is replaced, not appended to, even when the text yields
    // no pieces.
    std::vector<std::string> pieces{"stale"};
    EXPECT_EQ(zo::SplitString(c.text, c.delimiters, pieces), c.pieces.size()) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST(StringUtils, TrimCaseAndSuffix) {
  // Trimming works on the front alone, so "a//" keeps its slashes, and the return value is the
  // number of characters removed: 3 for "///a/b".
  struct {
    const char* text;
    const char* set;
    const char* result;
    size_t removed;
  } trims[] = {{"///a/b", "/", "a/b", 3}, {"a//", "/", "a//", 0}, {"////", "/", "", 4}, {"", "/", "", 0}};
  for (const auto& t : trims) {
    std::string text = t.text;
    EXPECT_EQ(zo::TrimLeading(text, t.set), t.removed) << t.text;
    EXPECT_EQ(text, t.result);
  }
  EXPECT_EQ(zo::ToLower("MiXeD 12 Ab"), "mixed 12 ab");
  EXPECT_TRUE(zo::EndsWithNoCase("dir/", "/"));
  EXPECT_TRUE(zo::EndsWithNoCase("Cam.XML", ".xml"));
  // Here the suffix is longer than the text, so the length has to be compared before any
  // characters are.
  EXPECT_FALSE(zo::EndsWithNoCase("ml", ".xml"));
  EXPECT_FALSE(zo::EndsWithNoCase("cam.xmz", ".xml"));
  EXPECT_EQ(zo::JoinWithUnderscore("a", "b"), "a_b");
}

TEST(StringUtils, PercentDecode) {
  // A percent sign is decoded when two hex digits follow; otherwise it is kept and scanning goes
  // on with the next character. In "%4%41" the first sign has just one digit before the next "%",
  // so "%4" stays and "%41" becomes "A", giving "%4A".
  const std::pair<const char*, std::string> cases[] = {
      {"my%20file.xml", "my file.xml"}, {"end%41", "endA"},    {"end%4", "end%4"},   {"%", "%"},
      {"100%", "100%"},                 {"%zz%41", "%zzA"},     {"%4%41", "%4A"},     {"a%2fb", "a/b"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(zo::PercentDecode(text), decoded) << text;
}

TEST(StringUtils, ParseVersionNumber) {
  // The list gives field widths in bits, highest field first, and the leading "V" is skipped: 1 <<
  // 24 | 2 << 16 | 3 is 0x01020003.
  EXPECT_EQ(zo::ParseVersionNumber("V1.2.3", {8, 8, 16}), 0x01020003u);
  // A number too large for its field is held at the field's maximum, so 300 becomes 0xFF and does
  // not spill into its neighbour. In the checks that follow, missing numbers count as 0 and
  // surplus ones are dropped.
  EXPECT_EQ(zo::ParseVersionNumber("1.300.2.1", {8, 8, 8, 8}), 0x01FF0201u);
  EXPECT_EQ(zo::ParseVersionNumber("4.5", {8, 8, 8, 8}), 0x04050000u);
  EXPECT_EQ(zo::ParseVersionNumber("1.2.3.4.5", {16, 16}), 0x00010002u);
  EXPECT_EQ(zo::ParseVersionNumber("none", {8, 8}), 0u);
  // A single field of 32 bits is the edge case: shifting a 32-bit value by the full width is
  // undefined in C++, so the number has to get through without that.
  EXPECT_EQ(zo::ParseVersionNumber("7", {32}), 7u);
}

TEST(StringUtils, PathsAndFileNames) {
  // Despite the function's name, a forward slash is what gets added. Either kind of slash already
  // at the end is accepted, and an empty path stays empty instead of turning into the root
  // directory.
  struct {
    const char* path;
    const char* result;
  } trailing[] = {{"", ""}, {"a/", "a/"}, {"a\\", "a\\"}, {"a", "a/"}};
  for (const auto& t : trailing) {
    std::string path = t.path;
    zo::EnsureTrailingBackslash(path);
    EXPECT_EQ(path, t.result);
  }
  // Joining turns backslashes into forward slashes and adds a separator where the directory lacks
  // one; the next check shows that an existing one is not doubled.
  EXPECT_EQ(zo::JoinPath("C:\\data\\logs", "x.xml"), "C:/data/logs/x.xml");
  EXPECT_EQ(zo::JoinPath("/tmp/", "x.xml"), "/tmp/x.xml");
  EXPECT_EQ(zo::BuildFilePath("logs\\", "x.xml"), "logs/x.xml");
  std::string name = "a<b>c";
  EXPECT_EQ(zo::SanitizeFileName(name, '_'), 2u);
  EXPECT_EQ(name, "a_b_c");
  // Holds the nine replaced characters once each, followed by two that must survive; the return
  // value counts replacements.
  name = "<>:\"/\\|?*ok";
  EXPECT_EQ(zo::SanitizeFileName(name, '-'), 9u);
  EXPECT_EQ(name, "---------ok");
  EXPECT_EQ(zo::GetLibraryVersionString("no_such_library_zo"), "unknown");
}

TEST(StringUtils, FormatStringGrowsPastFirstBuffer) {
  const std::string long300(300, 'q');
  EXPECT_EQ(zo::FormatString("%s", long300.c_str()), long300);
  EXPECT_EQ(zo::FormatString("%d-%s", 7, "x"), "7-x");
  std::string target = "old";
  // The old content is replaced, and the result is the full formatted length, 2 x 300, not a
  // length cut to some buffer.
  EXPECT_EQ(zo::AssignFormatted(target, "%s%s", long300.c_str(), long300.c_str()), 600u);
  EXPECT_EQ(target, long300 + long300);
}

TEST(StringUtils, FileVersionRecordKeepsMinusTwo) {
  zo::FileVersionRecord v;
  EXPECT_EQ(v.major, -1);
  v.update(1, 2, 3, 4);
  // -2 means "keep what is there", so this changes the second part alone and 1, 2, 3, 4 becomes 1,
  // 7, 3, 4. That differs from -1, the value a new record holds.
  v.update(-2, 7, -2, -2);
  EXPECT_EQ(std::vector<int>({v.major, v.minor, v.subMinor, v.build}), std::vector<int>({1, 7, 3, 4}));
}

TEST(NetworkUtils, IPv4ParsingAndFormatting) {
  // Failure is reported as 0, which is also the value of the valid all-zero address, so a caller
  // cannot tell them apart. Parsing is strict: four parts of at most 255, and no leading space.
  struct {
    const char* text;
    uint32_t hostOrder;
  } cases[] = {{"192.0.2.1", 0xC0000201u}, {"0.0.0.0", 0},  {"255.255.255.255", 0xFFFFFFFFu},
               {"1.2.3", 0},              {"256.1.1.1", 0}, {"a.b.c.d", 0}, {"", 0}, {" 1.2.3.4", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(zo::ParseIPv4HostOrder(c.text), c.hostOrder) << c.text;
    // ParseIPv4 differs from the other parser in byte order alone, so converting the host-order
    // value must give its result on any machine; 0 stays 0.
    EXPECT_EQ(zo::ParseIPv4(c.text), zo::HostToNetwork32(c.hostOrder)) << c.text;
  }
  EXPECT_EQ(zo::IPv4ToString(0xC0000201u), "192.0.2.1");
  EXPECT_EQ(zo::IPv4ToString(0), "0.0.0.0");
  EXPECT_EQ(zo::NetworkToHost16(zo::HostToNetwork16(0x1234)), 0x1234);
  EXPECT_EQ(zo::NetworkToHost32(zo::HostToNetwork32(0x12345678u)), 0x12345678u);
}

TEST(NetworkUtils, MACParsingAndFormatting) {
  // A valid text has six pieces of one or two hex digits in either case, so "1:2:3:4:5:6" is read
  // as 0x010203040506. Anything else gives 0.
  struct {
    const char* text;
    uint64_t mac;
  } cases[] = {{"00:0c:8d:12:34:56", 0x000C8D123456ull},
               {"AA:bb:CC:dd:EE:ff", 0xAABBCCDDEEFFull},
               {"1:2:3:4:5:6", 0x010203040506ull},
               {"00:0c::12:34:56", 0},  // five pieces once the empty one is skipped
               {"00:0c:8d:12:34", 0},
               {"00:0c:8d:12:34:56:78", 0},
               {"00:0c:8d:12:34:5g", 0},
               {"00:0c:8d:12:34:567", 0},
               {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(zo::ParseMACAddress(c.text), c.mac) << c.text;
  // The argument order differs between these helpers: FormatMACAddress takes the low 32 bits
  // first, MakeMAC48 the high 16 bits. Both are integers, so the compiler will not notice a swap.
  EXPECT_EQ(zo::FormatMACAddress(0x8D123456u, 0x000Cu), "00:0c:8d:12:34:56");
  EXPECT_EQ(zo::FormatMACAddress(0xFFFFFFFFu, 0xFFFFu), "ff:ff:ff:ff:ff:ff");
  EXPECT_EQ(zo::MakeMAC48(0x000C, 0x8D123456u), 0x000C8D123456ull);
}

TEST(NetworkUtils, FindAdapterByKey) {
  std::vector<zo::NetworkAdapterInfo> adapters(2);
  adapters[0].name = "eth0";
  adapters[0].macHigh = 0x0001;
  adapters[1].name = "eth1";
  adapters[1].macHigh = 0x0001;
  adapters[1].macLow = 0x02030405u;
  // A key is the MAC, an underscore and the adapter name. macHigh 0x0001 and macLow 0x02030405
  // give the MAC part here. The second lookup joins the same MAC to the other adapter's name and
  // must return the end iterator, as both parts have to match.
  EXPECT_EQ(zo::FindAdapterByKey(adapters.begin(), adapters.end(), "00:01:02:03:04:05_eth1"), adapters.begin() + 1);
  EXPECT_EQ(zo::FindAdapterByKey(adapters.begin(), adapters.end(), "00:01:02:03:04:05_eth0"), adapters.end());
}

// MAC halves of the maker's identifiers with a given low 24 bits.
constexpr uint32_t kHigh1 = zo::kMakerOUIPrimary >> 8;
constexpr uint32_t kHigh2 = zo::kMakerOUISecondary >> 8;
constexpr uint32_t low1(uint32_t n) { return (zo::kMakerOUIPrimary & 0xFF) << 24 | n; }
constexpr uint32_t low2(uint32_t n) { return (zo::kMakerOUISecondary & 0xFF) << 24 | n; }

TEST(DeviceFamily, FromMACRanges) {
  // Many rows sit on the edges of ranges: 0x507FFF still gives 0x10002 and 0x508000 already
  // 0x10003, while 0x59A7BF is the last value before a gap that gives 0. The ranges depend on the
  // identifier as well: 0x211200 is 0x10003 under the secondary one but 0 under the primary one.
  struct {
    uint32_t low, high;
    int32_t family;
  } cases[] = {
      {low1(0x500000), kHigh1, 0x10002}, {low1(0x507FFF), kHigh1, 0x10002}, {low1(0x508000), kHigh1, 0x10003},
      {low1(0x59A7BF), kHigh1, 0x10003}, {low1(0x59A7C0), kHigh1, 0},       {low1(0x638000), kHigh1, 0x1000A},
      {low1(0x700000), kHigh1, 0x10005}, {low1(0x708000), kHigh1, 0x10003}, {low1(0x70C123), kHigh1, 0x10006},
      {low1(0x710000), kHigh1, 0x10007}, {low1(0x7FFFFF), kHigh1, 0x1000B}, {low1(0x000C00), kHigh1, 0x40000},
      {low1(0x900001), kHigh1, 0x30002}, {low1(0x917FFF), kHigh1, 0x30001}, {low1(0x920000), kHigh1, 0x30003},
      {low2(0x211200), kHigh2, 0x10003}, {low2(0x205FFF), kHigh2, 0x40000}, {low2(0x500000), kHigh2, 0},
      {low1(0x211200), kHigh1, 0},       {0x8D500000u, 0x000C, 0},          {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zo::GetDeviceFamilyFromMAC(c.low, c.high), c.family) << std::hex << c.high << ":" << c.low;
    // The 64-bit entry point must agree with the two-part one. The cast comes before the shift
    // because shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(zo::ClassifyDeviceByMAC((uint64_t(c.high) << 32) | c.low), c.family) << std::hex << c.high << ":" << c.low;
  }
  EXPECT_TRUE(zo::IsMakerMACAddress(low1(0), kHigh1));
  EXPECT_TRUE(zo::IsMakerMACAddress(low2(0x123456), kHigh2));
  EXPECT_FALSE(zo::IsMakerMACAddress(0, 0));
  // One flipped bit in the high half is enough to make the identifier foreign.
  EXPECT_FALSE(zo::IsMakerMACAddress(low1(0), kHigh1 ^ 1));
}

TEST(DeviceFamily, IdentifyRules) {
  // The rows fix which input wins. The info text is split at ";" and a code has to begin a piece,
  // so "fw=1.2;HW001234" matches but "serial=HW001" does not, nor does a bare "HW". "zoQuenta 5"
  // needs the maker's MAC to give 0x10009 and gives 0 without it. "zoTorvik-X 12" overrides the
  // family its MAC would give, 0x30002, whereas "zoDrenna" counts just when no MAC has decided.
  struct {
    const char* model;
    const char* info;
    uint32_t low, high;
    int32_t family;
  } cases[] = {
      {"zoQuenta 5", "", low1(0x500000), kHigh1, 0x10009},
      {"zoquenta 5", "", low1(0x500000), kHigh1, 0x10002},  // the model test is case-sensitive
      {"zoQuenta 5", "", 0, 0, 0},
      {"", "fw=1.2;HW001234", 0, 0, 0x10003},
      {"", "X1234", 0, 0, 0x10003},
      {"", "21234", 0, 0, 0x20000},
      {"", "UV2abc", 0, 0, 0x20000},
      {"", "ZE9", 0, 0, 0x20000},
      {"", "a;QN77", 0, 0, 0x40000},
      {"", "HP1", 0, 0, 0x1000A},
      {"", "HK1", 0, 0, 0x1000B},
      {"", "SV12345", 0, 0, 0x50000},
      {"", "SVA12345", 0, 0, 0},  // falls through to the model and MAC rules
      {"KTR DQ-RL cam", "SVA12345", 0, 0, 0x50000},
      {"", "serial=HW001", 0, 0, 0},
      {"", "HW", 0, 0, 0},
      {"zoTorvik-X 12", "", low1(0x900000), kHigh1, 0x10003},
      {"other", "", low1(0x900000), kHigh1, 0x30002},
      {"zoDrenna", "", low1(0x500000), kHigh1, 0x10002},  // a MAC decides before the model names
      {"zoDrenna", "", 0, 0, 0x40000},
      {"KTR ID 3", "", 0, 0, 0x40000},
      {"ViveDeva", "", 0, 0, 0x50000},
      {"unknown", "", 0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zo::IdentifyDeviceFamily(c.model, c.info, c.low, c.high), c.family) << c.model << " / " << c.info;
}

// Points the registry at a temporary directory for the length of a test, so that keys are created
// and deleted there and not in the store configured before.
class RegistryUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the root is changed, since TearDown needs it to put the old root back.
    m_previous = platform::RegistryRoot();
    m_root = fs::temp_directory_path() / ("zo_reg_" + std::to_string(getpid()));
    fs::create_directories(m_root);
    platform::SetRegistryRoot(m_root.string());
  }
  void TearDown() override {
    // The root is restored before the directory is removed, so that it does not point at a deleted
    // directory.
    platform::SetRegistryRoot(m_previous);
    fs::remove_all(m_root);
  }
  fs::path m_root;
  std::string m_previous;
};

TEST_F(RegistryUtils, CreateOpenDelete) {
  platform::RegKey key = platform::kRegInvalidKey;
  uint32_t disposition = 0;
  // Creates the missing parents too: nothing exists under the fresh root, and the Settings level
  // is later opened on its own. The disposition tells a new key from an existing one, which the
  // second identical call checks.
  ASSERT_EQ(zo::CreateRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\ZoTest\\Settings\\A", 0, 0, nullptr, &key,
                                  &disposition),
            platform::kRegSuccess);
  EXPECT_EQ(disposition, platform::kRegCreatedNewKey);
  const uint32_t value = 42;
  EXPECT_EQ(platform::RegSetValue(key, "v", platform::kRegDword, &value, sizeof(value)), platform::kRegSuccess);
  // Closed here because the next call stores another handle in the same variable and this one
  // would be lost.
  platform::RegCloseKey(key);

  ASSERT_EQ(zo::CreateRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\ZoTest\\Settings\\A", 0, 0, nullptr, &key,
                                  &disposition),
            platform::kRegSuccess);
  EXPECT_EQ(disposition, platform::kRegOpenedExistingKey);
  platform::RegCloseKey(key);

  ASSERT_EQ(zo::OpenRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\ZoTest\\Settings", 0, &key),
            platform::kRegSuccess);
  platform::RegCloseKey(key);

  // The key still has Settings and A beneath it, so success requires deleting the whole subtree;
  // the next open confirms that A is gone.
  EXPECT_EQ(zo::DeleteRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\ZoTest"), platform::kRegSuccess);
  EXPECT_EQ(zo::OpenRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\ZoTest\\Settings\\A", 0, &key),
            platform::kRegFileNotFound);
  // A ".." component is rejected as a malformed path, with a different code from that of a key
  // that is merely absent.
  EXPECT_EQ(zo::OpenRegistryKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\..\\x", 0, &key), platform::kRegBadPathName);
}

// Runs body in a child process inside a fresh network namespace with a veth pair set up by
// setup; the child's stdout comes back as text. Empty optional-like flag when impossible.
bool runInNetworkNamespace(const std::string& setup, const std::function<std::string()>& body, std::string& out,
                           std::string& why) {
  if (geteuid() != 0) {
    why = "creating a network namespace needs root";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Affects the child alone, so the interfaces made by setup do not appear in the parent's
    // network and vanish with the namespace.
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    if (std::system((setup + " >/dev/null 2>&1").c_str()) != 0) _exit(3);
    const std::string text = body();
    if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(4);
    // Uses _exit so that the child does not go on to run the remaining tests, call exit handlers
    // or flush output buffers copied from the parent.
    _exit(0);
  }
  // The parent has to close its own write end first; while it stays open, read() would not report
  // end of file and the loop below would not finish.
  close(fds[1]);
  char buffer[4096];
  // Reads up to end of file before waiting for the child. In the opposite order, a child with more
  // text than the pipe can hold would block in write() while the parent waited.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The message shows the raw wait status, where Linux keeps the exit code in the second byte: 512
  // means unshare failed (2), 768 the setup commands (3) and 1024 the write (4).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "network namespace set-up failed (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// A veth pair with test addresses, only inside the namespace.
const char* kVethSetup =
    "ip link add zt0 type veth peer name zt1 && "
    "ip link set zt0 address 02:5a:4f:50:00:01 && ip link set zt1 address 02:5a:4f:50:00:02 && "
    "ip link set zt0 mtu 1400 && "
    "ip addr add 192.0.2.1/24 dev zt0 && ip addr add 198.51.100.7/25 dev zt0 && "
    "ip link set zt0 up && ip link set zt1 up && ip link set lo up";

TEST(NetworkAdapters, EnumeratesAdaptersOfOwnNamespace) {
  std::string out, why;
  const bool ran = runInNetworkNamespace(
      kVethSetup,
      [] {
        std::vector<zo::NetworkAdapterInfo> adapters;
        std::ostringstream s;
        // The return value goes out first, which makes the "1" on the expected first line the
        // number of adapters. The call also fills the vector used by the loop.
        s << zo::EnumerateNetworkAdapters(adapters) << "\n";
        for (const auto& a : adapters) {
          s << zo::AdapterKey(a) << " mtu=" << a.mtu;
          // Addresses and netmasks are parallel lists, matched by index; the prefix lengths 24 and
          // 25 from the setup come back as dotted masks ending in 0 and 128.
          for (size_t i = 0; i < a.addresses.size(); ++i) s << " " << a.addresses[i] << "/" << a.netmasks[i];
          s << "\n";
        }
        return s.str();
      },
      out, why);
  // Being unable to build the namespace says nothing about the code under test, so it goes to the
  // skip policy and is not reported as a wrong result.
  if (!ran) ZO_SKIP_MISSING() << why;
  // lo has no MAC and zt1 no address: only zt0 is listed.
  EXPECT_EQ(out, "1\n02:5a:4f:50:00:01_zt0 mtu=1400 192.0.2.1/255.255.255.0 198.51.100.7/255.255.255.128\n");
}

TEST(NetworkAdapters, UnansweredAddressIsUnreachable) {
  std::string out, why;
  const bool ran = runInNetworkNamespace(
      kVethSetup,
      [] { return std::string(zo::IsIPUnreachable("192.0.2.1", "192.0.2.99") ? "unreachable" : "reachable"); },
      out, why);
  if (!ran) ZO_SKIP_MISSING() << why;
  EXPECT_EQ(out, "unreachable");
}

}  // namespace
