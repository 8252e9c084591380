// Object-model benchmarks: setting save and load against a plain expat parse, property access per call.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace {

// Times saving, loading and accessing a property list of 10000 entries through the object-model
// calls. The save, load, parse, read and write cases share one fixture, built on first use; its
// constructor fills the list and exports it once, so loading and parsing have a file even when
// they run alone. The tree case builds its own nested lists instead. The access cases run with one
// thread and with eight, and differ in how far their threads meet on the same property.
constexpr int kProperties = 10000;

// Odd-numbered properties are integers and even-numbered ones strings. The access cases count on
// this, and on handles being consecutive, when they add offsets to first.
struct Fixture {
  HLIST list = INVALID_ID;
  HOBJ first = INVALID_ID;
  std::string name;
  std::string path;
  size_t bytes = 0;

  Fixture() {
    // The process id keeps two simultaneous runs out of each other's directory, which the
    // destructor removes whole.
    const auto dir = std::filesystem::temp_directory_path() / ("zo_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    name = (dir / "setting").string();
    // Export and update are given the name without an extension, but the file is looked up with
    // .xml; file_size throws if the export did not produce it.
    path = name + ".xml";
    zoPropListCreate(&list, "Bench", 0, cfReadAccess | cfWriteAccess, 0);
    for (int i = 0; i < kProperties; ++i) {
      // Goes in as the append marker and comes back as the new property's handle, so it is set
      // afresh on each pass.
      HOBJ handle = OBJMODEL_REGISTER_APPEND;
      const std::string prop = "Property" + std::to_string(i);
      zoPropListRegisterProp(list, prop.c_str(), i % 2 ? vtInt : vtString, 1, 3, nullptr, &handle, 0);
      if (i == 0) first = handle;
      UValue cell{};
      // The cell only points at this string's characters, so the string has to live until
      // zoPropSetVal returns.
      std::string text = "value " + std::to_string(i);
      if (i % 2)
        cell.intVal = i;
      else
        cell.pStr = text.data();
      ValBuffer buffer{i % 2 ? vtInt : vtString, 1, &cell};
      zoPropSetVal(handle, &buffer, 0, 1, nullptr, 0, 1);
    }
    zoPropListExport(list, name.c_str(), sfFile, 0, 0);
    bytes = std::filesystem::file_size(path);
  }
  ~Fixture() {
    zoPropListDelete(list, 0);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
};

Fixture& fixture() {
  // Construction of a function-local static is thread-safe, so eight benchmark threads arriving
  // together still build one list.
  static Fixture instance;
  return instance;
}

void BM_SettingSave(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (zoPropListExport(f.list, f.name.c_str(), sfFile, 0, 0) != 0) state.SkipWithError("export failed");
  // Uses the size measured at construction, so the rate assumes each export writes a file of that
  // length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_SettingSave)->Unit(benchmark::kMillisecond);

void BM_SettingLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (zoPropListUpdate(f.list, f.name.c_str(), sfFile, 0, 0) != 0) state.SkipWithError("update failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_SettingLoad)->Unit(benchmark::kMillisecond);

// The lower bound of a load: reading the same file and parsing it with expat, handlers doing nothing.
void BM_ExpatParseSameFile(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::ifstream in(f.path, std::ios::binary);
    std::string text(f.bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A parser that has been given its final chunk cannot take another document without a reset,
    // so each pass creates its own.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
      state.SkipWithError("parse failed");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ExpatParseSameFile)->Unit(benchmark::kMillisecond);

void BM_PropertyRead(benchmark::State& state) {
  auto& f = fixture();
  // With consecutive handles, this is Property1, the lowest odd-numbered entry.
  const HOBJ prop = f.first + 1;  // an int32 property
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  for (auto _ : state) {
    zoPropGetVal(prop, &buffer, 0, 0);
    benchmark::DoNotOptimize(cell.intVal);
  }
}
BENCHMARK(BM_PropertyRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_PropertyWrite(benchmark::State& state) {
  auto& f = fixture();
  // A step of two stays on integer properties: thread 0 gets Property1, thread 7 gets first + 15,
  // which is Property15.
  const HOBJ prop = f.first + 1 + 2 * state.thread_index();
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  for (auto _ : state) {
    ++cell.intVal;
    zoPropSetVal(prop, &buffer, 0, 1, nullptr, 0, 1);
  }
}
BENCHMARK(BM_PropertyWrite)->Threads(1)->Threads(8)->UseRealTime();

// One property written from every thread: its writes wait for each other.
void BM_SamePropertyWrite(benchmark::State& state) {
  const HOBJ prop = fixture().first + 1;
  UValue cell{};
  // The buffer holds the address of cell, so each increment below reaches the next write without
  // rebuilding it.
  ValBuffer buffer{vtInt, 1, &cell};
  for (auto _ : state) {
    ++cell.intVal;
    zoPropSetVal(prop, &buffer, 0, 1, nullptr, 0, 1);
  }
}
BENCHMARK(BM_SamePropertyWrite)->Threads(1)->Threads(8)->UseRealTime();

// Trees as a driver's devices hang: Root/Devices/VD<n>/Statistics/FrameCount, one per thread.
// Each thread writes its own device's statistic, so nothing but the shared top levels is common.
struct DeviceTrees {
  HLIST root = INVALID_ID;
  std::vector<HOBJ> frameCount;

  // Creates a list, hangs it under parent and returns the handle read back from the new slot as
  // its content, not the one it created. Callers add children through that result.
  static HLIST subList(HLIST parent, const char* name) {
    HLIST list = INVALID_ID;
    zoPropListCreate(&list, name, 0, cfReadAccess | cfWriteAccess, 0);
    HOBJ slot = OBJMODEL_REGISTER_APPEND;
    zoPropListRegisterList(parent, list, &slot, 0);
    UParam out{};
    zoCompGetParam(slot, cpContentList, nullptr, 0, &out, 1, 0);
    return out.value.hObj;
  }
  DeviceTrees() {
    zoPropListCreate(&root, "Root", 0, cfReadAccess | cfWriteAccess, 0);
    const HLIST devices = subList(root, "Devices");
    // Eight devices match the largest thread count registered below; a higher count would index
    // past the end of frameCount.
    for (int i = 0; i < 8; ++i) {
      const HLIST statistics = subList(subList(devices, ("VD" + std::to_string(i)).c_str()), "Statistics");
      HOBJ handle = OBJMODEL_REGISTER_APPEND;
      zoPropListRegisterProp(statistics, "FrameCount", vtInt, 1, cfReadAccess | cfWriteAccess, nullptr, &handle, 0);
      frameCount.push_back(handle);
    }
  }
};

void BM_DeviceTreeWrite(benchmark::State& state) {
  static DeviceTrees trees;
  const HOBJ prop = trees.frameCount[size_t(state.thread_index())];
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  for (auto _ : state) {
    ++cell.intVal;
    zoPropSetVal(prop, &buffer, 0, 1, nullptr, 0, 1);
  }
}
BENCHMARK(BM_DeviceTreeWrite)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
