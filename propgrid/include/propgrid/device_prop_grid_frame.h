// CwxDialogProp: a top-level property grid frame over one open device's lists, with a log pane.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "propgrid/prop_data.h"
#include "propgrid/prop_grid_frame.h"
#include "propgrid/prop_tree.h"

class CwxGridHost;

class CwxDialogProp : public PropGridFrameBase {
 public:
  struct ListDescription {
    std::string listName;
    std::string title;
    int lastChangedCounter = 0;
    int listType = -1;
  };

  enum class LogPane { Shown, None };

  // A top-level frame. Without a log pane the grid fills the frame and log messages are discarded.
  explicit CwxDialogProp(const wxString& title, int displayOptions = doSelectedFeatures | doDisplayNames,
                         LogPane logPane = LogPane::Shown);
  ~CwxDialogProp() override;

  // One tree per list the device recommends, else per default list; starts the 750 ms refresh.
  void BuildDeviceTrees(zoORVANT::duzudav::Device& device);
  void DeleteTrees();
  void StopRefresh();  // the trees stay as they are
  // Moves the grid into a new child window of parent, at pos with size, for a frame that lives inside a
  // window of someone else: the frame itself is never shown then and still handles the grid's events,
  // which the child passes on to it. When the child is destroyed (with its parent, say) the trees and the
  // grid go with it. Returns the child; null without a grid.
  wxWindow* HostGrid(wxWindow* parent, const wxPoint& pos, const wxSize& size);
  void UpdateGrid() override;
  void WriteLogMessage(const wxString& text) override;
  void WriteLogMessage(const wxString& text, const wxTextAttr& style) override;

  const std::vector<std::unique_ptr<PropTree>>& GetTrees() const { return m_trees; }
  wxTextCtrl* GetLog() const { return m_log; }  // null without a log pane
  wxPropertyGridPage* GetDevicePage() const;  // null without a grid

 private:
  friend class CwxGridHost;
  void ForgetGridHost();

  std::vector<std::unique_ptr<PropTree>> m_trees;
  std::vector<ListDescription> m_descriptions;
  wxTextCtrl* m_log = nullptr;
  CwxGridHost* m_host = nullptr;
  int m_displayOptions;
};
