// CwxDialogProp: builds the trees of a device's lists and redraws those whose list changed.
#include "propgrid/device_prop_grid_frame.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include "propgrid/prop_data.h"

namespace {

const CwxDialogProp::ListDescription kDefaultLists[] = {
    {"", "Image Settings", 0, 0}, {"", "Digital I/O", 0, 6}, {"", "Info", 0, 3}, {"", "System Settings", 0, 5},
    {"", "Camera Descriptions", 0, 8}};

// A path below the driver list, or below its data list (the devhub's own lookup of list paths).
HOBJ FindListByPath(HDRV hDrv, const std::string& path) {
  HOBJ list = INVALID_ID;
  if (OBJ_GetHandleEx(hDrv, path.c_str(), &list, 12, 0x7fffffff) == 0 && list != INVALID_ID) return list;
  HOBJ data = INVALID_ID;
  if (OBJ_GetFirstChild(hDrv, &data) != 0 || data == INVALID_ID) return INVALID_ID;
  list = INVALID_ID;
  OBJ_GetHandleEx(data, path.c_str(), &list, 12, 0x7fffffff);
  return list;
}

}  // namespace

// The window that holds a hosted grid. Command events rising from the grid (grid events, buttons, the
// popup menu's commands) reach the frame here, as they would if the grid were the frame's child.
class CwxGridHost : public wxPanel {
 public:
  CwxGridHost(wxWindow* parent, CwxDialogProp* frame, const wxPoint& pos, const wxSize& size)
      : wxPanel(parent, wxID_ANY, pos, size), m_frame(frame) {}
  // Runs before the grid (a child) is destroyed: the frame lets go of its trees while the grid exists.
  ~CwxGridHost() override {
    if (m_frame) m_frame->ForgetGridHost();
  }
  void Release() { m_frame = nullptr; }

 protected:
  bool TryAfter(wxEvent& event) override {
    if (m_frame && m_frame->GetEventHandler()->ProcessEventLocally(event)) return true;
    return wxPanel::TryAfter(event);
  }

 private:
  CwxDialogProp* m_frame;
};

CwxDialogProp::CwxDialogProp(const wxString& title, int displayOptions, LogPane logPane)
    : PropGridFrameBase(wxID_ANY, title, wxDefaultPosition, wxSize(640, 720)), m_displayOptions(displayOptions) {
  constexpr long kGridStyle =
      wxPG_BOLD_MODIFIED | wxPG_SPLITTER_AUTO_CENTER | wxPG_TOOLTIPS | wxPG_DESCRIPTION | wxTAB_TRAVERSAL;
  // The manager lays out its description box with a placeholder width (negative) until its first
  // size event has run, and GTK warns about the negative size: the box is switched on once the
  // manager has its size.
  const auto createGrid = [&](wxWindow* parent, const wxSize& size) {
    m_pGridManager = new wxPropertyGridManager(parent, idPropGridManager, wxDefaultPosition, size,
                                               kGridStyle & ~long(wxPG_DESCRIPTION), "wxPropertyGridManager");
    m_pGridManager->AddPage("Device Properties");
    m_pGridManager->SendSizeEvent();
    m_pGridManager->SetWindowStyleFlag(m_pGridManager->GetWindowStyleFlag() | wxPG_DESCRIPTION);
  };
  if (logPane == LogPane::None) {
    createGrid(this, GetClientSize());
    return;
  }
  auto* splitter = new wxSplitterWindow(this, wxID_ANY);
  createGrid(splitter, wxSize(600, 540));
  m_log = new wxTextCtrl(splitter, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
  splitter->SplitHorizontally(m_pGridManager, m_log, 560);
  splitter->SetSashGravity(1.0);
}

CwxDialogProp::~CwxDialogProp() {
  DeleteTrees();
  if (CwxGridHost* host = m_host) {
    m_host = nullptr;
    host->Release();
    host->Destroy();
  }
}

wxWindow* CwxDialogProp::HostGrid(wxWindow* parent, const wxPoint& pos, const wxSize& size) {
  if (m_host || !m_pGridManager || !parent) return m_host;
  Hide();
  wxWindow* content = m_pGridManager->GetParent() == this ? m_pGridManager : m_pGridManager->GetParent();
  m_host = new CwxGridHost(parent, this, pos, size);
  content->Reparent(m_host);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(content, 1, wxEXPAND);
  m_host->SetSizer(sizer);
  m_host->Layout();
  return m_host;
}

void CwxDialogProp::ForgetGridHost() {
  DeleteTrees();
  m_host = nullptr;
  m_pGridManager = nullptr;
  m_log = nullptr;
}

wxPropertyGridPage* CwxDialogProp::GetDevicePage() const {
  if (!m_pGridManager) return nullptr;
  const int index = m_pGridManager->GetPageByName("Device Properties");
  return index >= 0 ? m_pGridManager->GetPage(unsigned(index)) : nullptr;
}

void CwxDialogProp::StopRefresh() {
  if (m_timer.IsRunning()) m_timer.Stop();
}

void CwxDialogProp::DeleteTrees() {
  if (m_timer.IsRunning()) m_timer.Stop();
  while (!m_trees.empty()) m_trees.pop_back();
  m_descriptions.clear();
}

void CwxDialogProp::BuildDeviceTrees(zd::Device& device) {
  DeleteTrees();
  wxPropertyGridPage* page = GetDevicePage();
  if (!page) return;  // a hosted grid whose window has gone
  if (!m_host) Show();
  device.open();
  const HDRV hDrv = device.driverHandle();
  try {
    const zd::Info info(&device);
    if (info.recommendedListsForUIs.isValid()) {
      const zd::Property lists(info.recommendedListsForUIs.hObj());
      for (unsigned i = 0; i < lists.valCount(); ++i) m_descriptions.push_back({lists.readS(int(i)), "", 0, -1});
    }
  } catch (const zd::OrvantDuzudavException&) {
  }
  if (m_descriptions.empty()) m_descriptions.assign(std::begin(kDefaultLists), std::end(kDefaultLists));
  for (ListDescription& description : m_descriptions) {
    try {
      HOBJ list = INVALID_ID;
      if (description.listType == -1) {
        list = FindListByPath(hDrv, description.listName);
      } else if (DMR_FindList(hDrv, nullptr, description.listType, 0, &list) != 0) {
        list = INVALID_ID;
      }
      if (list == INVALID_ID || OBJ_CheckHandle(list, 2) != 0) {
        m_trees.emplace_back();
        continue;
      }
      m_trees.push_back(std::make_unique<PropTree>(list, description.title.c_str(), page, m_displayOptions));
      description.lastChangedCounter = m_trees.back()->Draw(false);
    } catch (const zd::OrvantDuzudavException&) {
      m_trees.emplace_back();
    }
  }
  SelectCameraSettings();
  m_timer.Start(750);
}

void CwxDialogProp::UpdateGrid() {
  if (!m_pGridManager || !(m_host ? m_pGridManager->IsShownOnScreen() : IsShown())) return;
  bool redrawn = false;
  for (std::size_t i = 0; i < m_trees.size() && i < m_descriptions.size(); ++i) {
    if (!m_trees[i]) continue;
    const HOBJ list = m_trees[i]->GetList();
    unsigned counter = 0;
    if (list == INVALID_ID || OBJ_CheckHandle(list, 2) != 0 || OBJ_GetChangedCounter(list, &counter) != 0) counter = 0;
    if (int(counter) != m_descriptions[i].lastChangedCounter) {
      m_descriptions[i].lastChangedCounter = m_trees[i]->Draw(true);
      redrawn = true;
    }
  }
  if (redrawn && m_pGridManager->GetGrid()) m_pGridManager->GetGrid()->Refresh(true);
}

void CwxDialogProp::WriteLogMessage(const wxString& text) {
  if (m_log) m_log->AppendText(text);
}

void CwxDialogProp::WriteLogMessage(const wxString& text, const wxTextAttr& style) {
  if (!m_log) return;
  const long from = m_log->GetLastPosition();
  m_log->AppendText(text);
  m_log->SetStyle(from, m_log->GetLastPosition(), style);
}
