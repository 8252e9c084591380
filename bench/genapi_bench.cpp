// Loading a generated 5,000-node description and reading every feature once, beside libaravis
// on the same description and the same register image (the fake camera's memory).
#include <arv.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "platform/genapi/node_map.h"

using namespace platform::genapi;

namespace {

// Thread CPU time: the machine may be busy with other work, which wall time would count.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  // CLOCK_THREAD_CPUTIME_ID counts the calling thread alone, so Seconds must take both readings on
  // the thread that runs the work. Time spent waiting is not counted.
  static time_point now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // The seconds are widened to 64 bits before the multiplication: 3 s and 5 ns become
    // 3000000005.
    return time_point(duration(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
  }
};
// The eleven nodes are I, R, F, C, Q, S and E with its four entries.
constexpr int kGroups = 500;  // 11 nodes each: 5,500 nodes

// Each group: an Integer over an IntReg, a Float over a Converter over an IntReg, an
// Enumeration of four entries over the first register, and an IntSwissKnife of both.
std::string Description() {
  std::string x = "<RegisterDescription ModelName=\"Bench\" VendorName=\"Tests\"><Category Name=\"Root\">";
  for (int g = 0; g < kGroups; ++g) x += "<pFeature>I" + std::to_string(g) + "</pFeature>";
  x += "</Category><Port Name=\"Device\"/>";
  for (int g = 0; g < kGroups; ++g) {
    const std::string n = std::to_string(g);
    // A group owns eight bytes: R at the base and Q four bytes on. Group 2 has 0x4010 and 0x4014.
    // The constructor of Peer computes the same addresses, so the two must change together.
    const unsigned base = 0x4000 + 8u * static_cast<unsigned>(g);
    char a0[16], a1[16];
    snprintf(a0, sizeof a0, "0x%x", base);
    snprintf(a1, sizeof a1, "0x%x", base + 4);
    x += "<Integer Name=\"I" + n + "\"><pValue>R" + n + "</pValue><Min>0</Min><Max>100000</Max><Inc>1</Inc></Integer>";
    x += "<IntReg Name=\"R" + n + "\"><Address>" + a0 +
         "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
         "<Endianess>LittleEndian</Endianess></IntReg>";
    x += "<Float Name=\"F" + n + "\"><pValue>C" + n + "</pValue><Min>0</Min><Max>1000</Max></Float>";
    // Reading goes through FormulaFrom, where TO is the register's value: in group 5, Q holds 15
    // and F reads 1.5. FormulaTo is the inverse, for writing.
    x += "<Converter Name=\"C" + n + "\"><FormulaTo>FROM*10</FormulaTo><FormulaFrom>TO/10</FormulaFrom><pValue>Q" + n +
         "</pValue></Converter>";
    x += "<IntReg Name=\"Q" + n + "\"><Address>" + a1 +
         "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
         "<Endianess>LittleEndian</Endianess></IntReg>";
    x += "<Enumeration Name=\"E" + n + "\">";
    // The entries cover 0 to 3, exactly the values that Peer stores in R (g % 4), so every
    // enumeration reads as one of its entries.
    for (int e = 0; e < 4; ++e)
      x += "<EnumEntry Name=\"V" + std::to_string(e) + "\"><Value>" + std::to_string(e) + "</Value></EnumEntry>";
    x += "<pValue>R" + n + "</pValue></Enumeration>";
    // The comparison sign is escaped because the formula is XML text. Group 1 has A=1 and B=3, so
    // 8 > 10 fails and the result is B, 3; group 2 has A=2 and B=6, so 16 > 10 holds and the
    // result is A, 2.
    x += "<IntSwissKnife Name=\"S" + n + "\"><pVariable Name=\"A\">R" + n + "</pVariable><pVariable Name=\"B\">Q" + n +
         "</pVariable><Formula>(A+B)*2&gt;10?A:B</Formula></IntSwissKnife>";
  }
  return x + "</RegisterDescription>";
}

struct Peer {
  ArvDevice* device = nullptr;
  ArvFakeCamera* camera = nullptr;
  std::string xml = Description();
  Peer() {
    device = arv_fake_device_new("BENCH", nullptr);
    camera = arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(device));
    for (int g = 0; g < kGroups; ++g) {
      // Group 6 gets a=2 and b=18. Each value is copied as four bytes in the host's order, which
      // agrees with the LittleEndian registers on a little-endian host.
      const guint32 a = static_cast<guint32>(g % 4), b = static_cast<guint32>(g * 3);
      arv_fake_camera_write_memory(camera, 0x4000 + 8u * static_cast<guint32>(g), 4, &a);
      arv_fake_camera_write_memory(camera, 0x4004 + 8u * static_cast<guint32>(g), 4, &b);
    }
  }
  // The camera pointer is borrowed from the device, so only the device is released.
  ~Peer() { g_object_unref(device); }
};

// Built on the first call and then shared. Both benchmarks call this before their loop, so
// building the text and filling the registers is not timed.
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// Lets our node map read the same memory that aravis reads through its device. Addresses and
// lengths are narrowed to 32 bits, which is enough for registers that end below 0x5000.
class FakeCameraPort : public IPort {
 public:
  explicit FakeCameraPort(ArvFakeCamera* c) : m_camera(c) {}
  void Read(void* b, int64_t a, int64_t n) override {
    arv_fake_camera_read_memory(m_camera, static_cast<guint32>(a), static_cast<guint32>(n), b);
  }
  void Write(const void* b, int64_t a, int64_t n) override {
    arv_fake_camera_write_memory(m_camera, static_cast<guint32>(a), static_cast<guint32>(n), b);
  }
  EAccessMode GetAccessMode() const override { return RW; }

 private:
  ArvFakeCamera* m_camera;
};

const char* const kPrefixes[] = {"I", "F", "E", "S"};

// Parsing, connecting, the lookups by name and the tear-down of the map all fall inside the
// measured time, as they do in AravisOnce.
int64_t OursOnce(Peer& p) {
  CNodeMapRef map;
  map._LoadXMLFromString(p.xml);
  FakeCameraPort port(p.camera);
  map._Connect(&port);
  int64_t sum = 0;
  for (int g = 0; g < kGroups; ++g) {
    const std::string n = std::to_string(g);
    sum += CIntegerPtr(map._GetNode("I" + n))->GetValue();
    // The fraction is dropped per feature, before summing. AravisOnce must cast at the same point
    // for the sums to be comparable: group 7 reads 2.1 and adds 2 on both sides.
    sum += static_cast<int64_t>(CFloatPtr(map._GetNode("F" + n))->GetValue());
    sum += CEnumerationPtr(map._GetNode("E" + n))->GetIntValue();
    sum += CIntegerPtr(map._GetNode("S" + n))->GetValue();
  }
  return sum;
}

int64_t AravisOnce(Peer& p) {
  ArvGc* gc = arv_gc_new(p.device, p.xml.data(), p.xml.size());
  int64_t sum = 0;
  for (int g = 0; g < kGroups; ++g) {
    const std::string n = std::to_string(g);
    sum += arv_gc_integer_get_value(ARV_GC_INTEGER(arv_gc_get_node(gc, ("I" + n).c_str())), nullptr);
    sum += static_cast<int64_t>(arv_gc_float_get_value(ARV_GC_FLOAT(arv_gc_get_node(gc, ("F" + n).c_str())), nullptr));
    sum += arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(arv_gc_get_node(gc, ("E" + n).c_str())), nullptr);
    sum += arv_gc_integer_get_value(ARV_GC_INTEGER(arv_gc_get_node(gc, ("S" + n).c_str())), nullptr);
  }
  g_object_unref(gc);
  return sum;
}

template <class F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t AravisLoadOnce(Peer& p) {
  ArvGc* gc = arv_gc_new(p.device, p.xml.data(), p.xml.size());
  g_object_unref(gc);
  return 0;
}

int64_t OursLoadOnce(Peer& p) {
  CNodeMapRef map;
  map._LoadXMLFromString(p.xml);
  // Looking up one node gives a result that depends on the load: 1 when I0 exists, otherwise 0.
  return map._GetNode("I0") != nullptr;
}

// Ours and aravis run in turn, so that both see the same machine; the ratio is of the sums.
template <class Ours, class Theirs>
void Interleaved(benchmark::State& state, Ours ours, Theirs theirs) {
  double a = 0, b = 0;
  for (auto _ : state) {
    a += Seconds(ours);
    // The library's own timer covers our side only; the aravis run falls in the pause. The ratio
    // does not depend on that timer, since Seconds measures both sides.
    state.PauseTiming();
    b += Seconds(theirs);
    state.ResumeTiming();
  }
  state.counters["nodes"] = kGroups * 11;
  // Below 1 means that ours used less CPU time: 2 s against 4 s gives 0.5.
  state.counters["x_aravis"] = a / b;
}

void BM_LoadAndReadEveryFeature(benchmark::State& state) {
  Peer& p = ThePeer();
  // One untimed run of each side comes first, so that a speed is only reported for equal sums.
  // After SkipWithError the loop in Interleaved runs no iterations.
  if (OursOnce(p) != AravisOnce(p)) state.SkipWithError("our values differ from aravis");
  Interleaved(state, [&p] { return OursOnce(p); }, [&p] { return AravisOnce(p); });
}

void BM_LoadOnly(benchmark::State& state) {
  Peer& p = ThePeer();
  Interleaved(state, [&p] { return OursLoadOnce(p); }, [&p] { return AravisLoadOnce(p); });
}

}  // namespace

BENCHMARK(BM_LoadAndReadEveryFeature)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
