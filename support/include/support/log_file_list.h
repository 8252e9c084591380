// The log-file list "files.zologlist": the ".zolog" files of the log directory, for tools that show them.
#pragma once

#include <string>
#include <vector>

#include "support/expat_impl.h"

namespace zo {

inline constexpr const char* kLogFileListName = "files.zologlist";

// Collects the name attributes of the logfile elements of a list, in file order. Bound to one thread.
class CLogFileListParser : public CExpatImpl {
 public:
  const std::vector<std::string>& names() const { return names_; }

 protected:
  void OnPostCreate() override;
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

 private:
  std::vector<std::string> names_;
};

}  // namespace zo
