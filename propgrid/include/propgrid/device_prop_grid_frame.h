// CwxDialogProp: a top-level property grid frame over one open device's lists, with a log pane.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "propgrid/prop_data.h"
#include "propgrid/prop_grid_frame.h"
#include "propgrid/prop_tree.h"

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
  void UpdateGrid() override;
  void WriteLogMessage(const wxString& text) override;
  void WriteLogMessage(const wxString& text, const wxTextAttr& style) override;

  const std::vector<std::unique_ptr<PropTree>>& GetTrees() const { return m_trees; }
  wxTextCtrl* GetLog() const { return m_log; }  // null without a log pane
  wxPropertyGridPage* GetDevicePage() const;

 private:
  std::vector<std::unique_ptr<PropTree>> m_trees;
  std::vector<ListDescription> m_descriptions;
  wxTextCtrl* m_log = nullptr;
  int m_displayOptions;
};
