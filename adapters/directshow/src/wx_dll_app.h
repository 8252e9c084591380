// wxWidgets inside libcapfilter.so: the application object MyApp and the start-up and shut-down of wx.
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
 public:
  ~MyApp() override;
  // The last top-level frame ends wx's loop; no command line is read.
  bool OnInit() override;
};

// Starts wx with MyApp unless an application object exists already (a host that runs wx itself keeps
// its own). Called on the host's user-interface thread by the first page that shows itself, never while
// the library loads. True when an application object exists afterwards.
bool WxDllStartup();
// Shuts down the wx that WxDllStartup started, on the thread that started it; anything else is left alone.
void WxDllCleanup();
