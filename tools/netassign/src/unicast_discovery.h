// The unicast device discovery dialog and the device-list update on a worker thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/thread.h>

#include "zoORVANT_CPP/device_manager.h"

class NetassignFrame;
class wxGrid;
class wxGridEvent;

// The features of one GigE Vision interface list of producerlink that unicast discovery uses.
struct UnicastInterface {
  explicit UnicastInterface(HOBJ hList);
  zoORVANT::duzudav::Property interfaceType, displayName, deviceVendorName, deviceSerialNumber;
  zoORVANT::duzudav::PropertyI64 deviceSelector, subnetSelector, subnetIPAddress, deviceTLVersionMajor,
      gevDeviceIPAddress, commandCount, commandSelector, destinationIPAddress;
};

// The "GEV" interfaces of producerlink's first system that have the features needed.
std::vector<std::unique_ptr<UnicastInterface>> CollectGevInterfaces(bool withDeviceFeatures);

// Updates a device manager's device list; the manager is not owned.
class UpdateDeviceListThread : public wxThread {
 public:
  explicit UpdateDeviceListThread(zoORVANT::duzudav::DeviceManager* manager)
      : wxThread(wxTHREAD_JOINABLE), m_manager(manager) {}

 protected:
  ExitCode Entry() override;

 private:
  zoORVANT::duzudav::DeviceManager* m_manager;
};

// Blocks until the manager's list is updated, with a progress dialog.
void RunUpdateDeviceListThread(zoORVANT::duzudav::DeviceManager* manager, wxWindow* parent);

class SetupUnicastDlg : public wxDialog {
 public:
  explicit SetupUnicastDlg(NetassignFrame* parent);
  ~SetupUnicastDlg() override;

  size_t interfaceCount() const { return m_interfaces.size(); }
  void OnApply(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnDiscover(wxCommandEvent& event);
  void OnClear(wxCommandEvent& event);
  void OnGridCellChanged(wxGridEvent& event);
  void OnInterfaceChanged(wxCommandEvent& event);

  wxComboBox* interfaceCombo = nullptr;
  wxGrid* grid = nullptr;

 private:
  void CollectInterfaces();
  void LoadDestinations();
  std::string GetInterfaceLabel(const UnicastInterface& entry) const;
  UnicastInterface* FindInterface(const std::string& label) const;
  void UpdateRowStates();
  void SetRowColour(int row, const wxColour& colour);
  void FillGrid();
  void ShowSelectedInterface();
  bool CheckIPv4Address(const wxString& text) const;
  wxString ValidateAndStore();
  void WriteList(UnicastInterface& entry, const std::vector<uint32_t>& list);
  void ReportInvalid(const wxString& text);

  NetassignFrame* m_parent;
  std::unique_ptr<zoORVANT::duzudav::DeviceManager> m_manager;
  std::vector<std::unique_ptr<UnicastInterface>> m_interfaces;
  std::map<std::string, std::vector<uint32_t>> m_current, m_initial;
  int m_rowCount = 0;
  wxDECLARE_EVENT_TABLE();
};
