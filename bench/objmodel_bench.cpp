// Object-model benchmarks: setting save and load against a plain expat parse, property access per call.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "objmodel/objmodel.h"

namespace {

constexpr int kProperties = 10000;

struct Fixture {
  HLIST list = INVALID_ID;
  HOBJ first = INVALID_ID;
  std::string name;
  std::string path;
  size_t bytes = 0;

  Fixture() {
    const auto dir = std::filesystem::temp_directory_path() / ("zo_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    name = (dir / "setting").string();
    path = name + ".xml";
    zoPropListCreate(&list, "Bench", 0, cfReadAccess | cfWriteAccess, 0);
    for (int i = 0; i < kProperties; ++i) {
      HOBJ handle = OBJMODEL_REGISTER_APPEND;
      const std::string prop = "Property" + std::to_string(i);
      zoPropListRegisterProp(list, prop.c_str(), i % 2 ? vtInt : vtString, 1, 3, nullptr, &handle, 0);
      if (i == 0) first = handle;
      UValue cell{};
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
  static Fixture instance;
  return instance;
}

void BM_SettingSave(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (zoPropListExport(f.list, f.name.c_str(), sfFile, 0, 0) != 0) state.SkipWithError("export failed");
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
  const HOBJ prop = f.first + 1 + 2 * state.thread_index();
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  for (auto _ : state) {
    ++cell.intVal;
    zoPropSetVal(prop, &buffer, 0, 1, nullptr, 0, 1);
  }
}
BENCHMARK(BM_PropertyWrite)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
