// wxWidgets started once per test program (under the test's own Xvfb), with helpers to pump events
// and to take over the grid's message boxes and modal dialogs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>

namespace propgrid::test {

// Processes pending events until done() holds or timeoutMs passed; whether done() held.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000);
// Processes the events that are pending now.
void Pump();

struct Message {
  wxString text;
  wxString caption;
  long style;
};
// Message boxes shown since the last call, answered with Yes/OK.
std::vector<Message> TakeMessages();
// The next modal dialogs are handed to handler instead of being shown; it returns the modal result.
void OnNextModal(std::function<int(wxDialog&)> handler);

}  // namespace propgrid::test
