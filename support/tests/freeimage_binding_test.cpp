// Tests of the FreeImage binding: library choice, all-or-none resolution, loading with format detection.
#include "support/freeimage_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "skip_policy.h"

namespace zo {
namespace {

// Exports FreeImage_SetOutputMessage, FreeImage_AllocateT and FreeImage_Unload but not
// FreeImage_Load, so it opens like any library while binding it must fail.
constexpr const char kPartial[] = "libsupport_freeimage_partial.so";

// Casting to a common pointer type lets one loop test functions of different signatures. The list
// is kept by hand: an entry point added to FreeImageFunctions goes unchecked until it is added
// here.
bool AllBound(const FreeImageFunctions& f) {
  const void* pointers[] = {
      reinterpret_cast<const void*>(f.FreeImage_SetOutputMessage), reinterpret_cast<const void*>(f.FreeImage_AllocateT),
      reinterpret_cast<const void*>(f.FreeImage_Unload), reinterpret_cast<const void*>(f.FreeImage_Load),
      reinterpret_cast<const void*>(f.FreeImage_Save), reinterpret_cast<const void*>(f.FreeImage_GetFormatFromFIF),
      reinterpret_cast<const void*>(f.FreeImage_GetFIFFromFilename),
      reinterpret_cast<const void*>(f.FreeImage_FIFSupportsReading),
      reinterpret_cast<const void*>(f.FreeImage_FIFSupportsWriting),
      reinterpret_cast<const void*>(f.FreeImage_GetFileType), reinterpret_cast<const void*>(f.FreeImage_GetScanLine),
      reinterpret_cast<const void*>(f.FreeImage_GetBPP), reinterpret_cast<const void*>(f.FreeImage_GetWidth),
      reinterpret_cast<const void*>(f.FreeImage_GetHeight), reinterpret_cast<const void*>(f.FreeImage_GetPalette)};
  for (const void* p : pointers) {
    if (!p) return false;
  }
  return true;
}

TEST(FreeImageBinding, OpensTheFirstCandidateThatLoadsAndKeepsItMapped) {
  EXPECT_EQ(OpenFreeImageLibrary({}), nullptr);
  EXPECT_EQ(OpenFreeImageLibrary({"/nonexistent/libfreeimage.so.3"}), nullptr);
  // The first candidate cannot be opened, so the search has to go on to the second.
  std::unique_ptr<DynamicLibrary> library = OpenFreeImageLibrary({"/nonexistent/libfreeimage.so.3", kPartial});
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->name(), kPartial);
  // Copied now, because the reset below destroys the object that supplies it.
  const std::string path = library->path();
  library.reset();
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is already in the process,
  // so a non-null result shows that it outlived its DynamicLibrary.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << path << " was unmapped";
  // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives it back.
  if (still) dlclose(still);
}

TEST(FreeImageBinding, AMissingSymbolBindsNothingAndNamesSymbolAndLibrary) {
  std::unique_ptr<DynamicLibrary> library = OpenFreeImageLibrary({kPartial});
  ASSERT_NE(library, nullptr);
  FreeImageFunctions functions;
  // Resolution reports the first missing name as its result, whereas BindFreeImageFunctions below
  // turns the same gap into an exception.
  EXPECT_STREQ(ResolveFreeImageFunctions(*library, functions), "FreeImage_Load");
  // The three entry points found before the gap stay unbound too.
  EXPECT_EQ(functions.FreeImage_SetOutputMessage, nullptr);
  EXPECT_EQ(functions.FreeImage_Unload, nullptr);
  // Caught by hand rather than with EXPECT_THROW, so that the code and the message can be checked
  // too.
  try {
    BindFreeImageFunctions(*library, functions);
    ADD_FAILURE() << "bound a library without FreeImage_Load";
  } catch (const EExportedSymbolNotFound& e) {
    EXPECT_EQ(e.code(), -2109);
    EXPECT_EQ(e.message(), std::string("The symbol FreeImage_Load couldn't be found in ") + kPartial);
  }
  EXPECT_EQ(functions.FreeImage_AllocateT, nullptr);
}

// A 2x1 24-bit BMP, stored with a name that says nothing of its format.
void WriteTinyBmp(const std::filesystem::path& file) {
  // The sizes must agree: pixel data starts at 14 + 40 = 54, a row of two 3-byte pixels takes 6
  // bytes padded to 8, and the file is 54 + 8 = 62 bytes long.
  const std::vector<uint8_t> bytes = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,    // info header
      8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // sizes, palette
      1, 2, 3, 4, 5, 6, 0, 0};                                         // one padded row
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before anyone loads it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(FreeImageBinding, LoadsByContentThenByNameAndRefusesTheRest) {
  const FreeImageFunctions unbound;
  // A table with nothing bound gives null instead of a call through a null pointer.
  EXPECT_EQ(LoadFreeImageFile(unbound, "any.bmp"), nullptr);
  // From here on the real library is needed; the check above runs without it.
  std::unique_ptr<DynamicLibrary> library = OpenFreeImageLibrary({"libfreeimage.so.3"});
  if (!library) ZO_SKIP_MISSING() << "libfreeimage.so.3 not installed";
  FreeImageFunctions f;
  BindFreeImageFunctions(*library, f);
  ASSERT_TRUE(AllBound(f));

  // The process id keeps test processes running at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("freeimage_binding_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The extension names no image format, so only the content can identify this file.
  WriteTinyBmp(dir / "image.dat");
  std::ofstream(dir / "noise.dat") << "not an image";
  // Here the name suggests a format that the content does not bear out, while noise.dat offers no
  // hint in either.
  std::ofstream(dir / "noise.png") << "not an image";

  freeimage::FIBITMAP* bitmap = LoadFreeImageFile(f, (dir / "image.dat").c_str());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(f.FreeImage_GetWidth(bitmap), 2u);
  EXPECT_EQ(f.FreeImage_GetBPP(bitmap), 24u);
  // The loaded bitmap belongs to the caller and has to go back through the library's own unload
  // function.
  f.FreeImage_Unload(bitmap);
  for (const char* name : {"noise.dat", "noise.png", "missing.bmp"}) {
    bitmap = LoadFreeImageFile(f, (dir / name).c_str());
    EXPECT_EQ(bitmap, nullptr) << name;
    if (bitmap) f.FreeImage_Unload(bitmap);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zo
