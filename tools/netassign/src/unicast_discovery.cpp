// Unicast device discovery: the destinations of the GigE Vision interfaces, edited and tried out in a
// dialog through the device manager; the device-list update behind a progress dialog.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include <wx/settings.h>
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "netassign.h"
#include "unicast_discovery.h"
#include "zoORVANT_CPP/device_manager.h"

namespace {
namespace duzudav = zoORVANT::duzudav;

std::string AddressText(uint32_t value) {
  return wxString::Format("%d.%d.%d.%d", int(value >> 24 & 0xFF), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF),
                          int(value & 0xFF))
      .ToStdString();
}

// producerlink's "Interfaces" list of its first system; INVALID_ID when it publishes none.
HOBJ FirstSystemInterfaces() {
  HOBJ hLib = INVALID_ID;
  if (DMR_FindList(INVALID_ID, "producerlink", dmltDeviceDriverLib, 0, &hLib) != 0) return INVALID_ID;
  duzudav::ComponentLocatorBase locator(hLib);
  const HOBJ genTL = locator.findComponent("GenTL", 0, 1);
  if (genTL == INVALID_ID) return INVALID_ID;
  duzudav::ComponentLocatorBase below(genTL);
  return below.findComponent("Interfaces", 12);
}
}  // namespace

UnicastInterface::UnicastInterface(HOBJ hList) {
  duzudav::ComponentLocatorBase locator(hList);
  locator.bindComponent(interfaceType, "InterfaceType");
  locator.bindComponent(deviceSelector, "DeviceSelector");
  locator.bindComponent(subnetSelector, "GevInterfaceSubnetSelector");
  locator.bindComponent(subnetIPAddress, "GevInterfaceSubnetIPAddress");
  locator.bindComponent(displayName, "InterfaceDisplayName");
  locator.bindComponent(deviceTLVersionMajor, "DeviceTLVersionMajor");
  locator.bindComponent(deviceVendorName, "DeviceVendorName");
  locator.bindComponent(deviceSerialNumber, "DeviceSerialNumber");
  locator.bindComponent(gevDeviceIPAddress, "GevDeviceIPAddress");
  locator.bindComponent(commandCount, "zoUnicastDeviceDiscoveryCommandCount");
  locator.bindComponent(commandSelector, "zoUnicastDeviceDiscoveryCommandSelector");
  locator.bindComponent(destinationIPAddress, "zoUnicastDeviceDiscoveryDestinationIPAddress");
}

std::vector<std::unique_ptr<UnicastInterface>> CollectGevInterfaces(bool withDeviceFeatures) {
  std::vector<std::unique_ptr<UnicastInterface>> kept;
  const HOBJ hInterfaces = FirstSystemInterfaces();
  if (hInterfaces == INVALID_ID) return kept;
  for (duzudav::Component child = duzudav::Component(hInterfaces).firstChild(); child.isValid(); ++child) {
    if (!child.isList()) continue;
    auto entry = std::make_unique<UnicastInterface>(child.hObj());
    if (!entry->interfaceType.isValid() || entry->interfaceType.readS() != "GEV") continue;
    if (!entry->deviceSelector.isValid() || !entry->subnetSelector.isValid() || !entry->subnetIPAddress.isValid() ||
        !entry->displayName.isValid())
      continue;
    if (withDeviceFeatures && (!entry->deviceTLVersionMajor.isValid() || !entry->deviceVendorName.isValid()))
      continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

wxThread::ExitCode UpdateDeviceListThread::Entry() {
  try {
    m_manager->updateDeviceList();
  } catch (const duzudav::OrvantDuzudavException&) {
    // The runner only waits for the end of the thread.
  }
  return nullptr;
}

void RunUpdateDeviceListThread(duzudav::DeviceManager* manager, wxWindow* parent) {
  wxProgressDialog progress(
      "Scanning For Drivers, Interfaces and Devices",
      "Scanning for drivers, interfaces and devices...\n\nThis dialog will disappear automatically once this operation "
      "completes!",
      10000, parent, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
  UpdateDeviceListThread thread(manager);
  if (thread.Run() == wxTHREAD_NO_ERROR) {
    while (thread.IsRunning()) {
      wxMilliSleep(100);
      progress.Pulse("");
    }
    thread.Wait();
  }
  progress.Update(10000, "");
}

void NetassignFrame::CollectUnicastDiscoveryAddresses() {
  try {
    duzudav::DeviceManager manager;
    CollectGevDestinations();
  } catch (const duzudav::OrvantDuzudavException& e) {
    WriteError(wxString::Format("Could not read the unicast discovery destinations: %s\n", e.getErrorString()));
  }
}

void NetassignFrame::CollectGevDestinations() {
  for (const auto& entry : CollectGevInterfaces(false)) {
    const int64_t subnets = entry->subnetSelector.read(duzudav::plMaxValue);
    for (int64_t s = 0; s <= subnets; ++s) {
      entry->subnetSelector.write(s);
      const int64_t count = entry->commandCount.read();
      for (int64_t i = 0; i < count; ++i) {
        entry->commandSelector.write(i);
        m_unicastDiscoveryAddresses.push_back(AddressText(uint32_t(entry->destinationIPAddress.read())));
      }
    }
  }
}

void NetassignFrame::OnSetUpUnicastDiscovery() {
  ShutdownZOORVANTDuzudavCAPI();
  SetupUnicastDlg* dialog = nullptr;
  try {
    dialog = new SetupUnicastDlg(this);
  } catch (const duzudav::OrvantDuzudavException& e) {
    WriteError(wxString::Format("Could not set up unicast device discovery: %s\n", e.getErrorString()));
  }
  if (dialog && dialog->interfaceCount() == 0)
    ShowMessage("Set Up Unicast Device Discovery",
                "No GigE Vision interface that supports unicast device discovery was found.",
                wxOK | wxICON_INFORMATION, false);
  else if (dialog)
    dialog->ShowModal();
  CollectUnicastDiscoveryAddresses();
  // Deleted now, not at idle time (Destroy): its device manager holds the producer, which takes one
  // session at a time, until it is closed.
  delete dialog;
  InitZOORVANTDuzudavCAPI();
  UpdateDeviceList(true, 2);
}

// ---------------------------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SetupUnicastDlg, wxDialog)
  EVT_BUTTON(6004, SetupUnicastDlg::OnApply)
  EVT_BUTTON(6003, SetupUnicastDlg::OnCancel)
  EVT_BUTTON(6006, SetupUnicastDlg::OnDiscover)
  EVT_BUTTON(6005, SetupUnicastDlg::OnClear)
  EVT_GRID_CMD_CELL_CHANGED(6007, SetupUnicastDlg::OnGridCellChanged)
  EVT_TEXT(6001, SetupUnicastDlg::OnInterfaceChanged)
wxEND_EVENT_TABLE()

namespace {
const wxColour kWhite(255, 255, 255), kGrey(200, 200, 200), kGreen(200, 255, 200), kRed(255, 200, 200);
}

SetupUnicastDlg::SetupUnicastDlg(NetassignFrame* parent)
    : wxDialog(parent, -1, "Setup Unicast Device Discovery Destinations", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX),
      m_parent(parent),
      m_manager(std::make_unique<duzudav::DeviceManager>()) {
  LoadDestinations();
  auto* panel = new wxPanel(this);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->AddSpacer(10);
  auto* interfaceBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, "Interface:");
  auto* interfaceGrid = new wxFlexGridSizer(2);
  interfaceGrid->AddGrowableCol(1);
  interfaceCombo = new wxComboBox(interfaceBox->GetStaticBox(), 6001, "", wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                  wxCB_DROPDOWN | wxCB_READONLY);
  interfaceCombo->SetToolTip("Selects the adapter over which the device(s) should be discovered.");
  // Wide enough for the longest interface label.
  int labelWidth = 0;
  for (const auto& entry : m_current)
    labelWidth = std::max(labelWidth, interfaceCombo->GetTextExtent(entry.first).GetWidth());
  interfaceCombo->SetMinSize(wxSize(labelWidth + 60, -1));
  interfaceGrid->Add(interfaceCombo, 1, wxEXPAND);
  interfaceGrid->AddSpacer(10);
  interfaceBox->Add(interfaceGrid, 1, wxEXPAND);
  top->Add(interfaceBox, 0, wxEXPAND);
  auto* buttons = new wxFlexGridSizer(4);
  buttons->AddGrowableCol(1);
  const struct {
    int id;
    const char* text;
    const char* tip;
    int align;
  } kButtons[] = {
      {6004, "&Apply", "Apply all settings and close this dialog.", wxALIGN_LEFT},
      {6003, "&Cancel", "Revert all settings to the initial state.", wxALIGN_CENTER_HORIZONTAL},
      {6006, "&Discover", "Search for devices at the IP addresses configured in the grid.", wxALIGN_RIGHT},
      {6005, "&Clear", "Clear the grid.", wxALIGN_RIGHT},
  };
  for (const auto& b : kButtons) {
    auto* button = new wxButton(panel, b.id, b.text);
    button->SetToolTip(b.tip);
    buttons->Add(button, 0, wxALL | b.align, 10);
  }
  top->Add(buttons, 0, wxEXPAND);
  auto* gridBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Unicast Destinations:");
  grid = new wxGrid(gridBox->GetStaticBox(), 6007, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
  grid->CreateGrid(m_rowCount, 2, wxGrid::wxGridSelectCells);
  grid->DisableDragRowSize();
  grid->DisableDragColSize();
  grid->DisableDragGridSize();
  grid->EnableDragCell(false);
  grid->SetColLabelValue(0, "IP Address");
  grid->SetColLabelValue(1, "Discovered");
  // Ten rows in sight (the others scroll), each column wide enough for the longest address.
  const int textWidth = grid->GetTextExtent("255.255.255.255").GetWidth() + 20;
  grid->SetInitialSize(wxSize(grid->GetRowLabelSize() + 2 * textWidth + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid) + 4,
                              grid->GetColLabelSize() + 10 * grid->GetDefaultRowSize() + 4));
  grid->SetMargins(-28, 0);
  auto* readOnly = new wxGridCellAttr;
  readOnly->SetReadOnly();
  grid->SetColAttr(1, readOnly);
  auto* addressAttr = new wxGridCellAttr;
  auto* editor = new wxGridCellTextEditor;
  editor->SetValidator(IPv4StringValidator());
  addressAttr->SetEditor(editor);
  grid->SetColAttr(0, addressAttr);
  gridBox->Add(grid, 1, wxEXPAND);
  gridBox->AddSpacer(10);
  top->Add(gridBox, 1, wxEXPAND);
  top->AddSpacer(10);
  panel->SetSizer(top);
  top->SetSizeHints(this);
  Layout();
  // The columns share the grid's width as laid out, not its size before the layout.
  const int width = std::max(textWidth, (grid->GetClientSize().GetWidth() - grid->GetRowLabelSize()) / 2);
  for (int c = 0; c < 2; ++c) {
    grid->SetColSize(c, width);
    grid->SetColMinimalWidth(c, width);
  }
  for (const auto& [label, list] : m_current) interfaceCombo->Append(label);
  if (!m_current.empty()) interfaceCombo->SetSelection(0);
  ShowSelectedInterface();
}

SetupUnicastDlg::~SetupUnicastDlg() = default;

void SetupUnicastDlg::CollectInterfaces() { m_interfaces = CollectGevInterfaces(true); }

void SetupUnicastDlg::LoadDestinations() {
  CollectInterfaces();
  m_rowCount = m_interfaces.empty() ? 0 : int(m_interfaces.front()->commandCount.read(duzudav::plMaxValue));
  for (const auto& entry : m_interfaces) {
    std::vector<uint32_t> list;
    for (int64_t j = 0; j < entry->commandCount.read(); ++j) {
      entry->commandSelector.write(j);
      list.push_back(uint32_t(entry->destinationIPAddress.read()));
    }
    m_current.emplace(GetInterfaceLabel(*entry), std::move(list));
  }
  m_initial = m_current;
}

std::string SetupUnicastDlg::GetInterfaceLabel(const UnicastInterface& entry) const {
  return entry.displayName.readS() + " (" + AddressText(uint32_t(entry.subnetIPAddress.read())) + ")";
}

UnicastInterface* SetupUnicastDlg::FindInterface(const std::string& label) const {
  for (const auto& entry : m_interfaces)
    if (GetInterfaceLabel(*entry) == label) return entry.get();
  return nullptr;
}

void SetupUnicastDlg::SetRowColour(int row, const wxColour& colour) {
  for (int c = 0; c < 2; ++c) grid->SetCellBackgroundColour(row, c, colour);
}

void SetupUnicastDlg::UpdateRowStates() {
  if (m_rowCount > 0) SetRowColour(0, kWhite);
  for (int i = 1; i < m_rowCount; ++i) {
    if (!grid->GetCellValue(i - 1, 0).empty()) {
      grid->SetReadOnly(i, 0, false);
      SetRowColour(i, kWhite);
    } else if (grid->GetCellValue(i, 0).empty()) {
      grid->SetReadOnly(i, 0, true);
      SetRowColour(i, kGrey);
    }
  }
  grid->ForceRefresh();
}

void SetupUnicastDlg::FillGrid() {
  const auto found = m_current.find(interfaceCombo->GetValue().ToStdString());
  grid->ClearGrid();
  if (found == m_current.end()) return;
  for (size_t i = 0; i < found->second.size() && int(i) < m_rowCount; ++i)
    grid->SetCellValue(int(i), 0, AddressText(found->second[i]));
  UpdateRowStates();
}

void SetupUnicastDlg::ShowSelectedInterface() {
  for (int i = 0; i < m_rowCount; ++i) SetRowColour(i, kWhite);
  FillGrid();
}

bool SetupUnicastDlg::CheckIPv4Address(const wxString& text) const {
  if (m_parent->IsValidIPv4Address(text.ToStdString()) != 0) return false;
  wxArrayString parts = wxSplit(text, '.', '\0');
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() != 4) return false;
  for (const wxString& part : parts) {
    long value = -1;
    if (!part.ToLong(&value) || value < 0 || value > 255) return false;
  }
  return true;
}

void SetupUnicastDlg::WriteList(UnicastInterface& entry, const std::vector<uint32_t>& list) {
  entry.commandCount.write(int64_t(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    entry.commandSelector.write(int64_t(i));
    entry.destinationIPAddress.write(int64_t(list[i]));
  }
}

wxString SetupUnicastDlg::ValidateAndStore() {
  const std::string label = interfaceCombo->GetValue().ToStdString();
  const auto found = m_current.find(label);
  if (found != m_current.end()) {
    std::vector<uint32_t>& list = found->second;
    list.clear();
    for (int r = 0; r < m_rowCount; ++r) {
      const wxString text = grid->GetCellValue(r, 0);
      if (text.empty()) continue;
      if (!CheckIPv4Address(text)) {
        SetRowColour(r, kRed);
        return text;
      }
      in_addr address{};
      const uint32_t value = inet_pton(AF_INET, text.utf8_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
      list.push_back(value);
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }
  FillGrid();
  UnicastInterface* entry = FindInterface(label);
  if (entry && found != m_current.end()) WriteList(*entry, found->second);
  return "";
}

void SetupUnicastDlg::ReportInvalid(const wxString& text) {
  wxMessageBox(wxString::Format("'%s' is not a valid IP address. ", text), "Parameter validation check failed",
               wxOK | wxICON_WARNING, m_parent);
  grid->ForceRefresh();
}

void SetupUnicastDlg::OnApply(wxCommandEvent&) {
  const wxString invalid = ValidateAndStore();
  if (!invalid.empty()) {
    ReportInvalid(invalid);
    return;
  }
  EndDialog(wxID_OK);
}

void SetupUnicastDlg::OnCancel(wxCommandEvent&) {
  for (const auto& [label, list] : m_initial)
    if (UnicastInterface* entry = FindInterface(label)) WriteList(*entry, list);
  EndDialog(wxID_CANCEL);
}

void SetupUnicastDlg::OnClear(wxCommandEvent&) {
  const std::string label = interfaceCombo->GetValue().ToStdString();
  if (UnicastInterface* entry = FindInterface(label)) {
    entry->commandCount.write(0);
    m_current[label].clear();
  }
  UpdateRowStates();
  FillGrid();
}

void SetupUnicastDlg::OnInterfaceChanged(wxCommandEvent&) { ShowSelectedInterface(); }

void SetupUnicastDlg::OnGridCellChanged(wxGridEvent& event) {
  const int r = event.GetRow();
  if (grid->GetCellValue(r, 0).empty()) {
    grid->DeleteRows(r);
    grid->AppendRows(1);
    ValidateAndStore();
  }
  if (!grid->GetCellValue(r, 1).empty()) grid->SetCellValue(r, 1, "");
  UpdateRowStates();
}

void SetupUnicastDlg::OnDiscover(wxCommandEvent&) {
  const wxString invalid = ValidateAndStore();
  if (!invalid.empty()) {
    ReportInvalid(invalid);
    return;
  }
  wxBusyCursor busy;
  wxYield();
  RunUpdateDeviceListThread(m_manager.get(), this);
  // The update rebuilds producerlink's interface lists: the handles bound before are gone.
  CollectInterfaces();
  const std::string label = interfaceCombo->GetValue().ToStdString();
  const auto found = m_current.find(label);
  if (found == m_current.end()) return;
  for (const auto& entry : m_interfaces) {
    if (GetInterfaceLabel(*entry) != label) continue;
    const int64_t n = entry->deviceSelector.read(duzudav::plMaxValue) + 1;
    if (n > 0 && entry->deviceTLVersionMajor.read() != 0 && !entry->deviceVendorName.readS().empty()) {
      for (int64_t j = 0; j < n; ++j) {
        entry->deviceSelector.write(j);
        const uint32_t address = uint32_t(entry->gevDeviceIPAddress.read());
        const auto at = std::find(found->second.begin(), found->second.end(), address);
        if (at == found->second.end()) continue;
        const int k = int(at - found->second.begin());
        grid->SetCellValue(k, 1, entry->deviceSerialNumber.readS());
        SetRowColour(k, kGreen);
      }
    } else {
      wxMessageBox("No device could be discovered using the given IP addresses.", "No device discovered",
                   wxOK | wxICON_INFORMATION, m_parent);
      grid->ForceRefresh();
    }
  }
  grid->ForceRefresh();
}
