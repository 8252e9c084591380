// Stored settings addressed by name, without a device: deletion and the existence test.
#pragma once

namespace zo::devhub {

// Deletes the setting and its "_SettingHierarchy" companion; counted as "DMR_DeleteSetting".
int DeleteSettingByName(const char* pName, int storageFlags, int scope);
// 0 when the setting exists, else the object model's code (-2025); counted as "DMR_IsSettingAvailable".
int IsSettingAvailableByName(const char* pName, int storageFlags, int scope);

}  // namespace zo::devhub
