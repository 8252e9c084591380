// The performance check of a device: adapter MTU and link speed, and each stream's negotiated packet size.
#include <wx/msgdlg.h>

#include "producer_calls.h"

namespace {
constexpr const char* kOperation = "NetassignFrame::CheckForPotentialPerformanceIssues";

std::vector<std::string> ListEntries(const std::string& list) {
  std::vector<std::string> entries;
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty()) break;
    entries.push_back(std::move(entry));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}
}  // namespace

void NetassignFrame::CheckForPotentialPerformanceIssues(DeviceRecord& record) {
  std::string summary;
  record.performanceIssues_.clear();
  // Every status write replaces the one before: the last one written stays.
  int status = dsNotChecked;
  for (const AdapterEntry& adapter : record.adapters_) {
    IF_HANDLE hInterface = nullptr;
    std::string interfaceID;
    for (const auto& [id, handle] : m_openInterfaces) {
      if (GetInterfaceStringInfo(handle, INTERFACE_INFO_TLTYPE).compare(0, 3, "GEV") != 0) continue;
      const std::vector<std::string> addresses =
          ListEntries(GetInterfaceStringInfo(handle, INTERFACE_INFO_IP_STRINGLIST));
      if (std::find(addresses.begin(), addresses.end(), adapter.adapterIPAddress_) != addresses.end()) {
        hInterface = handle;
        interfaceID = id;
        break;
      }
    }
    if (!hInterface) {
      WriteFailure(wxString::Format("ERROR: Could not obtain interface handle to adapter %s.\n", adapter.adapterIPAddress_), kExitDevice);
      continue;
    }
    std::string line = wxString::Format("%s (IPv4 address: %s, MTU: %u): ", interfaceID, adapter.adapterIPAddress_,
                                        adapter.adapterMTU_)
                           .ToStdString();
    bool finding = false;
    if (adapter.adapterMTU_ <= 1500) {
      const std::string text = wxString::Format("This adapter reports an MTU of %u but it is recommended to enable "
                                                "Jumbo Frames for interfaces working with GEV devices. ",
                                                adapter.adapterMTU_)
                                   .ToStdString();
      line += text;
      record.performanceIssues_.push_back(interfaceID + ": " + text);
      finding = true;
      status = dsPerformanceIssues;
    }
    if (adapter.adapterLinkSpeed_ < 1000) {
      const std::string text = wxString::Format("This adapter reports a link speed of %u while at least 1000 is "
                                                "recommended for interfaces working with GEV devices. ",
                                                adapter.adapterLinkSpeed_)
                                   .ToStdString();
      line += text;
      record.performanceIssues_.push_back(interfaceID + ": " + text);
      status = dsPerformanceIssues;
    } else if (!finding && status == dsNotChecked) {
      line += "No issues detected.";
      status = dsNoIssues;
    }
    summary += line + "\n";
    // Looking needs no control: the device is opened read-only, so that another host keeps it.
    GC_ERROR result = GC_ERR_SUCCESS;
    DEV_HANDLE hDev = nullptr;
    if (!m_fn.IFOpenDevice ||
        m_fn.IFOpenDevice(hInterface, record.deviceName_.c_str(), DEVICE_ACCESS_READONLY, &hDev) != GC_ERR_SUCCESS) {
      summary += std::string(" ") + kCannotOpenNote + "\n";
      record.performanceIssues_.push_back(kCannotOpenNote);
      status = dsCannotOpen;
      continue;
    }
    uint32_t count = 0;
    NA_CALL(result, kOperation, DevGetNumDataStreams, "( hDev, &streamChannelCnt )", hDev, &count);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string id = GetStreamID(hDev, i);
      std::string stream = wxString::Format(" DataStream[%u]: ", i).ToStdString();
      bool marked = false;
      if (id.empty()) {
        stream += "ERROR: Could not obtain stream ID.";
        marked = true;
      } else {
        stream += "(ID: " + id + "): ";
        DS_HANDLE hDS = nullptr;
        if (!NA_CALL(result, kOperation, DevOpenDataStream, "( hDev, streamID.c_str(), &hDS )", hDev, id.c_str(),
                     &hDS)) {
          stream += "ERROR: Could not open data stream.";
          marked = true;
        } else {
          uint64_t packetSize = 0;
          size_t size = sizeof(packetSize);
          INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
          if (!NA_CALL(result, kOperation, DSGetInfo, "( hDS, STREAM_INFO_SCPS, &dataType, &packetSize, &bufferSize )",
                       hDS, STREAM_INFO_CMD(STREAM_INFO_SCPS), &type, static_cast<void*>(&packetSize), &size)) {
            stream += "ERROR: Could not obtain packet size.";
            marked = true;
          } else {
            stream += wxString::Format("Negotiated packet size: %llu. ", static_cast<unsigned long long>(packetSize))
                          .ToStdString();
            if (packetSize < 1500) {
              stream += "This is too small and indicates that at least one network component (device, switch, "
                        "network interface card) is not configured to use Jumbo Frames!";
              marked = true;
              status = dsPerformanceIssues;
            }
          }
          NA_CALL(result, kOperation, DSClose, "( hDS )", hDS);
        }
      }
      if (marked) record.performanceIssues_.push_back(stream.substr(1));
      summary += stream + "\n";
    }
    NA_CALL(result, kOperation, DevClose, "( hDev )", hDev);
  }
  record.performanceIssuesText_ = summary;
  record.status_ = status;
}
