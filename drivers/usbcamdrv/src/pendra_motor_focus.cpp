// zo::CPendraFunc: the "MotorFocusControl" list, its moves and commands, and the position thread.
#include "pendra_func.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_framework/object_handler_call.h"
#include "pendra_driver.h"
#include "pendra_utilities.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize;
constexpr int kIOSubSystemMotorFocusSlot = 4;
constexpr size_t kMotorFocusStackSize = 0x20000;
constexpr uint32_t kPollPauseMs = 200;
constexpr int kSettledDistance = 4;
constexpr uint32_t kMovingBit = 0x80000;
constexpr int kMaxPolls = 1500;  // 5 minutes of polling

int64_t MotorFocusSendStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::OnMotorFocusSend, defaults, defaultCount);
}
int64_t MotorFocusNearStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::OnMotorFocusNear, defaults, defaultCount);
}
int64_t MotorFocusFarStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::OnMotorFocusFar, defaults, defaultCount);
}
int64_t MotorFocusAbsoluteStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::OnMotorFocusAbsolute, defaults, defaultCount);
}

// "0x" or "0X" hexadecimal, else decimal with an optional leading '-'.
int64_t ParseToken(const std::string& token) {
  if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
    return std::strtoll(ExtractHexToken(token, 2).c_str(), nullptr, 16);
  return std::strtoll(token.c_str(), nullptr, 10);
}

}  // namespace

void CPendraFunc::UpdateMotorFocusList() {
  const bool wanted = m_pSensor && MotorFocusPresent();
  if (!wanted) {
    StopMotorFocusThread();
    if (m_hMotorFocusControl != -1 && ComponentRef(m_hMotorFocusControl).isValid())
      ComponentRef(m_hMotorFocusControl).deleteListIfValid();
    m_hMotorFocusControl = -1;
    return;
  }
  if (m_hMotorFocusControl == -1 || !ComponentRef(m_hMotorFocusControl).isValid()) {
    ComponentRef l = ComponentRef(m_hIOSubSystem).createList("MotorFocusControl", 0, R | W, kIOSubSystemMotorFocusSlot);
    l.setDocString("This list contains features to access the motor focus control the device");
    m_hMotorFocusControl = l.handle();
    ComponentRef send = l.registerProperty("MotorFocusSendBuffer", vtString, R | W | F, 1, "", 0);
    send.writeS("<>").setVisibility(2).setDocString(
        "A string property storing a command to be sent to the motor focus. To actually send the command, the "
        "function 'MotorFocusSend' must be executed");
    m_hMotorFocusSendBuffer = send.handle();
    ComponentRef receive = l.registerProperty("MotorFocusReceiveBuffer", vtString, R | F, 1, "", 1);
    receive.setVisibility(2).setDocString("This read-only property will contain answers sent by the motor focus");
    m_hMotorFocusReceiveBuffer = receive.handle();
    const UParam self = ObjectHandlerParam(this);
    l.registerMethod("MotorFocusSend", "i", MotorFocusSendStub, &self, 1, R, 2)
        .setVisibility(2)
        .setDocString("Calling this function will send the value of 'MotorFocusSendBuffer' to the hardware. "
                      "Afterwards 'MotorFocusReceiveBuffer' will contain the hardwares answer");
    ComponentRef increment = l.registerProperty("MotorFocusIncrement", vtInt, R | W | F, 1, "", 3);
    increment.writeI(1000, -1).writeI(1, -2).writeI(100).setVisibility(1).setDocString(
        "An integer property storing an increment(in encoder counts) that will be used by subsequent calls to "
        "'MotorFocusNear' and 'MotorFocusFar' commands");
    m_hMotorFocusIncrement = increment.handle();
    l.registerMethod("MotorFocusNear", "i", MotorFocusNearStub, &self, 1, R, 4)
        .setVisibility(1)
        .setDocString("Calling this function will cause the motor focus to move forward by 'MotorFocusIncrement' "
                      "encoder units");
    l.registerMethod("MotorFocusFar", "i", MotorFocusFarStub, &self, 1, R, 5)
        .setVisibility(1)
        .setDocString("Calling this function will cause the motor focus to move backward by 'MotorFocusIncrement' "
                      "encoder units");
    ComponentRef current = l.registerProperty("MotorFocusAbsolutePositionCurrent", vtInt, R | F, 1, "", 6);
    current.writeI(2147483647, -1).writeI(-2147483647 - 1, -2).writeI(0).setVisibility(1).setDocString(
        "An integer property(read-only) storing the current absolute position(in encoder counts)");
    m_hMotorFocusAbsolutePositionCurrent = current.handle();
    ComponentRef desired = l.registerProperty("MotorFocusAbsolutePositionDesired", vtInt, R | W | F, 1, "", 7);
    desired.writeI(2147483647, -1).writeI(0, -2).writeI(0).setVisibility(1).setDocString(
        "An integer property storing an absolute position(in encoder counts) that will be used by subsequent calls "
        "to the 'MotorFocusMoveToAbsolutePositionDesired' command");
    m_hMotorFocusAbsolutePositionDesired = desired.handle();
    l.registerMethod("MotorFocusMoveToAbsolutePositionDesired", "i", MotorFocusAbsoluteStub, &self, 1, R, 8)
        .setVisibility(1)
        .setDocString("Calling this function will cause the motor focus to move to the position defined by the "
                      "value of 'MotorFocusAbsolutePositionDesired'");
  }
  if (!m_motorFocusThread.isRunning()) {
    m_motorFocusThread.beginEx(&CPendraFunc::UpdateMotorFocusAbsolutePositionThread, kMotorFocusStackSize, this);
    m_motorFocusWake.set();
  }
}

bool CPendraFunc::MotorFocusPresent() {
  std::lock_guard<std::mutex> guard(m_motorFocusLock);
  return m_pSensor->has_motor_focus();
}

std::string CPendraFunc::MotorFocusCommand(const std::string& command) {
  // One command and its answer stay together against the position thread's polls.
  std::lock_guard<std::mutex> guard(m_motorFocusLock);
  return m_pSensor->motor_focus_command(command);
}

void CPendraFunc::StopMotorFocusThread() {
  // Not running while a routine may still be in its last step: end waits for it in either case.
  m_motorFocusThread.requestStop();
  m_motorFocusWake.set();
  m_motorFocusThread.end(0xFFFFFFFFu);
}

int CPendraFunc::OnMotorFocusNear() { return OnMotorFocusMove(false, 1); }
int CPendraFunc::OnMotorFocusFar() { return OnMotorFocusMove(false, 0); }
int CPendraFunc::OnMotorFocusAbsolute() { return OnMotorFocusMove(true, 0); }

int CPendraFunc::OnMotorFocusMove(bool absolute, int direction) {
  try {
    ComponentRef(m_hMotorFocusReceiveBuffer).writeS("");
    if (const int check = SensorAccessCheck(); check != 0) return check;
    MotorFocusCommand("<20 1>\r");
    std::string command;
    if (absolute) {
      command = FormatString("<08 %08x>\r", static_cast<unsigned>(ComponentRef(m_hMotorFocusAbsolutePositionDesired).readI()));
    } else {
      command = FormatString("<06 %d %08x>\r", direction,
                             static_cast<unsigned>(ComponentRef(m_hMotorFocusIncrement).readI()));
    }
    ComponentRef(m_hMotorFocusReceiveBuffer).writeS(MotorFocusCommand(command));
    m_motorFocusWake.set();
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::OnMotorFocusMove", e.message().c_str(), e.code());
    return e.code();
  }
}

int CPendraFunc::OnMotorFocusSend() {
  const char* name = "zo::CPendraFunc::OnMotorFocusSend";
  try {
    ComponentRef(m_hMotorFocusReceiveBuffer).writeS("");
    if (const int check = SensorAccessCheck(); check != 0) return check;
    std::string command = ComponentRef(m_hMotorFocusSendBuffer).readStringValue();
    TrimChars(command, " ");
    if (command.empty() || command.front() != '<') command.insert(command.begin(), '<');
    if (command.back() != '>') command.push_back('>');
    if (command.size() < 4) {
      if (LogMsgWriter* log = DeviceLog())
        log->writeError("%s: ERROR!!! Command string '%s'(%d) is too short(or empty).\n", name, command.c_str(),
                        static_cast<int>(command.size()));
      return -2108;
    }
    ComponentRef(m_hMotorFocusReceiveBuffer).writeS(MotorFocusCommand(command + "\r"));
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog()) log->writeError("%s: ERROR!!! %s/%d\n", name, e.message().c_str(), e.code());
    return e.code();
  }
}

uint32_t CPendraFunc::UpdateMotorFocusAbsolutePositionThread(void* self) {
  auto* func = static_cast<CPendraFunc*>(self);
  const char* name = "zo::CPendraFunc::UpdateMotorFocusAbsolutePositionThread";
  while (func->m_motorFocusThread.isRunning()) {
    func->m_motorFocusWake.waitFor(0xFFFFFFFFu);
    std::string answer;
    bool settled = false;
    int polls = 0;
    while (!settled && func->m_motorFocusThread.isRunning()) {
      try {
        answer = func->MotorFocusCommand("<10>\r");
      } catch (const EI2CAccessFailed& e) {
        if (LogMsgWriter* log = func->DeviceLog()) log->writeError("%s: An exception occurred: %s.\n", name, e.message().c_str());
      } catch (const Ezo&) {
        break;  // the camera went away: wait for the next move
      }
      std::vector<std::string> tokens;
      SplitString(answer, " ", tokens);
      if (tokens.size() == 4) {
        const auto status = static_cast<uint32_t>(ParseToken(tokens[1]));
        const int64_t position = ParseToken(tokens[2]);
        const int64_t remaining = ParseToken(tokens[3]);
        try {
          ComponentRef(func->m_hMotorFocusAbsolutePositionCurrent).writeI(static_cast<int32_t>(position));
        } catch (const Ezo&) {
        }
        settled = !(status & kMovingBit) && std::llabs(remaining) <= kSettledDistance;
      } else if (LogMsgWriter* log = func->DeviceLog()) {
        log->writeError("%s: Unexpected answer on status request from motor focus: %s.\n", name, answer.c_str());
      }
      // A lens that never reports standstill must not keep the thread polling for ever.
      if (!settled && ++polls >= kMaxPolls) {
        if (LogMsgWriter* log = func->DeviceLog())
          log->writeError("%s: The motor focus did not settle within %d status requests.\n", name, kMaxPolls);
        break;
      }
      // The pause; a new move or the stop ends it early.
      if (!settled) func->m_motorFocusWake.waitFor(kPollPauseMs);
    }
  }
  return 0;
}

}  // namespace zo
