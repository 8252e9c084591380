// Tests of library loading, module paths and file versions read from ELF files.
#include "platform/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "test_libs/test_libs.h"

namespace {

using platform::FileVersion;
using platform::kNoFileVersion;
namespace fs = std::filesystem;

// Checks name mapping, search order, unloading and version notes against small test libraries that
// lie beside the test executable. ProbeValue tells two libraries of the same file name apart by
// the number they return. The version tests also write altered copies of a real library, or
// hand-built ELF images, into a TempDir and expect the right version or kNoFileVersion. Each
// successful load is paired with a release, because the loader counts references for the whole
// process and the unloading test needs the count to reach zero.
std::string OutputDirectory() { return platform::DirectoryOf(platform::ExecutablePath()); }

// Returns -1 when the symbol is missing, which differs from the 1 and 2 that the two copies of the
// probe return.
int ProbeValue(platform::ModuleHandle module) {
  // decltype uses only the declared type and does not evaluate the name, so the executable itself
  // needs no link to the library.
  auto probe = reinterpret_cast<decltype(&zo_test_probe_value)>(
      platform::ResolveSymbol(module, "zo_test_probe_value"));
  return probe ? probe() : -1;
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zo-module-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // An existing file is truncated, so loops can reuse one name. The stream is a temporary, so the
  // file is flushed and closed before its path is returned.
  std::string write(const std::string& name, const std::vector<char>& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string dir_;
};

TEST(LibraryFileName, MapsWindowsNamesToSharedObjects) {
  // Only the last extension counts: a .dll in either case is replaced, which leaves the inner dot
  // of "KTR_DQ-RL.T" alone. Names ending in .cti or .so, or with a number after .so, stay as they
  // are, and a directory in front is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"objmodel.dll", "libobjmodel.so"},
      {"KTR_DQ-RL.T.dll", "libKTR_DQ-RL.T.so"},
      {"Upper.DLL", "libUpper.so"},
      {"camtransport.cti", "camtransport.cti"},
      {"libz.so", "libz.so"},
      {"libc.so.6", "libc.so.6"},
      {"noextension", "libnoextension.so"},
      {"/opt/zo/lib/devhub.dll", "/opt/zo/lib/libdevhub.so"},
      {"dir.d/x.cti", "dir.d/x.cti"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(platform::LibraryFileName(name), expected) << name;
}

TEST(LoadLibrary, SearchesTheCallersDirectoryFirst) {
  std::string alt = OutputDirectory() + "/loader_alt";
  // The other copy is on the library path too; the caller's directory must still win.
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", alt.c_str(), 1), 0);

  platform::ModuleHandle here = platform::LoadLibrary("zo_test_probe.dll");
  ASSERT_NE(here, nullptr) << platform::LastLoadError();
  EXPECT_EQ(ProbeValue(here), 1);
  EXPECT_EQ(platform::ModulePath(here), OutputDirectory() + "/libzo_test_probe.so");

  platform::ModuleHandle caller = platform::LoadLibrary(alt + "/libzo_test_loader_caller.so");
  ASSERT_NE(caller, nullptr) << platform::LastLoadError();
  auto loadFromHere = reinterpret_cast<decltype(&zo_test_load_from_here)>(
      platform::ResolveSymbol(caller, "zo_test_load_from_here"));
  ASSERT_NE(loadFromHere, nullptr);
  // With the variable gone, it cannot be what leads the next load to the copy in loader_alt.
  ASSERT_EQ(unsetenv("LD_LIBRARY_PATH"), 0);
  // The same name gives another library here: the load is made from code inside loader_alt, so the
  // search begins there and finds the probe that returns 2, although the first probe is still
  // loaded.
  platform::ModuleHandle there = loadFromHere("zo_test_probe.dll");
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(ProbeValue(there), 2);

  // An explicit caller address counts the same as the return address.
  platform::ModuleHandle viaAddress =
      platform::LoadLibrary("zo_test_probe.dll", reinterpret_cast<const void*>(loadFromHere));
  EXPECT_EQ(viaAddress, there);
  EXPECT_EQ(platform::ModulePathOfAddress(reinterpret_cast<const void*>(loadFromHere)),
            alt + "/libzo_test_loader_caller.so");

  // viaAddress and there are the same handle, released once for each load that returned it.
  for (platform::ModuleHandle module : {viaAddress, there, caller, here}) platform::FreeLibrary(module);
}

TEST(LoadLibrary, ReportsFailureOnTheCallingThreadOnly) {
  EXPECT_EQ(platform::LoadLibrary("zo_no_such_library.dll"), nullptr);
  std::string error = platform::LastLoadError();
  EXPECT_NE(error.find("libzo_no_such_library.so"), std::string::npos) << error;
  // The start value differs from the expected empty text, so the check fails if the other thread
  // stores nothing.
  std::string otherThread = "unset";
  std::thread([&] { otherThread = platform::LastLoadError(); }).join();
  EXPECT_EQ(otherThread, "");
  EXPECT_EQ(platform::LoadLibrary(""), nullptr);
  EXPECT_EQ(platform::ResolveSymbol(nullptr, "x"), nullptr);
  EXPECT_EQ(platform::ModulePath(nullptr), "");
}

TEST(LoadLibrary, ResolvesOnlyExistingSymbols) {
  platform::ModuleHandle module = platform::LoadLibrary(OutputDirectory() + "/libzo_test_probe.so");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(platform::ResolveSymbol(module, "zo_test_no_such_symbol"), nullptr);
  EXPECT_EQ(platform::ResolveSymbol(module, nullptr), nullptr);
  platform::FreeLibrary(module);
}

// RTLD_NOLOAD gives a handle only if the library is already mapped, but that handle still counts
// as a reference. Without the dlclose the question itself would keep the library loaded.
bool IsLoaded(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module) dlclose(module);
  return module != nullptr;
}

TEST(FreeLibrary, UnloadsALibraryWithoutThreadLocalStorage) {
  const std::string path = OutputDirectory() + "/libzo_test_probe.so";
  platform::ModuleHandle module = platform::LoadLibrary(path);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ProbeValue(module), 1);
  platform::FreeLibrary(module);
  // This holds only if no earlier test in the process still has a reference to the probe.
  EXPECT_FALSE(IsLoaded(path));
}

// A thread that used the library's thread-local storage lives on past the release: the library stays
// mapped, the thread's storage stays valid, and a later load finds the same object.
TEST(FreeLibrary, KeepsALibraryWithThreadLocalStorageMapped) {
  const std::string path = OutputDirectory() + "/libzo_test_probe_tls.so";
  platform::ModuleHandle module = platform::LoadLibrary(path);
  ASSERT_NE(module, nullptr);
  using CallsFn = decltype(&zo_test_probe_thread_calls);
  auto calls = reinterpret_cast<CallsFn>(platform::ResolveSymbol(module, "zo_test_probe_thread_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  // The semaphores fix the order: the other thread makes its first call, the main thread releases
  // the library, and only then does the other thread call again. Its count reaches 2 only if both
  // the code and its thread-local counter survived.
  std::binary_semaphore touched{0}, released{0};
  int otherCalls = 0;
  std::thread other([&] {
    calls();
    touched.release();
    released.acquire();
    otherCalls = calls();
  });
  touched.acquire();
  platform::FreeLibrary(module);
  released.release();
  other.join();
  EXPECT_EQ(otherCalls, 2);
  EXPECT_TRUE(IsLoaded(path));
  platform::ModuleHandle again = platform::LoadLibrary(path);
  EXPECT_EQ(again, module);
  EXPECT_EQ(calls(), 2) << "the main thread's storage survived the release";
  platform::FreeLibrary(again);
}

TEST(ModulePath, NamesTheExecutableForItsOwnCode) {
  std::string exe = platform::ExecutablePath();
  EXPECT_EQ(fs::path(exe).filename(), "platform_module_test");
  EXPECT_EQ(platform::ModulePathOfAddress(reinterpret_cast<const void*>(&ProbeValue)), exe);
  EXPECT_EQ(platform::ModulePathOfAddress(nullptr), "");
}

TEST(ReadFileVersion, ReadsTheNoteOfALibraryBuiltHere) {
  FileVersion version = platform::ReadFileVersion(OutputDirectory() + "/libzo_test_versioned.so");
  EXPECT_EQ(version, (FileVersion{1, 2, 3, 4}));
  EXPECT_EQ(platform::ReadFileVersion(OutputDirectory() + "/libzo_test_probe.so"), kNoFileVersion);
  EXPECT_EQ(platform::ReadFileVersion(platform::ExecutablePath()), kNoFileVersion);
}

TEST(GetModuleFileVersion, ReadsTheNoteOnceAndKeepsIt) {
  platform::ModuleVersion holder{OutputDirectory() + "/libzo_test_versioned.so"};
  platform::GetModuleFileVersion(holder);
  EXPECT_TRUE(holder.read);
  EXPECT_EQ(holder.version, (FileVersion{1, 2, 3, 4}));
  holder.path = OutputDirectory() + "/libzo_test_probe.so";
  platform::GetModuleFileVersion(holder);
  EXPECT_EQ(holder.version, (FileVersion{1, 2, 3, 4}));
  platform::ModuleVersion none{OutputDirectory() + "/libzo_test_probe.so"};
  platform::GetModuleFileVersion(none);
  // The flag is set even when no note was found.
  EXPECT_TRUE(none.read);
  EXPECT_EQ(none.version, kNoFileVersion);
}

TEST_F(TempDir, ReadFileVersionGivesMinusOnesForBrokenFiles) {
  std::vector<char> library = ReadBytes(OutputDirectory() + "/libzo_test_versioned.so");
  // Keeps the iterator arithmetic below in range, as the longest cut is 200 bytes.
  ASSERT_GT(library.size(), 4096u);
  EXPECT_EQ(platform::ReadFileVersion(dir_ + "/missing.so"), kNoFileVersion);
  EXPECT_EQ(platform::ReadFileVersion(dir_), kNoFileVersion);
  EXPECT_EQ(platform::ReadFileVersion(write("text.so", {'h', 'e', 'l', 'l', 'o'})), kNoFileVersion);
  // 16 bytes hold just the ELF identification, and 63 and 64 lie on either side of a complete
  // 64-bit header. At 200 bytes the header is whole, but most of the file it describes is gone.
  for (size_t size : {0, 4, 16, 63, 64, 200}) {
    std::vector<char> truncated(library.begin(), library.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_EQ(platform::ReadFileVersion(write("cut.so", truncated)), kNoFileVersion) << size;
  }
  std::vector<char> bigEndian = library;
  // Only the byte-order mark changes and all other fields stay little-endian, so the reader has to
  // refuse the file by the mark.
  bigEndian[EI_DATA] = ELFDATA2MSB;
  EXPECT_EQ(platform::ReadFileVersion(write("be.so", bigEndian)), kNoFileVersion);
}

TEST_F(TempDir, ReadFileVersionSurvivesCorruptedHeaders) {
  std::vector<char> library = ReadBytes(OutputDirectory() + "/libzo_test_versioned.so");
  // Every header byte set to extreme values: offsets, sizes and counts point anywhere.
  for (size_t at = 0; at < sizeof(Elf64_Ehdr); ++at) {
    for (char value : {'\0', '\x7f', '\xff'}) {
      std::vector<char> corrupt = library;
      corrupt[at] = value;
      FileVersion version = platform::ReadFileVersion(write("corrupt.so", corrupt));
      // Some header bytes do not matter for finding the note, so the true version is as good a
      // result as none. Any other version would mean that bytes from the wrong place were taken
      // for the note.
      EXPECT_TRUE(version == kNoFileVersion || version == (FileVersion{1, 2, 3, 4})) << at;
    }
  }
}

// A minimal 32-bit ELF file holding the version note in a section, a segment, or both.
std::vector<char> MakeElf32(bool withSection, bool withSegment, uint32_t nameSize = 4) {
  // The note is 32 bytes: a 12-byte header, the 4-byte owner "ZOV" with its null, and four version
  // words.
  std::vector<char> note(12 + 4 + 16);
  // nameSize changes only the stored length, not the buffer. With 0xFFFFFFF0, the sum 12 +
  // nameSize + 16 wraps to 12 in 32-bit arithmetic and would seem to fit the section.
  uint32_t header[3] = {nameSize, 16, 1};
  std::memcpy(note.data(), header, sizeof(header));
  std::memcpy(note.data() + 12, "ZOV", 4);
  uint32_t words[4] = {7, 6, 5, 4};
  std::memcpy(note.data() + 16, words, sizeof(words));
  // The section headers name their entries by offset into this table: ".shstrtab" starts at 1 and
  // ".note.zo.version" at 1 + 9 + 1 = 11.
  const char names[] = "\0.shstrtab\0.note.zo.version";

  Elf32_Ehdr ehdr{};
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_type = ET_DYN;
  ehdr.e_machine = EM_386;
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  // The file header takes 52 bytes and the program header 32, so the note starts at 84, the names
  // at 84 + 32 = 116 and the section table at 116 + 28 = 144.
  uint32_t noteAt = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
  uint32_t namesAt = noteAt + static_cast<uint32_t>(note.size());
  uint32_t tableAt = namesAt + sizeof(names);
  // The program header and section table are written to the file in every case, so offsets do not
  // shift. A reader can reach them only through the file header fields set here and below.
  if (withSegment) {
    ehdr.e_phoff = sizeof(Elf32_Ehdr);
    ehdr.e_phentsize = sizeof(Elf32_Phdr);
    ehdr.e_phnum = 1;
  }
  Elf32_Phdr phdr{PT_NOTE, noteAt, 0, 0, static_cast<Elf32_Word>(note.size()), 0, PF_R, 4};
  // Entry 0 stays zero, because ELF reserves the first section header as a null entry.
  Elf32_Shdr shdrs[3]{};
  shdrs[1] = {1, SHT_STRTAB, 0, 0, namesAt, sizeof(names), 0, 0, 1, 0};
  shdrs[2] = {11, SHT_NOTE, SHF_ALLOC, 0, noteAt, static_cast<Elf32_Word>(note.size()), 0, 0, 4, 0};
  if (withSection) {
    ehdr.e_shoff = tableAt;
    ehdr.e_shentsize = sizeof(Elf32_Shdr);
    ehdr.e_shnum = 3;
    ehdr.e_shstrndx = 1;
  }
  std::vector<char> file(tableAt + sizeof(shdrs));
  std::memcpy(file.data(), &ehdr, sizeof(ehdr));
  std::memcpy(file.data() + sizeof(ehdr), &phdr, sizeof(phdr));
  std::memcpy(file.data() + noteAt, note.data(), note.size());
  std::memcpy(file.data() + namesAt, names, sizeof(names));
  std::memcpy(file.data() + tableAt, shdrs, sizeof(shdrs));
  return file;
}

TEST_F(TempDir, ReadFileVersionReads32BitFiles) {
  const FileVersion expected{7, 6, 5, 4};
  EXPECT_EQ(platform::ReadFileVersion(write("both.so", MakeElf32(true, true))), expected);
  EXPECT_EQ(platform::ReadFileVersion(write("section.so", MakeElf32(true, false))), expected);
  EXPECT_EQ(platform::ReadFileVersion(write("segment.so", MakeElf32(false, true))), expected);
  // The note's bytes are in this file too, but no header leads to them, so a reader that merely
  // scanned for the owner name would fail here.
  EXPECT_EQ(platform::ReadFileVersion(write("neither.so", MakeElf32(false, false))), kNoFileVersion);
  // A note whose owner length runs past the end of its section.
  EXPECT_EQ(platform::ReadFileVersion(write("long.so", MakeElf32(true, true, 0xFFFFFFF0u))), kNoFileVersion);
}

}  // namespace
