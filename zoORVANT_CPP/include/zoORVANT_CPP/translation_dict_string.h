// The text of one translation-dictionary entry of a typed property, read with a growing buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/detail/text_buffers.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"

namespace zoORVANT::duzudav {

namespace detail {
template <typename T, typename Value, typename Entry>
std::string readDictString(const Property& property, int index, const char* templateName, Entry entry) {
  std::string text;
  const HOBJ h = property.hObj();
  const int rc = readGrowingText(
      [&](char* buf, std::size_t size) {
        Value ignored{};
        return entry(h, buf, size, &ignored, index);
      },
      text);
  const std::string origin = std::string("zoORVANT::duzudav::") + templateName + "<" + TypeName<T>::value +
                             ">::getTranslationDictString";
  check(rc, origin, h);
  return text;
}
}  // namespace detail

// The text of dictionary entry index (0 is the first); an index outside the dictionary raises.
template <typename T>
std::string getTranslationDictString(const EnumPropertyI<T>& property, int index) {
  return detail::readDictString<T, int>(property, index, "EnumPropertyI", &OBJ_GetIDictEntry);
}
template <typename T>
std::string getTranslationDictString(const EnumPropertyI64<T>& property, int index) {
  return detail::readDictString<T, std::int64_t>(property, index, "EnumPropertyI64", &OBJ_GetI64DictEntry);
}
template <typename T>
std::string getTranslationDictString(const EnumPropertyF<T>& property, int index) {
  return detail::readDictString<T, double>(property, index, "EnumPropertyF", &OBJ_GetFDictEntry);
}

}  // namespace zoORVANT::duzudav
