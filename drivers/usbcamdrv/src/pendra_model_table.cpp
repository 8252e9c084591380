// The model table of the USB2 camera family.
#include "pendra_model_table.h"

#include <vector>

namespace zo {

namespace {

struct ModelRow {
  std::string name;
  int code;
};

// The maker's model list is product data supplied with the product; until it is, the table holds the
// models the simulated camera stands in for (sensor code in the low byte, colour in bits 0-1).
const std::vector<ModelRow>& PendraModelTable() {
  static const std::vector<ModelRow> rows = {
      {"Pendra-SimV033G", 0x003C}, {"Pendra-SimV033C", 0x003D}, {"Pendra-SimM001G", 0x002C},
      {"Pendra-SimP031G", 0x005C}, {"Pendra-SimP031C", 0x005D}, {"Pendra-SimV033G-V", 0x40BC},
      {"Pendra-SimCCDG", 0x0010},  {"Pendra-SimKAC2G", 0x0028},  {"Pendra-SimA1000GSG", 0x006C},
      {"Pendra-SimA1000RSG", 0x007C}, {"Pendra-SimCCDAfeG", 0x0080}, {"Pendra-SimJ003G", 0x00CC},
  };
  return rows;
}

}  // namespace

int GetProductCode(const std::string& name) {
  for (const ModelRow& r : PendraModelTable())
    if (r.name == name) return r.code;
  return -1;
}

std::string GetProductName(int code) {
  for (const ModelRow& r : PendraModelTable())
    if (r.code == code) return r.name;
  return {};
}

}  // namespace zo
