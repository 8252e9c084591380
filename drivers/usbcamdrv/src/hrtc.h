// zo::HRTC and zo::HRTCPendra: programs of the camera's hardware real-time controller, their feature lists,
// the compiler into controller words, start and stop, and ".rtp" program files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

class LogMsgWriter;

// Opcodes of a program step.
enum THRTCOpCode : int32_t {
  hrtcNop = 0,
  hrtcSetDigout = 1,
  hrtcWaitDigin = 2,
  hrtcWaitClocks = 3,
  hrtcJump = 4,
  hrtcTriggerSet = 5,
  hrtcTriggerReset = 6,
  hrtcExposeSet = 7,
  hrtcExposeReset = 8,
  hrtcFrameNrReset = 9
};

// The handlers run on the thread that changes a feature (object-model update methods); the callbacks
// are called from there with the owner given at creation.
class HRTC {
 public:
  using UploadCallback = int (*)(void* owner, int controller, int wordCount, const uint32_t* words);
  using RunCallback = int (*)(void* owner, int controller, int run);

  static constexpr const char* kFileExtension = ".rtp";

  virtual ~HRTC() = default;

  // Builds the template lists, the HardwareRealTimeController list at slot of ioList and one controller
  // list per controller. Raises object-model errors.
  void CreateFeatures(LogMsgWriter* log, UploadCallback upload, RunCallback run, void* owner, HOBJ state,
                      HOBJ templateParent, HOBJ methodList, HOBJ ioList, int slot, int inputs, int outputs);

  // 0 on success, 1 when the program does not compile (the text is in ProgramState).
  virtual int Compile(HOBJ controllerList, int steps) = 0;
  virtual int ExtraStepFeatures(HOBJ /*step*/, int /*opCode*/, uint32_t& /*visibleSlots*/, std::string& /*text*/) {
    return 0;
  }
  virtual int Upload(int controller) = 0;
  virtual void TemplateHook(HOBJ /*templateList*/) {}
  virtual int DefaultProgramSize() const { return 5; }
  virtual int ControllerCount() const = 0;
  virtual int MaxProgramSize() const = 0;
  // Resets every run state and re-evaluates each controller (after the device came back).
  virtual void UpdateAllPrograms();

  // Object-model handlers: the changed component, or the method component.
  int UpdateProg(int changed);
  int UpdateProgStep(int changed);
  int Load(int method);
  int Save(int method);

  LogMsgWriter* log() const { return m_log; }
  // The word of one step: opcode in bits 31..27 and its operand.
  static uint32_t StepWord(int opCode, int clocks, const std::vector<int>& inputs, const std::vector<int>& outputs,
                           int address, int frameId);

 protected:
  int ControllerIndex(HOBJ controller) const;
  void ResizeProgram(HOBJ controller, int steps);

  std::string m_extension = kFileExtension;
  std::vector<int32_t> m_runState;
  HOBJ m_hHardwareRealTimeController = -1;
  HOBJ m_hRTCtrl = -1;
  HOBJ m_hRTProgEntry = -1;
  HOBJ m_hState = -1;
  LogMsgWriter* m_log = nullptr;
  void* m_owner = nullptr;
  bool m_initialised = false;
  UploadCallback m_upload = nullptr;
  RunCallback m_run = nullptr;
};

// The log writer of the feature handlers: the one given to CreateFeatures.
LogMsgWriter* ObjectHandlerLogWriter(HRTC& object);

class HRTCPendra : public HRTC {
 public:
  static constexpr int kMaxProgramSize = 256;

  int Compile(HOBJ controllerList, int steps) override;
  int Upload(int controller) override;
  int ControllerCount() const override { return 1; }
  int MaxProgramSize() const override { return kMaxProgramSize; }
  virtual int MaxClockCount() const { return 0xffffff; }

  int WordCount(int controller) const { return m_blocks[static_cast<size_t>(controller)].count; }
  const uint32_t* Words(int controller) const { return m_blocks[static_cast<size_t>(controller)].words; }

 private:
  struct Block {
    int32_t count = 0;
    int32_t reserved = 0;
    uint32_t words[kMaxProgramSize] = {};
  };
  Block m_blocks[1];
};

}  // namespace zo
