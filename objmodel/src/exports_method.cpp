// Exports of methods: calls with typed parameters and with a parameter text.
#include <string>
#include <vector>

#include "export_frame.h"
#include "method.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "support/exceptions.h"
#include "value_text.h"

using namespace zo;

namespace {

std::vector<std::string> splitPieces(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  if (delimiters.empty()) {
    if (!text.empty()) {
      pieces.push_back(text);
    }
    return pieces;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(delimiters, pos);
    if (start == std::string::npos) {
      break;
    }
    const size_t end = std::min(text.find_first_of(delimiters, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    pos = end;
  }
  return pieces;
}

UParam convertPiece(char letter, std::string& piece) {
  UParam param{};
  switch (letter) {
    case 'i':
      param.type = ptInt;
      if (!parseInt32Text(piece, param.value.intVal)) throw EInvalidInputParameter();
      break;
    case 'I':
      param.type = ptInt64;
      if (!parseDecimalInt64(piece, param.value.int64Val)) throw EInvalidInputParameter();
      break;
    case 'f': {
      param.type = ptDouble;
      const size_t comma = piece.find(',');
      if (comma != std::string::npos) piece[comma] = '.';
      if (!parseDouble(piece, param.value.doubleVal)) throw EInvalidInputParameter();
      break;
    }
    case 'p': {
      param.type = ptPtr;
      std::string digits;
      for (size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '0' && i + 1 < piece.size() && (piece[i + 1] == 'x' || piece[i + 1] == 'X')) {
          ++i;
          continue;
        }
        digits += piece[i];
      }
      if (!parseHexPointer(digits, param.value.uint64Val)) throw EInvalidInputParameter();
      break;
    }
    case 's':
      param.type = ptString;
      if (piece == "_") piece.clear();
      param.value.pStr = piece.data();
      break;
    default: throw EInvalidParameterList();
  }
  return param;
}

}  // namespace

extern "C" {

// The method is found and checked under the shared form of the lock; its function then runs without
// the lock, and nothing needs the lock again after it.
int zoMethCall(HOBJ hMethod, UParam* pParams, int paramCount, int64_t* pResult, int) {
  CMethod::CallFrame frame;
  const int found = runReadExport([&] {
    CMethod& method = expectMethod(decodeListHandle(hMethod), hMethod, true);
    checkCallParameters(method, pParams, paramCount);
    frame = method.callFrame();
    return 0;
  });
  if (found != 0) return found;
  return runUnlocked([&] {
    const int64_t value = CMethod::run(frame, hMethod, pParams, static_cast<uint32_t>(paramCount));
    if (pResult) *pResult = value;
    return 0;
  });
}

int zoMethCallS(HOBJ hMethod, const char* pParamText, const char* pDelimiters, int64_t* pResult, int) {
  return runExport([&] {
    CMethod& method = expectMethod(decodeListHandle(hMethod), hMethod, true);
    if (!pParamText) {
      checkCallParameters(method, nullptr, 0);
      method.call(hMethod, nullptr, 0, pResult);
      return 0;
    }
    requirePointer(pDelimiters);
    const std::string delimiters = pDelimiters;
    if (delimiters.find_first_of(",._") != std::string::npos) {
      throw EInvalidInputParameter(printfText(
          "At least one character of the passed delimiter string for calling function '%s' is invalid. Invalid "
          "characters are: '%s', got: '%s'",
          method.name().c_str(), ",._", pDelimiters));
    }
    std::vector<std::string> pieces = splitPieces(pParamText, delimiters);
    const std::string& signature = method.signature();
    if (pieces.size() != signature.size() - 1) {
      throw EWrongParamCount(printfText(
          "Wrong parameter count for calling method '%s'. Expected: %d, got: %d. Passed parameter string: '%s', "
          "passed delimiter string: '%s'",
          method.name().c_str(), static_cast<int>(signature.size() - 1), static_cast<int>(pieces.size()), pParamText,
          pDelimiters));
    }
    std::vector<UParam> params;
    params.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      params.push_back(convertPiece(signature[i + 1], pieces[i]));
    }
    method.call(hMethod, params.empty() ? nullptr : params.data(), static_cast<uint32_t>(params.size()), pResult);
    return 0;
  });
}

}  // extern "C"
