// The parsed XML of a description: elements with attributes, text and children.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::genapi::detail {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  std::vector<Element> children;

  const std::string* attr(const char* key) const {
    for (const auto& a : attrs)
      if (a.first == key) return &a.second;
    return nullptr;
  }
};

}  // namespace platform::genapi::detail
