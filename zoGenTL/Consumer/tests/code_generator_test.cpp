// The C++ header generator through devhub: the header of a sim/gev camera is compiled with a program
// that uses it (system compiler, as an application would) and run against the camera; a description
// with hostile texts still gives a header that compiles.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "genicam_devhub_support.h"

namespace {

using namespace genicamtest;

// The header, sources, programs and logs these tests write go below this directory; without the
// variable they land in /tmp.
std::string DataDirectory() {
  const char* d = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  return d ? d : "/tmp";
}

// A file that cannot be opened gives an empty text rather than an error, so a missing file shows
// up in the callers as a failed search.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Exit code of a shell command; its output goes to log.
int RunCommand(const std::string& command, const std::string& log) {
  // The order of the redirections matters: stdout goes to the log first, then stderr joins it, so
  // the log holds both. An earlier log of the same name is overwritten.
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  // -1 stands for a command that did not exit normally, which no caller can mistake for the 0 of
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Generate() drives the generator through the property tree of the open device, Build() checks the
// header it wrote with a real compiler. The two are separate so that a test can examine the
// header's text in between.
class CodeGenerator : public GevFeatureFixture {
 protected:
  // Runs "GenerateCode@i" for file; its result and "LastResult".
  int Generate(const std::string& file, std::string* lastResult = nullptr) {
    const HOBJ name = acqtest::OpenDevice::FindBelow(m_device.drv, "OutputFileName", 12);
    const HOBJ method = acqtest::OpenDevice::FindBelow(m_device.drv, "GenerateCode@i", 12);
    const HOBJ result = acqtest::OpenDevice::FindBelow(m_device.drv, "LastResult", 12);
    EXPECT_NE(name, -1);
    EXPECT_NE(method, -1);
    EXPECT_NE(result, -1);
    // EXPECT_ only records a failure and ASSERT_ cannot be used in a function that returns int, so
    // the missing handles are caught here by hand.
    if (name == -1 || method == -1) return -1;
    // Any name is expected to be accepted here, even an empty one; a bad name is refused only when
    // the method runs.
    EXPECT_EQ(OBJ_SetS(name, file.c_str(), 0), 0);
    // There are two results: OBJ_Execute's return value tells whether the call went through, code
    // is what the method itself reported. A refused file gives 0 for the first and nonzero for the
    // second.
    int code = 0;
    EXPECT_EQ(OBJ_Execute(method, "", ";", &code), 0);
    if (lastResult) *lastResult = Text(result);
    return code;
  }
  // Compiles and links program (which includes header) against libdevhub.so; the compiler's text on failure.
  // prelude comes before the header.
  static bool Build(const std::string& header, const std::string& program, const std::string& binary,
                    std::string* diagnostics, const std::string& prelude = "") {
    // Source and log take their names from binary, so each program in the data directory needs a
    // name of its own.
    const std::string source = binary + ".cpp";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // compiler reads the file.
    std::ofstream(source) << prelude << "#include \"" << header << "\"\n" << program;
    const std::filesystem::path devhub(ZO_TEST_DEVHUB_LIBRARY);
    // With -Werror a mere warning inside the generated header fails the build too. The rpath lets
    // the program find the library at run time without any environment setting.
    const std::string command = std::string(ZO_TEST_CXX_COMPILER) + " -std=c++17 -Wall -Wextra -Werror " +
                                ZO_TEST_CXX_INCLUDES + " " + ZO_TEST_CXX_SANITIZE + " " + source + " -o " + binary +
                                " " + devhub.string() + " -Wl,-rpath," + devhub.parent_path().string();
    const std::string log = binary + ".log";
    const int code = RunCommand(command, log);
    *diagnostics = ReadFile(log);
    return code == 0;
  }
};

// A program that reads the camera's width and sets its gain through the generated classes.
constexpr const char kProgram[] = R"(
#include <chrono>
#include <iostream>
#include <thread>
int main(int argc, char** argv) {
  using namespace zoORVANT::duzudav;
  if (argc < 2) return 3;
  DeviceManager manager;
  Device* device = nullptr;
  for (int i = 0; i < 600 && !device; ++i) {
    manager.updateDeviceList();
    device = manager.findDeviceBySerial(argv[1]);
    if (!device) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device) return 2;
  device->interfaceLayout.writeS("GenICam");
  GenICam::Corvel_GevSim_1::ImageFormatControl format(device);
  GenICam::Corvel_GevSim_1::TestControl test(device);
  GenICam::Corvel_GevSim_1::TPixelFormat pixelFormat = GenICam::Corvel_GevSim_1::PixelFormat_Mono8;
  std::cout << "width " << format.width.read() << " format " << (format.pixelFormat.read() == pixelFormat) << "\n";
  test.gainSelector.write(GenICam::Corvel_GevSim_1::GainSelector_Blue);
  test.gainRaw.write(321);
  test.mode.write(GenICam::Corvel_GevSim_1::Mode_1);
  return 0;
}
)";

TEST_F(CodeGenerator, HeaderOfTheCameraCompilesAndDrivesIt) {
  const std::string header = DataDirectory() + "/zoORVANT_duzudav_GevSim.h";
  std::string result;
  ASSERT_EQ(Generate(header, &result), 0) << result;
  EXPECT_EQ(result, "Successfully generated code. Result has been written to file " + header);
  const std::string text = ReadFile(header);
  // An underscore goes in front of each capital and existing underscores stay: "_GevSim.h" after
  // "duzudav" becomes "__GEV_SIM_H_".
  EXPECT_NE(text.find("#ifndef ZO_O_R_V_A_N_T_DUZUDAV__GEV_SIM_H_\n"), std::string::npos) << "guard from the file name";
  EXPECT_NE(text.find("\t\tnamespace GenICam {\n\t\t\tnamespace Corvel_GevSim_1 {\n"), std::string::npos);
  EXPECT_NE(text.find("class ImageFormatControl : public zoORVANT::duzudav::ComponentCollection\n"),
            std::string::npos);
  EXPECT_NE(text.find("\tPropertyI64 width;\n"), std::string::npos);
  EXPECT_NE(text.find("\tMethod acquisitionStart;\n"), std::string::npos);
  // The member loses the "@i" and gets a small first letter, while the bound string keeps the name
  // used in the property tree.
  EXPECT_NE(text.find("locator.bindComponent( acquisitionStart, \"AcquisitionStart@i\" );"), std::string::npos);
  // 17301505 is 0x01080001, the GenICam code of Mono8, not the 1 that a delivered image buffer
  // reports for this format.
  EXPECT_NE(text.find("\tPixelFormat_Mono8 = 17301505"), std::string::npos);
  EXPECT_NE(text.find("\tMode_0 = 0,\n\tMode_1 = 1\n"), std::string::npos) << "a boolean as an enumeration";
  EXPECT_NE(text.find("\tPropertyIMode mode;\n"), std::string::npos);
  EXPECT_NE(text.find("\tPropertyI64 TLParamsLocked;\n"), std::string::npos) << "second letter upper case";

  const std::string binary = DataDirectory() + "/generated_program";
  std::string diagnostics;
  ASSERT_TRUE(Build(header, kProgram, binary, &diagnostics)) << diagnostics;
  // The device is the program's now: one process at a time may have it open.
  m_device.Close();
  const std::string log = binary + ".run";
  // The exit code tells what went wrong: 2 means the camera was not found in 600 tries 100 ms
  // apart, 3 that the serial number was missing. The leak check is switched off for this one
  // process only.
  ASSERT_EQ(RunCommand("ASAN_OPTIONS=detect_leaks=0 " + binary + " " + acqtest::kSerial, log), 0) << ReadFile(log);
  // "format 1" is the printed result of the comparison with PixelFormat_Mono8, so it means true
  // and is no format number.
  EXPECT_NE(ReadFile(log).find("width 640 format 1"), std::string::npos) << ReadFile(log);
  // The values are read from the simulated camera itself, so they prove that the program's writes
  // reached the device.
  EXPECT_EQ(m_camera->Register(kGainSelectorReg), 2u);
  // Offset 8 is the third four-byte slot, index 2, matching the selector value Blue: the gain must
  // land there and not in another colour's slot.
  EXPECT_EQ(m_camera->Register(kGainRawBase + 8), 321u);
  EXPECT_EQ(m_camera->Register(kModeReg), 1u);
}

// Both refusals must show in the method's result and in "LastResult", the only place where the
// reason can be read.
TEST_F(CodeGenerator, RefusesAMissingOrUnwritableFile) {
  std::string result;
  EXPECT_NE(Generate("", &result), 0);
  EXPECT_EQ(result, "No file name specified");
  const std::string unwritable = DataDirectory() + "/no/such/directory/x.h";
  EXPECT_NE(Generate(unwritable, &result), 0);
  // Only the beginning is compared, so the message may go on after the path.
  EXPECT_NE(result.find("Failed to create file " + unwritable), std::string::npos) << result;
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// Texts that would end a comment or a string, names that are no identifiers or are keywords, and names
// that collide once made identifiers.
std::string HostileDescription() {
  const std::string hostileTip = "ends */ here\\\n#error broken\n\"quoted\" ?\?/ back\\";
  // Two collisions are planted: "my-feature" and "my_feature" both become my_feature, and entry
  // "A-B" of Choice and entry "B" of Choice_A both become Choice_A_B. The entry "int" has the
  // smallest 64-bit value, which C++ cannot write as a plain negative decimal literal.
  return ExtendDescription(
      "    <pFeature>class</pFeature>\n",
      "  <Category Name=\"class\">\n    <ToolTip>doc */ \"x\" \\</ToolTip>\n"
      "    <pFeature>delete</pFeature>\n    <pFeature>my-feature</pFeature>\n    "
      "<pFeature>my_feature</pFeature>\n"
      "    <pFeature>9lives</pFeature>\n    <pFeature>pDev</pFeature>\n    <pFeature>Choice</pFeature>\n"
      "    <pFeature>Choice_A</pFeature>\n    <pFeature>Sub</pFeature>\n    <pFeature>NULL</pFeature>\n"
      "    <pFeature>EOF</pFeature>\n    <pFeature>EINTR</pFeature>\n    <pFeature>LITTLE_ENDIAN</pFeature>\n"
      "    <pFeature>PATH_MAX</pFeature>\n    <pFeature>major</pFeature>\n    <pFeature>Minor</pFeature>\n"
      "  </Category>\n"
      "  <Category Name=\"Sub\">\n    <pFeature>Width</pFeature>\n  </Category>\n"
      "  <Integer Name=\"delete\">\n    <ToolTip><![CDATA[" +
          hostileTip +
          "]]></ToolTip>\n"
          "    <Description>line one\nline two \\</Description>\n    <Value>1</Value>\n  </Integer>\n"
          "  <Integer Name=\"my-feature\">\n    <Value>2</Value>\n  </Integer>\n"
          "  <Integer Name=\"my_feature\">\n    <Value>3</Value>\n  </Integer>\n"
          "  <Integer Name=\"9lives\">\n    <Value>4</Value>\n  </Integer>\n"
          "  <Integer Name=\"pDev\">\n    <Value>5</Value>\n  </Integer>\n"
          "  <Integer Name=\"NULL\">\n    <Value>6</Value>\n  </Integer>\n"
          "  <Integer Name=\"EOF\">\n    <Value>7</Value>\n  </Integer>\n"
          "  <Integer Name=\"EINTR\">\n    <Value>8</Value>\n  </Integer>\n"
          "  <Integer Name=\"LITTLE_ENDIAN\">\n    <Value>9</Value>\n  </Integer>\n"
          "  <Integer Name=\"PATH_MAX\">\n    <Value>10</Value>\n  </Integer>\n"
          "  <Integer Name=\"major\">\n    <Value>11</Value>\n  </Integer>\n"
          "  <Integer Name=\"Minor\">\n    <Value>12</Value>\n  </Integer>\n"
          "  <Enumeration Name=\"Choice\">\n"
          "    <EnumEntry Name=\"A-B\"><Value>1</Value></EnumEntry>\n"
          "    <EnumEntry Name=\"x y\"><Value>2</Value></EnumEntry>\n"
          "    <EnumEntry Name=\"int\"><Value>-9223372036854775808</Value></EnumEntry>\n"
          "    <pValue>ChoiceReg</pValue>\n  </Enumeration>\n" +
          BigEndianIntReg("ChoiceReg", Camera::kTestRegisters + 0x80) +
          "  <Enumeration Name=\"Choice_A\">\n"
          "    <EnumEntry Name=\"B\"><Value>7</Value></EnumEntry>\n"
          "    <pValue>ChoiceAReg</pValue>\n  </Enumeration>\n" +
          BigEndianIntReg("ChoiceAReg", Camera::kTestRegisters + 0x84));
}

class HostileCodeGenerator : public CodeGenerator {
 protected:
  // The base class's SetUp is not called, so the lab check has to be made here, before a camera is
  // started with the hostile description.
  void SetUp() override {
    ZO_REQUIRE_LAB();
    StartWith(HostileDescription());
  }
};

TEST_F(HostileCodeGenerator, HeaderStillCompiles) {
  ASSERT_NE(Find("Camera/GenICam/class/delete"), -1) << "the hostile features are mapped";
  const std::string header = DataDirectory() + "/my-hostile.header.h";
  std::string result;
  ASSERT_EQ(Generate(header, &result), 0) << result;
  const std::string text = ReadFile(header);
  EXPECT_NE(text.find("#ifndef MY_HOSTILE_HEADER_H_\n"), std::string::npos);
  // The words may appear within a line; only at the start of one would the preprocessor take them
  // as a directive.
  EXPECT_EQ(text.find("\n#error"), std::string::npos) << "no description text starts a line";
  EXPECT_NE(text.find("class class_ :"), std::string::npos);
  EXPECT_NE(text.find("\tPropertyI64 delete_;\n"), std::string::npos);
  // The suffix changes the member's name only; the binding still uses the feature's real name.
  EXPECT_NE(text.find("locator.bindComponent( my_feature_2, \"my_feature\" );"), std::string::npos) << text;
  EXPECT_NE(text.find("\tPropertyI64 NULL_;\n"), std::string::npos) << "a standard macro's name is no member name";
  EXPECT_NE(text.find("\tPropertyI64 EOF_;\n"), std::string::npos);
  // "Minor" is in the description with a capital; it collides with the macro only after its first
  // letter is made small, so the check for reserved names must come after that step.
  for (const char* posixMacro : {"EINTR", "LITTLE_ENDIAN", "PATH_MAX", "major", "minor"})
    EXPECT_NE(text.find("\tPropertyI64 " + std::string(posixMacro) + "_;\n"), std::string::npos)
        << posixMacro;
  // Width is a feature of two categories ("Sub" too); its component lives in one list only.
  size_t widthBindings = 0;
  // The opening quote in the pattern keeps longer names that merely end in Width out of the count.
  for (size_t at = text.find("\"Width\" );"); at != std::string::npos; at = text.find("\"Width\" );", at + 1))
    ++widthBindings;
  EXPECT_EQ(widthBindings, 1u) << text;
  // This program is compiled but never run. It names both colliding entries, and the casts avoid a
  // warning about comparing different enumerations, which -Werror would turn into a failure.
  const std::string program = R"(
int main() {
  using namespace zoORVANT::duzudav::GenICam::Corvel_GevSim_1;
  TChoice choice = Choice_A_B;
  TChoice_A other = Choice_A_B_2;
  return static_cast<int>(choice) == static_cast<int>(other) ? 1 : 0;
}
)";
  std::string diagnostics;
  // These headers come before the generated one, so EINTR, PATH_MAX, LITTLE_ENDIAN, major and
  // minor are already macros when it is parsed; a member with such a bare name would be expanded
  // and break the build.
  EXPECT_TRUE(Build(header, program, DataDirectory() + "/hostile_program", &diagnostics,
                    "#include <cerrno>\n#include <climits>\n#include <endian.h>\n#include <sys/sysmacros.h>\n"))
      << diagnostics << "\n----\n"
      << text;
}

}  // namespace
