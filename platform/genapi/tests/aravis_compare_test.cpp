// Our node map beside libaravis on the same descriptions and the same register image: the fake
// camera's own description over its registers, and a hand-made one for what that lacks.
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "platform/genapi/node_map.h"

using namespace platform::genapi;

namespace {

// Our port over the fake camera's memory, the same bytes that aravis reads.
class FakeCameraPort : public IPort {
 public:
  // Keeps a borrowed pointer: the camera belongs to the fixture's device and must outlive this
  // port.
  explicit FakeCameraPort(ArvFakeCamera* camera) : m_camera(camera) {}
  void Read(void* buffer, int64_t address, int64_t length) override {
    // The camera takes 32-bit addresses and lengths, hence the narrowing from int64_t. It reports
    // failure by its return value, which has to become an exception here, because the port
    // interface returns nothing and a failed read would otherwise pass as data.
    if (!arv_fake_camera_read_memory(m_camera, static_cast<guint32>(address), static_cast<guint32>(length), buffer))
      throw AccessException("fake camera read failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    if (!arv_fake_camera_write_memory(m_camera, static_cast<guint32>(address), static_cast<guint32>(length), buffer))
      throw AccessException("fake camera write failed");
  }
  // The port itself never restricts access, so the modes being compared come from the descriptions
  // and the registers.
  EAccessMode GetAccessMode() const override { return RW; }

 private:
  ArvFakeCamera* m_camera;
};

using Facts = std::map<std::string, std::string>;  // "Node.field" -> value text

// Ten significant digits are kept, so doubles that differ only in later digits give the same text.
// Both sides must format through this function: 12.5 becomes "12.5" and a third becomes
// "0.3333333333".
std::string Num(double v) {
  std::ostringstream s;
  s.precision(10);
  s << v;
  return s.str();
}

// Turns a read into fact text, so that a GenICam exception becomes a comparable result instead of
// ending the test. Any other exception type still escapes and fails the test.
template <class F>
std::string Try(F&& f) {
  try {
    return f();
  } catch (const GenericException& e) {
    // With the variable set, the message is part of the fact and no longer equals the plain
    // "error" that ArvTry returns. Use it to diagnose, and expect failures that both sides share
    // to be listed as differences.
    if (std::getenv("GENAPI_TEST_VERBOSE")) return std::string("error: ") + e.what();
    return "error";
  }
}

// Error-aware reads of aravis: a GError gives "error" like one of our exceptions.
template <class F>
std::string ArvTry(F&& f) {
  // GLib requires the error pointer to be null before a call that may set it.
  GError* error = nullptr;
  std::string v = f(&error);
  // The error decides, not the value: whatever the call returned next to an error is dropped.
  if (error) {
    g_clear_error(&error);
    return "error";
  }
  return v;
}

// Builds one side of the comparison. A missing node yields only an "exists" fact and an unreadable
// one only its "access" fact. ArvFacts must use the same keys and the same text forms, since
// Differences compares plain strings.
Facts OurFacts(CNodeMapRef& map, const std::vector<std::string>& names) {
  Facts facts;
  for (const std::string& name : names) {
    INode* node = map._GetNode(name);
    if (!node) {
      facts[name + ".exists"] = "no";
      continue;
    }
    const EAccessMode mode = node->GetAccessMode();
    facts[name + ".access"] = AccessModeName(mode);
    if (!IsReadable(mode)) continue;
    // Each smart pointer is null when the node lacks that interface, so the first match decides
    // which facts are recorded. The order therefore matters for a node that answers more than one.
    if (CIntegerPtr i = node) {
      facts[name + ".value"] = Try([&] { return std::to_string(i->GetValue()); });
      facts[name + ".min"] = Try([&] { return std::to_string(i->GetMin()); });
      facts[name + ".max"] = Try([&] { return std::to_string(i->GetMax()); });
      facts[name + ".inc"] = Try([&] { return std::to_string(i->GetInc()); });
    } else if (CFloatPtr f = node) {
      facts[name + ".value"] = Try([&] { return Num(f->GetValue()); });
      facts[name + ".min"] = Try([&] { return Num(f->GetMin()); });
      facts[name + ".max"] = Try([&] { return Num(f->GetMax()); });
    } else if (CEnumerationPtr e = node) {
      // The number and the symbolic name are separate facts, so a wrong entry lookup shows even
      // when the register value agrees.
      facts[name + ".value"] = Try([&] { return std::to_string(e->GetIntValue()); });
      facts[name + ".text"] = Try([&] { return e->ToString(); });
    } else if (CBooleanPtr b = node) {
      facts[name + ".value"] = Try([&] { return std::string(b->GetValue() ? "1" : "0"); });
    } else if (CStringPtr s = node) {
      facts[name + ".value"] = Try([&] { return s->GetValue(); });
    }
  }
  return facts;
}

// Derives one access mode from several aravis queries, spelled to compare with AccessModeName.
// Missing implementation outranks missing availability, and both outrank the lock. A lock takes
// away writing only: RW becomes RO, while WO has nothing left and becomes NA.
std::string ArvAccess(ArvGcFeatureNode* f) {
  GError* error = nullptr;
  const bool implemented = arv_gc_feature_node_is_implemented(f, &error);
  // Returning at once also keeps the pointer null for the next query.
  if (error) { g_clear_error(&error); return "error"; }
  if (!implemented) return "NI";
  const bool available = arv_gc_feature_node_is_available(f, &error);
  if (error) { g_clear_error(&error); return "error"; }
  if (!available) return "NA";
  const bool locked = arv_gc_feature_node_is_locked(f, &error);
  if (error) { g_clear_error(&error); return "error"; }
  switch (arv_gc_feature_node_get_actual_access_mode(f)) {
    case ARV_GC_ACCESS_MODE_RO: return "RO";
    case ARV_GC_ACCESS_MODE_WO: return locked ? "NA" : "WO";
    case ARV_GC_ACCESS_MODE_RW: return locked ? "RO" : "RW";
    default: return "undefined";
  }
}

// The aravis side of OurFacts. The names come from our map, so a node that only aravis knows is
// not looked at here.
Facts ArvFacts(ArvGc* gc, CNodeMapRef& ours, const std::vector<std::string>& names) {
  Facts facts;
  for (const std::string& name : names) {
    ArvGcNode* node = arv_gc_get_node(gc, name.c_str());
    // A node that exists but is not a feature node counts as absent, with the same key and text
    // that OurFacts uses.
    if (!node || !ARV_IS_GC_FEATURE_NODE(node)) {
      facts[name + ".exists"] = "no";
      continue;
    }
    const std::string access = ArvAccess(ARV_GC_FEATURE_NODE(node));
    facts[name + ".access"] = access;
    // Mirrors the IsReadable test in OurFacts. NI, NA, WO, "undefined" and "error" all stop at the
    // access fact.
    if (access != "RO" && access != "RW") continue;
    // Dispatch on our node's type: aravis lets one node answer several interfaces.
    INode* mine = ours._GetNode(name);
    // Without a node of ours the type falls back to intfIBase, which matches no branch below, so
    // only the access fact remains.
    const EInterfaceType type = mine ? mine->GetPrincipalInterfaceType() : intfIBase;
    if (type == intfIInteger && ARV_IS_GC_INTEGER(node)) {
      auto* i = ARV_GC_INTEGER(node);
      facts[name + ".value"] = ArvTry([&](GError** e) { return std::to_string(arv_gc_integer_get_value(i, e)); });
      facts[name + ".min"] = ArvTry([&](GError** e) { return std::to_string(arv_gc_integer_get_min(i, e)); });
      facts[name + ".max"] = ArvTry([&](GError** e) { return std::to_string(arv_gc_integer_get_max(i, e)); });
      facts[name + ".inc"] = ArvTry([&](GError** e) { return std::to_string(arv_gc_integer_get_inc(i, e)); });
    } else if (type == intfIFloat && ARV_IS_GC_FLOAT(node)) {
      auto* f = ARV_GC_FLOAT(node);
      facts[name + ".value"] = ArvTry([&](GError** e) { return Num(arv_gc_float_get_value(f, e)); });
      facts[name + ".min"] = ArvTry([&](GError** e) { return Num(arv_gc_float_get_min(f, e)); });
      facts[name + ".max"] = ArvTry([&](GError** e) { return Num(arv_gc_float_get_max(f, e)); });
    } else if (type == intfIEnumeration && ARV_IS_GC_ENUMERATION(node)) {
      auto* en = ARV_GC_ENUMERATION(node);
      facts[name + ".value"] = ArvTry([&](GError** e) { return std::to_string(arv_gc_enumeration_get_int_value(en, e)); });
      facts[name + ".text"] = ArvTry([&](GError** e) {
        // The lambda builds its string before ArvTry looks at the error, so a null result has to
        // become an empty string here; std::string cannot be built from a null pointer.
        const char* s = arv_gc_enumeration_get_string_value(en, e);
        return std::string(s ? s : "");
      });
    } else if (type == intfIBoolean && ARV_IS_GC_BOOLEAN(node)) {
      facts[name + ".value"] =
          ArvTry([&](GError** e) { return std::string(arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), e) ? "1" : "0"); });
    } else if (type == intfIString && ARV_IS_GC_STRING(node)) {
      facts[name + ".value"] = ArvTry([&](GError** e) {
        const char* s = arv_gc_string_get_value(ARV_GC_STRING(node), e);
        return std::string(s ? s : "");
      });
    }
  }
  return facts;
}

// The features to compare: every named node but enumeration entries, categories and ports.
std::vector<std::string> FeatureNames(CNodeMapRef& map) {
  NodeList_t nodes;
  map._GetNodes(nodes);
  std::vector<std::string> names;
  for (INode* n : nodes) {
    const EInterfaceType t = n->GetPrincipalInterfaceType();
    // Nodes whose principal interface is only the base one are dropped as well.
    if (t == intfIEnumEntry || t == intfICategory || t == intfIPort || t == intfIBase) continue;
    names.push_back(n->GetName());
  }
  return names;
}

// Each known difference names its facts and the reason it is not ours to fix.
struct Known {
  // An entry covers every pairing of its nodes with its fields, so list together only nodes that
  // share all the fields.
  std::vector<std::string> nodes;
  std::vector<std::string> fields;
  const char* why;
};

// aravis answers no limits for formula nodes; the standard gives them the full int64 (or double)
// range with increment 1, which is what we answer.
const char* const kSwissKnifeLimits = "aravis has no limits for SwissKnife nodes";
// aravis answers no increment for bit fields; a MaskedIntReg steps by 1.
const char* const kMaskedInc = "aravis has no increment for MaskedIntReg";

// Returns one line for each fact that differs and is not covered by a known entry. The keys are
// the union of both sides, so a fact present on one side only is also a difference, shown as
// "(none)" on the other.
std::vector<std::string> Differences(const Facts& ours, const Facts& theirs, const std::vector<Known>& known) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& f : ours) keys.insert(f.first);
  for (const auto& f : theirs) keys.insert(f.first);
  for (const std::string& k : keys) {
    const auto a = ours.find(k), b = theirs.find(k);
    const std::string va = a == ours.end() ? "(none)" : a->second;
    const std::string vb = b == theirs.end() ? "(none)" : b->second;
    if (va == vb) continue;
    bool expected = false;
    // Splits at the last dot: "Width.min" gives node "Width" and field "min". Field names must
    // therefore contain no dot.
    const std::string node = k.substr(0, k.rfind('.')), field = k.substr(k.rfind('.') + 1);
    // Node and field must match within the same entry. A match excuses any difference in that
    // fact, including a missing one, so keep the entries narrow.
    for (const Known& kn : known)
      expected = expected || (std::find(kn.nodes.begin(), kn.nodes.end(), node) != kn.nodes.end() &&
                              std::find(kn.fields.begin(), kn.fields.end(), field) != kn.fields.end());
    if (!expected) out.push_back(k + ": ours " + va + ", aravis " + vb);
  }
  return out;
}

// Holds the one fake camera that both implementations read. Each test builds its aravis map with
// OwnGc and connects its own CNodeMapRef to m_port.
class AravisPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    m_device = arv_fake_device_new("GENAPI0", &error);
    ASSERT_TRUE(m_device) << (error ? error->message : "no fake device");
    // Borrowed from the device, so TearDown does not release it.
    m_camera = arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(m_device));
    m_port = std::make_unique<FakeCameraPort>(m_camera);
  }
  void TearDown() override {
    if (m_gc) g_object_unref(m_gc);
    g_object_unref(m_device);
  }
  // The fixture keeps the reference and TearDown releases it, so call this once per test.
  ArvGc* OwnGc(const std::string& xml) {
    m_gc = arv_gc_new(m_device, xml.data(), xml.size());
    // Our writes reach the camera memory without passing through aravis, which could otherwise
    // answer from values it cached earlier.
    arv_gc_set_register_cache_policy(m_gc, ARV_REGISTER_CACHE_POLICY_DISABLE);
    return m_gc;
  }
  // Stores the low bytes of v, least significant first; bytes may be at most 8. For example 4000
  // (0x0FA0) in 4 bytes is A0 0F 00 00. A failed assertion leaves only this helper: the test is
  // marked failed but runs on.
  void PutLE(uint32_t address, uint64_t v, int bytes) {
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    ASSERT_TRUE(arv_fake_camera_write_memory(m_camera, address, static_cast<guint32>(bytes), b));
  }
  // The same with the most significant byte first: -77 as 16 bits is 0xFFB3, stored as FF B3.
  void PutBE(uint32_t address, uint64_t v, int bytes) {
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[bytes - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    ASSERT_TRUE(arv_fake_camera_write_memory(m_camera, address, static_cast<guint32>(bytes), b));
  }

  ArvDevice* m_device = nullptr;
  ArvFakeCamera* m_camera = nullptr;
  ArvGc* m_gc = nullptr;
  std::unique_ptr<FakeCameraPort> m_port;
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "  " + x + "\n";
  return s;
}

TEST_F(AravisPeer, FakeCameraDescriptionMatchesFeatureByFeature) {
  size_t size = 0;
  const char* xml = arv_device_get_genicam_xml(m_device, &size);
  ASSERT_TRUE(xml);
  const std::string text(xml, size);
  ArvGc* gc = OwnGc(text);
  CNodeMapRef ours;
  ours._LoadXMLFromString(text);
  ASSERT_TRUE(ours._Connect(m_port.get()));
  const auto names = FeatureNames(ours);
  // Guards against an empty pass: with few or no names the comparison below would find no
  // differences and prove nothing.
  ASSERT_GT(names.size(), 40u);

  const std::vector<Known> known = {
      {{"PayloadSize"}, {"min", "max", "inc"}, kSwissKnifeLimits},
      {{"StructEntry_0_15", "StructEntry_0_31", "StructEntry_15", "StructEntry_16_31"}, {"inc"}, kMaskedInc},
  };
  auto diff = Differences(OurFacts(ours, names), ArvFacts(gc, ours, names), known);
  EXPECT_TRUE(diff.empty()) << "differences with aravis:\n" << Join(diff);

  // Writes through our map land in the same registers: aravis (uncached) reads them back.
  CIntegerPtr width = ours._GetNode("Width");
  CEnumerationPtr format = ours._GetNode("PixelFormat");
  CFloatPtr rate = ours._GetNode("AcquisitionFrameRate");
  ASSERT_TRUE(width && format && rate);
  // Three increments above the minimum is a valid step that also differs from the minimum.
  width->SetValue(width->GetMin() + width->GetInc() * 3);
  format->FromString("Mono16");
  rate->SetValue(12.5);
  // Compares all features again, not just the three written. PayloadSize is excused for its limits
  // only, so its computed value must still agree.
  diff = Differences(OurFacts(ours, names), ArvFacts(gc, ours, names), known);
  EXPECT_TRUE(diff.empty()) << "differences after our writes:\n" << Join(diff);
}

TEST_F(AravisPeer, HandMadeDescriptionMatchesOverARegisterImage) {
  const std::string xml = [] {
    std::ifstream in(std::string(ZO_GENAPI_TEST_DATA) + "/features.xml");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // An ifstream on a missing file throws nothing and simply yields an empty string.
  ASSERT_FALSE(xml.empty());
  PutLE(0xF000, 1, 4);                     // GainSelector = Red
  // Writes 100, 105 and 110 at 0xF010, 0xF014 and 0xF018. The values differ so that a wrong
  // selector index shows; index 1 gives 105.
  for (int i = 0; i < 3; ++i) PutLE(0xF010 + 4 * i, 100 + 5 * i, 4);
  PutBE(0xF020, 0x0123456789ABCDEFull, 8);
  PutLE(0xF028, static_cast<uint16_t>(-1234), 2);
  PutBE(0xF02A, static_cast<uint16_t>(-77), 2);
  // The field is visible in the word: (0x80000A5A >> 4) & 0xFF is 0xA5.
  PutLE(0xF030, 0x80000A5Au, 4);            // BitFieldLE 0xA5, FlagBit 1
  // Counted from the top, bits 4 to 11 are the second and third hex digits, 0xF8.
  PutBE(0xF034, 0x0F80F000u, 4);            // BitFieldBE bits 4..11 counted from the top
  float t = -21.75f;
  uint32_t tw;
  // Copies the bit pattern, as a numeric conversion would change it: -21.75f is 0xC1AE0000.
  std::memcpy(&tw, &t, 4);
  PutBE(0xF040, tw, 4);
  double d = 1234.5;
  uint64_t dw;
  std::memcpy(&dw, &d, 8);
  PutLE(0xF048, dw, 8);
  PutLE(0xF050, 4000, 4);
  PutLE(0xF058, 1, 4);
  // Length 6 includes the terminating zero.
  ASSERT_TRUE(arv_fake_camera_write_memory(m_camera, 0xF060, 6, "hello"));
  // Bits 8 to 15 hold 0xF0, which as a signed byte is 240 - 256 = -16.
  PutLE(0xF070, 0x0000F00Cu, 4);            // FieldA 12, FieldB -16
  // This address is the one read while Mode is 1: 0xF080 + 1 * 4.
  PutLE(0xF084, 77, 4);                     // ShiftedReg at 0xF080 + Mode*4

  ArvGc* gc = OwnGc(xml);
  CNodeMapRef ours;
  ours._LoadXMLFromString(xml);
  ASSERT_TRUE(ours._Connect(m_port.get()));
  const auto names = FeatureNames(ours);

  const std::vector<Known> known = {
      {{"FloatKnife", "Knife", "IsMode1", "ShiftedMax", "ShiftedMin"}, {"min", "max", "inc"}, kSwissKnifeLimits},
      {{"BitFieldBE", "BitFieldLE", "FieldA", "FieldB", "FlagBit"}, {"inc"}, kMaskedInc},
      // aravis evaluates ABS() in an integer formula and the Max/Min suffixes of a variable
      // to 0; both are part of the formula language. Our values are checked by hand below.
      {{"Knife", "FloatKnife"}, {"value"}, "aravis lacks ABS in IntSwissKnife and VAR.Max"},
  };
  // A = 0xA5, B = -77, SUM*K = 1408 > 1000: (A << 2) | 1.
  EXPECT_EQ(CIntegerPtr(ours._GetNode("Knife"))->GetValue(), 661);
  // SQRT(21.75) * 2 + 105 / 8 + (1000 - 0) / 100
  EXPECT_NEAR(CFloatPtr(ours._GetNode("FloatKnife"))->GetValue(), std::sqrt(21.75) * 2 + 105.0 / 8 + 10, 1e-4);
  // The values of Knife and FloatKnife are excused here, which is why they are checked by hand
  // above.
  auto diff = Differences(OurFacts(ours, names), ArvFacts(gc, ours, names), known);
  EXPECT_TRUE(diff.empty()) << "differences with aravis:\n" << Join(diff);

  // Change the selector and the mode: indexed and computed addresses move with them.
  CEnumerationPtr(ours._GetNode("GainSelector"))->FromString("Blue");
  CEnumerationPtr(ours._GetNode("Mode"))->FromString("Off");
  // Features not written directly must follow too, so a stale address or value in our map shows up
  // here.
  diff = Differences(OurFacts(ours, names), ArvFacts(gc, ours, names), known);
  EXPECT_TRUE(diff.empty()) << "differences after our writes:\n" << Join(diff);
}

}  // namespace
