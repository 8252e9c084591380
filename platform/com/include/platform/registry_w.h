// The wide-character registry calls, key access rights and UUID texts over the registry store of
// platform/os. Wide texts are stored as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace platform {

using HKEY = RegKey;
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
inline constexpr long ERROR_SUCCESS = kRegSuccess;

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// The store keeps no access rights per key: access must name known rights and is otherwise not
// enforced (kRegInvalidParameter for unknown bits).
long RegCreateKeyExW(HKEY root, const wchar_t* subKey, uint32_t reserved, wchar_t* keyClass, uint32_t options,
                     uint32_t access, void* security, HKEY* result, uint32_t* disposition);
long RegOpenKeyExW(HKEY root, const wchar_t* subKey, uint32_t options, uint32_t access, HKEY* result);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, no braces; *text is freed with RpcStringFreeW.
using RPC_STATUS = long;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
RPC_STATUS UuidToStringW(const GUID* uuid, wchar_t** text);
RPC_STATUS RpcStringFreeW(wchar_t** text);

}  // namespace platform
