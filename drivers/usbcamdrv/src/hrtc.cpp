// zo::HRTC and zo::HRTCPendra: programs of the camera's hardware real-time controller, their feature lists,
// the compiler into controller words, start and stop, and ".rtp" program files.
#include "hrtc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "driver_framework/derive_setting_list.h"
#include "driver_framework/object_handler_call.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

LogMsgWriter* ObjectHandlerLogWriter(HRTC& object) { return object.log(); }

namespace {

constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize;
constexpr int kExpert = 1;
constexpr int kStatePresent = 1;
constexpr int kStorageFlags = 0x400 | 0x1000;

// The numbers are list positions: CreateFeatures registers the features under them and In() looks
// them up again, so both sides depend on the same order. Load and Save follow in slots 5 and 6.
enum TRTCtrlSlot : uint16_t { rcProgramSize = 0, rcProgram = 1, rcMode = 2, rcProgramState = 3, rcFilename = 4 };
// The same numbers serve as bit positions in the visibility mask of UpdateProgStep. A new slot
// must come before rsSlotCount, which bounds the loops that attach callbacks and hide features.
enum TRTStepSlot : uint16_t {
  rsOpCode = 0, rsClocks = 1, rsDigitalInputs = 2, rsDigitalOutputs = 3, rsAddress = 4, rsFrameID = 5,
  rsSensorHeads = 6, rsSlotCount = 7
};

// The HRTC object arrives through defaults, filled from the self parameter at registration, while
// params[0] holds the handle of the feature that changed. Without that handle there is nothing to
// update, so the call ends with -2108.
int64_t UpdateProgStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params, unsigned int paramCount) {
  if (!params || paramCount == 0) return -2108;
  return ObjectHandlerCall<HRTC>(&HRTC::UpdateProg, params[0].value.hObj, defaults, count);
}
int64_t UpdateProgStepStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params, unsigned int paramCount) {
  if (!params || paramCount == 0) return -2108;
  return ObjectHandlerCall<HRTC>(&HRTC::UpdateProgStep, params[0].value.hObj, defaults, count);
}
// Load and Save pass on the handle of the method itself, since its parent is the controller whose
// program is meant.
int64_t LoadStub(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall<HRTC>(&HRTC::Load, method, defaults, count);
}
int64_t SaveStub(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall<HRTC>(&HRTC::Save, method, defaults, count);
}

void SetListContentDescriptor(HOBJ list, const std::string& text) {
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(text.c_str());
  const int code = zoCompSetParam(list, cpContentDescriptor, &in, 1, 1);
  if (code != 0) ComponentRef(list).raiseException(code);
}

// Returns -1 when the parent can't be read; the update methods test for this before they climb
// further.
HOBJ ParentOf(HOBJ component) {
  UParam out{};
  if (zoCompGetParam(component, cpParent, nullptr, 0, &out, 1, 0) != 0) return -1;
  return out.value.hObj;
}

// Entry slot of the list whose component is list (the content of a list component).
ComponentRef In(HOBJ list, int slot) {
  return ComponentRef(ComponentRef(ComponentRef(list).contentList()).listEntry(static_cast<unsigned>(slot)));
}

// If the count can't be read it stays 0 and the result is empty, which IoPattern turns into a
// pattern that selects no line.
std::vector<int> ReadAll(const ComponentRef& p) {
  UParam count{};
  zoCompGetParam(p.handle(), cpValCount, nullptr, 0, &count, 1, 0);
  std::vector<int> values;
  for (int i = 0; i < count.value.intVal; ++i) values.push_back(p.readI(i));
  return values;
}

ComponentRef IntProp(ComponentRef& list, const char* name, int flags, int slot, int value, const char* doc,
                     unsigned count = 1) {
  ComponentRef p = list.registerProperty(name, vtInt, flags, count, "", slot);
  // Each element gets the start value, so a vector property has no element left at another
  // default.
  for (unsigned i = 0; i < count; ++i) p.writeI(value, static_cast<int>(i));
  p.setVisibility(kExpert).setDocString(doc);
  return p;
}

bool EndsWithExtension(const std::string& name, const std::string& extension) {
  // The length check must come first, because the comparison walks both strings backwards for the
  // full length of the extension. Case is ignored, so "a.RTP" matches ".rtp".
  if (name.size() < extension.size()) return false;
  return std::equal(extension.rbegin(), extension.rend(), name.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

uint32_t IoPattern(const std::vector<int>& values) {
  uint32_t pattern = 0;
  for (size_t k = 0; k < values.size() && k < 8; ++k) {
    if (values[k] == 0) pattern |= 1u << (8 + k);
    if (values[k] == 1) pattern |= (1u << (8 + k)) | (1u << k);
  }
  return pattern;
}

}  // namespace

// Builds one controller word with the instruction in the top bits and its operand below.
// WaitClocks with 1000 gives 0x180003E8, and Jump to 5 gives 0x40050000 because the address sits
// in bits 16 to 23. Operands that an instruction doesn't use are ignored, and an unknown opcode
// encodes like Nop.
uint32_t HRTC::StepWord(int opCode, int clocks, const std::vector<int>& inputs, const std::vector<int>& outputs,
                        int address, int frameId) {
  switch (opCode) {
    case hrtcNop: return 0;
    case hrtcSetDigout: return 0x10000000u | IoPattern(outputs);
    case hrtcWaitDigin: return 0x08000000u | IoPattern(inputs);
    case hrtcWaitClocks: return 0x18000000u | (static_cast<uint32_t>(clocks) & 0xffffffu);
    case hrtcJump: return 0x40000000u | ((static_cast<uint32_t>(address) & 0xffu) << 16);
    case hrtcTriggerSet: return 0x20000000u | (static_cast<uint32_t>(frameId) & 0xffu);
    case hrtcTriggerReset: return 0x28000000u;
    case hrtcExposeSet: return 0x48000000u;
    case hrtcExposeReset: return 0x50000000u;
    case hrtcFrameNrReset: return 0x58000000u;
    default: return 0;
  }
}

void HRTC::CreateFeatures(LogMsgWriter* log, UploadCallback upload, RunCallback run, void* owner, HOBJ state,
                          HOBJ templateParent, HOBJ methodList, HOBJ ioList, int slot, int inputs, int outputs) {
  m_log = log;
  m_upload = upload;
  m_run = run;
  m_owner = owner;
  m_hState = state;
  // One entry per controller, holding the mode last put into effect, with 0 for stopped. It must
  // be sized before controllers are derived, since UpdateProg indexes it.
  m_runState.assign(static_cast<size_t>(ControllerCount()), 0);
  const UParam self = ObjectHandlerParam(this);
  ComponentRef methods(methodList);
  const ComponentRef updateProg =
      methods.registerMethod("HRTCUpdateProg", "ii", UpdateProgStub, &self, 1, R, ComponentRef::kAppend);
  const ComponentRef updateStep =
      methods.registerMethod("HRTCUpdateProgStep", "ii", UpdateProgStepStub, &self, 1, R, ComponentRef::kAppend);

  // RTCtrl is a template: the real controllers are derived from it at the end of this method, so
  // its features have to be complete by then.
  ComponentRef ctrl = ComponentRef(templateParent).createList("RTCtrl", 0, R | W);
  m_hRTCtrl = ctrl.handle();
  ctrl.setContentDescription("HRTC: No Program");
  SetListContentDescriptor(ctrl.handle(), "RTCtrProgram");
  ComponentRef size = IntProp(ctrl, "ProgramSize", R | W, rcProgramSize, 0, "The size(in program steps) of the HRTC program");
  // Index -1 sets the upper limit, -2 the lower limit and -3 the step width; the same convention
  // is used for the other integer properties below.
  size.writeI(MaxProgramSize(), -1).writeI(0, -2).writeI(1, -3);
  ComponentRef program = ctrl.createList("RTCtrProgram", 0, R | W, rcProgram);
  program.setVisibility(kExpert).setDocString(
      "A list containing features to access and modify the program executed by a 'H'ardware 'R'eal'T'ime "
      "'C'ontroller(HRTC) engine");
  ComponentRef mode = IntProp(ctrl, "Mode", R | W, rcMode, 0, "The current mode the HRTC program is in");
  mode.addTranslationEntry("Stop", 0).addTranslationEntry("Run", 1).addTranslationEntry("RunRestart", 2);
  ctrl.registerProperty("ProgramState", vtString, R | F, 1, "", rcProgramState)
      .setVisibility(kExpert)
      .setDocString("The current state of the HRTC program");
  ctrl.registerProperty("Filename", vtString, R | W | F, 1, "", rcFilename)
      .writeS("default" + m_extension)
      .setVisibility(kExpert)
      .setRepresentation(8)
      .setDocString("The name of the file used to load/store HRTC programs from/to");
  ctrl.registerMethod("Load", "i", LoadStub, &self, 1, R, 5)
      .setVisibility(kExpert)
      .setDocString("Calling this method will load the current HRTC program from a file specified by 'Filename'");
  ctrl.registerMethod("Save", "i", SaveStub, &self, 1, R, 6)
      .setVisibility(kExpert)
      .setDocString("Calling this method will store the current HRTC program in a file specified by 'Filename'");
  // Attached only after the start values are written, so filling the template doesn't run
  // UpdateProg. Controllers derived later report their changes through these same registrations.
  size.registerCallback(updateProg, 0);
  mode.registerCallback(updateProg, 0);

  // The second template, from which ResizeProgram derives each program step.
  ComponentRef step = ComponentRef(templateParent).createList("RTProgEntry", 0, R | W);
  step.setDocString("Features in this list represent a single instruction belonging to a HRTC program");
  m_hRTProgEntry = step.handle();
  IntProp(step, "OpCode", R | W | F, rsOpCode, 0, "Defines the HRTC instruction to be executed")
      .addTranslationEntry("Nop", hrtcNop)
      .addTranslationEntry("SetDigout", hrtcSetDigout)
      .addTranslationEntry("WaitDigin", hrtcWaitDigin)
      .addTranslationEntry("WaitClocks", hrtcWaitClocks)
      .addTranslationEntry("Jump", hrtcJump)
      .addTranslationEntry("TriggerSet", hrtcTriggerSet)
      .addTranslationEntry("TriggerReset", hrtcTriggerReset)
      .addTranslationEntry("ExposeSet", hrtcExposeSet)
      .addTranslationEntry("ExposeReset", hrtcExposeReset)
      .addTranslationEntry("FrameNrReset", hrtcFrameNrReset);
  IntProp(step, "Clocks_us", R | W | F, rsClocks, 0,
          "Defines a time span(in us)(usually associated with a 'Wait' instruction)")
      .writeI(0x7fffffff, -1)
      .writeI(0, -2)
      .writeI(1, -3);
  const int vector = R | W | F | cfShouldBeDisplayedAsList;
  // The start value 2 (Ignore) and the 3 (Keep) of the outputs select no line in IoPattern, so a
  // new step waits on or changes nothing until it is configured. The std::max keeps at least one
  // element on a device without such lines.
  IntProp(step, "DigitalInputs", vector, rsDigitalInputs, 2,
          "An integer vector property to configure the digital inputs(usually associated with a 'WaitDigIn' "
          "instruction)",
          static_cast<unsigned>(std::max(inputs, 1)))
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1)
      .addTranslationEntry("Ignore", 2);
  IntProp(step, "DigitalOutputs", vector, rsDigitalOutputs, 3,
          "An integer vector property to configure the digital outputs(usually associated with a 'SetDigOut' "
          "instruction)",
          static_cast<unsigned>(std::max(outputs, 1)))
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1)
      .addTranslationEntry("Keep", 3);
  // The limit here is the largest program any controller may hold; whether a target lies inside
  // the actual program is checked in Compile.
  IntProp(step, "Address", R | W | F, rsAddress, 0, "Defines an address(usually associated with a 'Jump' instruction)")
      .writeI(MaxProgramSize() - 1, -1)
      .writeI(0, -2)
      .writeI(1, -3);
  IntProp(step, "FrameID", R | W | F, rsFrameID, 0,
          "An integer property to define a frame ID to be associated with a frame(usually associated with a "
          "'TriggerSet' instruction)")
      .writeI(255, -1)
      .writeI(0, -2)
      .writeI(1, -3);
  IntProp(step, "SensorHeads", vector, rsSensorHeads, 3,
          "An integer vector property to configure the sensor heads(usually associated with a 'Trigger' or "
          "'Exposure' related instruction)(only available for devices with multiple sensor heads)")
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1)
      .addTranslationEntry("Keep", 3);
  TemplateHook(step.handle());
  // Every slot reports its changes, because each operand can alter the step's description and an
  // edit has to stop a running program.
  for (int i = 0; i < rsSlotCount; ++i) In(step.handle(), i).registerCallback(updateStep, 0);

  ComponentRef hw = ComponentRef(ioList).createList("HardwareRealTimeController", 0, R | W, slot);
  hw.setVisibility(kExpert).setDocString(
      "A list containing features to access the 'H'ardware 'R'eal'T'ime 'C'ontroller(s)(HRTC)");
  m_hHardwareRealTimeController = hw.handle();
  for (int c = 0; c < ControllerCount(); ++c) {
    const HOBJ controller = DeriveSettingList(hw.handle(), m_hRTCtrl, "HRTCtrl_" + std::to_string(c), kDeriveAppend);
    In(controller, rcProgramSize).writeI(DefaultProgramSize());
    // ResizeProgram does nothing when the length already matches, so it makes no difference if
    // writing ProgramSize has already resized the list through its callback.
    ResizeProgram(controller, DefaultProgramSize());
  }
  // Until this is set, UpdateProg neither uploads nor calls the run callback, so building the
  // features sends nothing to the device.
  m_initialised = true;
}

// The low 16 bits of the handle are the controller's position in its list: 0x00120001 gives 1.
// This index also selects the run state and the compiled block.
int HRTC::ControllerIndex(HOBJ controller) const { return static_cast<int>(uint32_t(controller) & 0xFFFF); }

// Steps are added and removed only at the end, so the remaining ones keep their names, positions
// and settings. Going from 3 to 5 appends Step3 and Step4; going back deletes them and their
// contents.
void HRTC::ResizeProgram(HOBJ controller, int steps) {
  const HOBJ program = In(controller, rcProgram).handle();
  int count = static_cast<int>(ComponentRef(program).listSize());
  while (count < steps) {
    DeriveSettingList(program, m_hRTProgEntry, "Step" + std::to_string(count), kDeriveAppend);
    ++count;
  }
  while (count > steps) {
    --count;
    In(program, count).deleteListIfValid();
  }
}

void HRTC::UpdateAllPrograms() {
  // Forgetting the run states makes UpdateProg treat programs whose Mode is still 1 or 2 as newly
  // started, so they are compiled and uploaded again.
  std::fill(m_runState.begin(), m_runState.end(), 0);
  if (m_hHardwareRealTimeController == -1) return;
  // UpdateProg climbs from the handle it gets to the parent, so it is given the controller's
  // content list and not the controller itself.
  for (int c = 0; c < ControllerCount(); ++c) UpdateProg(In(m_hHardwareRealTimeController, c).contentList());
}

// Brings one controller in line with its ProgramSize and Mode. Compiling and uploading happen only
// on the change from stopped to running; switching between Run and RunRestart just records the new
// mode. Errors raised as Ezo are logged and returned as their code.
int HRTC::UpdateProg(int changed) {
  const char* name = "zo::HRTC::UpdateProg";
  try {
    const HOBJ controller = ParentOf(changed);
    if (controller == -1 || controller == m_hRTCtrl) return 0;  // the template itself
    // Changes in lists outside the hardware controller list belong to no controller and are
    // ignored.
    if (ParentOf(controller) != m_hHardwareRealTimeController) return 0;
    const int index = ControllerIndex(controller);
    if (index >= ControllerCount()) {
      if (m_log) m_log->writeError("%s: illegal machine index = %d\n", name, index);
      return 0;
    }
    ComponentRef mode = In(controller, rcMode);
    const int m = mode.readI();
    const int size = In(controller, rcProgramSize).readI();
    // Resizing comes before the device check, so the step list follows ProgramSize even while no
    // device is present.
    ResizeProgram(controller, size);
    if (m_hState == -1 || ComponentRef(m_hState).readI() != kStatePresent) {
      // The write can call this method again through the Mode callback. The test for 0 ends that
      // chain, since the nested call finds Mode already cleared.
      if (m != 0) mode.writeI(0);
      m_runState[size_t(index)] = 0;
      return 0;
    }
    if (m == 1 || m == 2) {
      ComponentRef(controller).setContentDescription("HRTC: Program running");
      if (m_runState[size_t(index)] == 0) {
        // A program that doesn't compile must not start: Mode falls back to 0, and the reason can
        // be read in ProgramState, as the return value stays 0.
        if (Compile(controller, size) != 0) {
          m_runState[size_t(index)] = 0;
          mode.writeI(0);
          return 0;
        }
        if (m_initialised) {
          // The words must reach the controller before it is told to run, or it would start on its
          // previous program.
          Upload(index);
          if (m_run) m_run(m_owner, index, 1);
        }
      }
      // Recorded even when nothing was uploaded because setup is still under way;
      // UpdateAllPrograms clears it, which lets the upload take place later.
      m_runState[size_t(index)] = m;
    } else {
      ComponentRef(controller).setContentDescription("HRTC: Program stopped");
      // The stop goes out on each pass with Mode 0, also when the program was already stopped.
      if (m_initialised && m_run) m_run(m_owner, index, 0);
      m_runState[size_t(index)] = 0;
    }
    return 0;
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s: ERROR!!! Exception %s/%d.\n", name, e.message().c_str(), e.code());
    return e.code();
  }
}

// Refreshes a step's description and hides the operands its opcode doesn't use. An edit first
// stops the program the step belongs to; afterwards Mode 2 starts it again with the new contents,
// while Mode 1 stays stopped.
int HRTC::UpdateProgStep(int changed) {
  const char* name = "zo::HRTC::UpdateProgStep";
  try {
    const HOBJ step = ParentOf(changed);
    const HOBJ program = step != -1 ? ParentOf(step) : -1;
    HOBJ controller = -1;
    int remembered = 0;
    // The name tells a step in a real program from the RTProgEntry template. For the template
    // controller stays -1, so no mode is touched, but its text and visibility are still updated.
    if (program != -1 && ComponentRef(program).name() == "RTCtrProgram") {
      controller = ParentOf(program);
      if (controller != -1 && ParentOf(controller) == m_hHardwareRealTimeController) {
        ComponentRef mode = In(controller, rcMode);
        remembered = mode.readI();
        // Stopping resets the run state through UpdateProg. Without this, writing 2 at the end
        // would find the program still marked as running and skip the compile and upload.
        if (remembered != 0) mode.writeI(0);
      } else {
        controller = -1;
      }
    }
    const HOBJ s = step;
    const int op = In(s, rsOpCode).readI();
    if (op != 0 && controller != -1) ComponentRef(controller).setContentDescription("HRTC: Program stopped");
    std::string text = In(s, rsOpCode).readS();
    // Bit i stands for slot i and the opcode is always shown. A Jump adds bit 4, giving 0x11, so
    // only OpCode and Address remain visible.
    uint32_t visible = 1u << rsOpCode;
    switch (op) {
      case hrtcSetDigout: text += ",[" + In(s, rsDigitalOutputs).readS() + "]"; visible |= 1u << rsDigitalOutputs; break;
      case hrtcWaitDigin: text += ",[" + In(s, rsDigitalInputs).readS() + "]"; visible |= 1u << rsDigitalInputs; break;
      case hrtcWaitClocks: text += "," + In(s, rsClocks).readS(); visible |= 1u << rsClocks; break;
      case hrtcJump: text += ",[Address: " + In(s, rsAddress).readS() + "]"; visible |= 1u << rsAddress; break;
      case hrtcTriggerSet: text += ",[FrameID: " + In(s, rsFrameID).readS() + "]"; visible |= 1u << rsFrameID; break;
      default: break;
    }
    // Runs before the text and the mask are applied, so that additions for a particular controller
    // type can still take effect.
    ExtraStepFeatures(s, op, visible, text);
    // Gives texts such as {WaitClocks,1000}, which show the instruction without opening the step.
    ComponentRef(s).setContentDescription("{" + text + "}");
    for (int i = 0; i < rsSlotCount; ++i) In(s, i).setFlag(!(visible & (1u << i)), cfInvisible);
    // Must come last, because this write compiles the program and has to see the finished step.
    if (remembered == 2 && controller != -1) In(controller, rcMode).writeI(2);
    return 0;
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s: ERROR!!! %s/%d\n", name, e.message().c_str(), e.code());
    return e.code();
  }
}

// Reads a program into the controller that owns the method. The outcome is left as text in
// ProgramState, next to the returned code. Unlike Save, it refuses a name without the right
// extension and doesn't complete it.
int HRTC::Load(int method) {
  const char* name = "zo::HRTC::Load";
  const HOBJ controller = ParentOf(method);
  ComponentRef state = In(controller, rcProgramState);
  const std::string file = In(controller, rcFilename).readStringValue();
  if (!EndsWithExtension(file, m_extension)) {
    state.writeS("Invalid file type! The file must be of type '" + m_extension + "'!");
    return -2112;
  }
  // A name the user chose: only an existing regular file is read.
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    state.writeS("Error while loading RTCProg from " + file);
    if (m_log) m_log->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", name, "no such file", -2112);
    return -2112;
  }
  try {
    // Held until the try block ends, so it covers both the import and the success message.
    GlobalSettingLock lock;
    ComponentRef(controller).updateList(file, 0x400, 0);
    state.writeS("RTCProg from " + file + " successfully loaded");
    return 0;
  } catch (const Ezo& e) {
    state.writeS("Error while loading RTCProg from " + file);
    if (m_log) m_log->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", name, e.message().c_str(), e.code());
    return e.code();
  }
}

int HRTC::Save(int method) {
  const char* name = "zo::HRTC::Save";
  const HOBJ controller = ParentOf(method);
  ComponentRef state = In(controller, rcProgramState);
  std::string file = In(controller, rcFilename).readStringValue();
  // "prog" is saved as "prog.rtp" and "prog.txt" as "prog.txt.rtp". Only the local name changes:
  // the Filename property keeps the user's text, which Load would then reject.
  if (!EndsWithExtension(file, m_extension)) file += m_extension;
  try {
    GlobalSettingLock lock;
    const int code = zoPropListExport(ComponentRef(controller).contentList(), file.c_str(), kStorageFlags, 0, 0);
    // Turns an error code from the export into an exception, so that failures meet in the one
    // handler below.
    if (code != 0) ComponentRef(controller).raiseException(code);
    state.writeS("RTCProg to " + file + " successfully saved");
    return 0;
  } catch (const Ezo& e) {
    state.writeS("Error " + e.message() + " when save RTCProg to " + file);
    if (m_log) m_log->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", name, e.message().c_str(), e.code());
    return e.code();
  }
}

// ---------------------------------------------------------------------------------------------

int HRTCPendra::Compile(HOBJ controller, int steps) {
  const int index = ControllerIndex(controller);
  // The clamp keeps the access inside m_blocks; UpdateProg has already turned away an index that
  // is too high.
  Block& block = m_blocks[std::clamp(index, 0, ControllerCount() - 1)];
  // The words array holds kMaxProgramSize entries. A program of 0 steps is valid and compiles to
  // an empty block.
  steps = std::clamp(steps, 0, kMaxProgramSize);
  block.count = steps;
  std::string text = "Compile " + std::to_string(steps) + " words OK";
  int result = 0;
  const HOBJ program = In(controller, rcProgram).handle();
  for (int i = 0; i < steps; ++i) {
    const HOBJ step = In(program, i).handle();
    const int op = In(step, rsOpCode).readI();
    const int address = In(step, rsAddress).readI();
    // With 4 steps the targets 0 to 3 are valid and 4 is refused. Only Jump steps are checked, as
    // other opcodes ignore the address.
    if (op == hrtcJump && address >= steps) {
      text = "Illegal Jump Addr " + std::to_string(address) + " in Step" + std::to_string(i);
      block.words[i] = 0;
      result = 1;
      // The words after this step still come from an earlier compile although count is already the
      // new one, so the block must not be uploaded after a non-zero result. UpdateProg keeps to
      // this.
      break;
    }
    block.words[i] = StepWord(op, In(step, rsClocks).readI(), ReadAll(In(step, rsDigitalInputs)),
                              ReadAll(In(step, rsDigitalOutputs)), address, In(step, rsFrameID).readI());
  }
  In(controller, rcProgramState).writeS(text);
  return result;
}

// Sends what the last Compile left in the block, so Compile has to succeed first. Returns -1 for
// an index out of range or when no upload callback is set, otherwise the callback's own result.
int HRTCPendra::Upload(int controller) {
  if (controller < 0 || controller >= ControllerCount() || !m_upload) return -1;
  return m_upload(m_owner, controller, m_blocks[controller].count, m_blocks[controller].words);
}

}  // namespace zo
