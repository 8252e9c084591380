// capfilter as an in-process COM server: its class objects and the registration of its device slots.
#pragma once

#include <string>

#include "capfilter/capfilter.h"
#include "platform/dshow_controls.h"
#include "platform/dshow_server.h"

// 128 entries: per slot i the filter "zoPendra" i and the property page "zoPendra Properties".
const platform::CFactoryTemplate* CapfilterTemplates();
int CapfilterTemplateCount();

// Runs server registration (registering or not) and then asks for the filter mapper; null when
// either fails, with the failure in *phr.
platform::IFilterMapper2* ObtainFilterMapper(bool registering, platform::HRESULT* phr);
// Lists slot n as a video input device under the friendly name.
platform::HRESULT RegisterDeviceSlot(platform::IFilterMapper2* mapper, int n, const std::string& friendlyName);
// 1 for a negative n or when no mapper can be had; else the mapper's result.
platform::HRESULT UnregisterDeviceSlot(int n);
// Over all 71 class ids; the code of the last failing call, 0 when none failed.
platform::HRESULT UnregisterAllDeviceSlots(platform::IFilterMapper2* mapper);
// The body of DllRegisterServer.
platform::HRESULT RegisterAllDeviceSlots();
