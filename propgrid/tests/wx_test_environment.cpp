// wxWidgets started once per test program; failed wx assertions fail the running test.
#include "wx_test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include "propgrid/value_dialogs.h"

namespace propgrid::test {

namespace {

std::vector<Message> g_messages;
std::deque<std::function<int(wxDialog&)>> g_modals;

int RecordMessage(const wxString& text, const wxString& caption, long style) {
  g_messages.push_back({text, caption, style});
  return (style & wxYES_NO) ? wxID_YES : wxID_OK;
}

int RunQueuedModal(wxDialog& dialog) {
  if (g_modals.empty()) {
    ADD_FAILURE() << "unexpected modal dialog " << dialog.GetTitle();
    return wxID_CANCEL;
  }
  auto handler = std::move(g_modals.front());
  g_modals.pop_front();
  return handler(dialog);
}

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " in " << func << ": " << cond << " " << msg;
}

class WxEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    wxApp::SetInstance(new wxApp());
    static int argc = 1;
    static char name[] = "propgrid_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "wxWidgets could not start (is there an X display?)";
    wxTheApp->CallOnInit();
    wxSetAssertHandler(&FailOnAssert);
    SetMessageBoxHandler(&RecordMessage);
    SetModalHandler(&RunQueuedModal);
  }
  void TearDown() override { wxEntryCleanup(); }
};

const testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

void Pump() {
  for (int i = 0; i < 20 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  wxTheApp->ProcessIdle();
  wxTheApp->Yield(true);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<Message> TakeMessages() {
  std::vector<Message> taken;
  taken.swap(g_messages);
  return taken;
}

void OnNextModal(std::function<int(wxDialog&)> handler) { g_modals.push_back(std::move(handler)); }

}  // namespace propgrid::test
