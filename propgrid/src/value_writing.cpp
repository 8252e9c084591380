// Writing a row's text back to its component: conversions, clipping at the limits, error texts.
#include <arpa/inet.h>

#include <cctype>

#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>

#include "propgrid/prop_data.h"
#include "propgrid/value_dialogs.h"

namespace {

[[noreturn]] void RefuseText(const std::string& what, const std::string& text) {
  throw zd::EInvalidInputParameter("'" + text + "' is not a valid " + what,
                                   zd::ExceptionFactory::origin("WriteComponentFromText", __LINE__));
}

}  // namespace

bool ParseMACAddress(const std::string& text, int64_t& value) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text + ":") {
    if (c != ':') {
      piece += c;
    } else if (!piece.empty()) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (pieces.size() != 6) return false;
  uint64_t v = 0;
  for (std::size_t j = 0; j < 6; ++j) {
    if (pieces[j].size() != 2 || !std::isxdigit(static_cast<unsigned char>(pieces[j][0])) ||
        !std::isxdigit(static_cast<unsigned char>(pieces[j][1])))
      return false;
    v |= std::stoull(pieces[j], nullptr, 16) << ((5 - j) * 8);
  }
  value = static_cast<int64_t>(v);
  return true;
}

bool ParseIPv4Address(const std::string& text, uint32_t& value) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  value = ntohl(address.s_addr);
  return true;
}

void WriteComponentFromText(const std::string& text, const zd::Component& component, int index,
                            const std::string& zeroText) {
  const int type = component.type();
  const int representation = component.representation();
  if (representation == 3 && type == zd::ctPropInt) {
    zd::PropertyI(component.hObj()).write(text == "True" ? 1 : 0, index);
    return;
  }
  if (representation == 6 && (type == zd::ctPropInt || type == zd::ctPropInt64)) {
    uint32_t address = 0;
    // A text that is no address is refused: writing 0 would silently change the device.
    if (!ParseIPv4Address(text, address)) RefuseText("IPv4 address", text);
    if (type == zd::ctPropInt)
      zd::PropertyI(component.hObj()).write(static_cast<int>(address), index);
    else
      zd::PropertyI64(component.hObj()).write(static_cast<int64_t>(address), index);
    return;
  }
  if (representation == 7 && type == zd::ctPropInt64) {
    int64_t mac = 0;
    if (!ParseMACAddress(text, mac)) RefuseText("MAC address", text);
    zd::PropertyI64(component.hObj()).write(mac, index);
    return;
  }
  if (type == zd::ctPropString && (component.flags() & zd::cfContainsBinaryData)) {
    zd::PropertyS(component.hObj()).writeBinary(HexStringToBinary(text), index);
    return;
  }
  std::string value = text;
  if ((component.flags() & zd::cfAllowValueCombinations) && value.empty()) value = zeroText;
  zd::Property(component.hObj()).writeS(value, index);
}

void PropertyObject::WriteText(const std::string& text) {
  if (!m_isElement) {
    WriteComponentFromText(text, m_component, 0, m_zeroValueText);
    return;
  }
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    propgrid::ShowMessage("Couldn't set value(Empty string?)", "Error", wxOK | wxICON_INFORMATION);
    return;
  }
  const std::size_t end = text.find(' ', start);
  WriteComponentFromText(text.substr(start, end == std::string::npos ? std::string::npos : end - start), m_component,
                         m_valueIndex, m_zeroValueText);
}

void PropertyObject::ClipToLimit(int limitIndex) {
  const int index = m_isElement ? m_valueIndex : 0;
  const HOBJ h = m_component.hObj();
  switch (m_component.type()) {
    case zd::ctPropInt: {
      const zd::PropertyI p(h);
      p.write(p.read(limitIndex), index);
      break;
    }
    case zd::ctPropFloat: {
      const zd::PropertyF p(h);
      p.write(p.read(limitIndex), index);
      break;
    }
    case zd::ctPropInt64: {
      const zd::PropertyI64 p(h);
      p.write(p.read(limitIndex), index);
      break;
    }
    default: {
      const zd::Property p(h);
      p.writeS(p.readS(limitIndex), index);
    }
  }
}

void PropertyObject::WriteToComponent(wxString& errorText) {
  if (!m_pGridProperty) return;
  const std::string text = ToObj(m_pGridProperty->GetValueAsString());
  auto clip = [&](const char* message, int limit) {
    errorText = message;
    try {
      ClipToLimit(limit);
    } catch (const zd::OrvantDuzudavException& e) {
      errorText += " Can't set value" + ErrorPieces(e) + "!";
    }
  };
  try {
    WriteText(text);
  } catch (const zd::EValTooSmall&) {
    clip("Value too small! Clipping to minimum!", -2);
  } catch (const zd::EValTooLarge&) {
    clip("Value too large! Clipping to maximum!", -1);
  } catch (const zd::ENoModifySizeRights&) {
    unsigned count = 0;
    OBJ_GetValCount(m_component.hObj(), &count);
    errorText = wxString::Format("This property can store %d value(s) only!", int(count));
  } catch (const zd::EValidationFailed&) {
    errorText = "Value didn't pass validation check. The device log-file will contain additional information!";
  } catch (const zd::OrvantDuzudavException& e) {
    errorText = "Can't set value" + ErrorPieces(e) + "!";
  }
  try {
    m_pGridProperty->SetValueFromString(GetValueText(), wxPG_PROGRAMMATIC_VALUE);
  } catch (const zd::OrvantDuzudavException& e) {
    errorText += (errorText.empty() ? "F" : " Also f");
    errorText += "ailed to read value from property" + ErrorPieces(e) + "!";
  }
}
