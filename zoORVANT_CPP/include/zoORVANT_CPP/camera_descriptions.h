// Camera descriptions of a frame grabber: typed views of the entries of the driver's
// "CameraDescriptions" list, one class per description class, and a manager that mirrors the list.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/shared_record.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

// What every description has; its "ActiveVideoAoi" sub-list is required.
class CameraDescriptionBase : public ComponentCollection {
 public:
  // Works from the handle of one list entry rather than from a device, so the protected default
  // constructor of ComponentCollection runs and no device is opened here. The properties are
  // default-constructed first and then bound by name in the body.
  CameraDescriptionBase(HOBJ hDrv, HOBJ hList) : m_hDrv(hDrv) {
    ComponentLocator locator(hList);
    // The root is the entry itself and stays so when the locator moves on below, so hObj() gives
    // the description, not its AOI sub-list.
    m_hRoot = hList;
    locator.bindComponent(name, "Name");
    locator.bindComponent(videoOutput, "VideoOutput");
    locator.bindComponent(interlacedType, "InterlacedType");
    // Moves the locator into the sub-list, so the four short names below are looked up there. A
    // property of the entry itself has to be bound above this line, or it would be searched for in
    // the wrong list.
    locator.bindSearchBase(hList, "ActiveVideoAoi");
    locator.bindComponent(activeVideoAoiHeight, "H");
    locator.bindComponent(activeVideoAoiStartX, "X");
    locator.bindComponent(activeVideoAoiStartY, "Y");
    locator.bindComponent(activeVideoAoiWidth, "W");
  }

  HOBJ m_hDrv;
  // The value of the entry's "Name" property, which can differ from the name of the list entry.
  // CameraDescriptionManager::add() tests it with isValid() before reading, because an entry may
  // come without it.
  PropertyS name;
  EnumPropertyI<TCameraOutput> videoOutput;
  EnumPropertyI<TCameraInterlacedType> interlacedType;
  PropertyI activeVideoAoiHeight;
  PropertyI activeVideoAoiStartX;
  PropertyI activeVideoAoiStartY;
  PropertyI activeVideoAoiWidth;
};

// Analogue cameras.
class CameraDescriptionStandardBase : public CameraDescriptionBase {
 public:
  // The base constructor has finished by the time the body runs, so the properties of
  // CameraDescriptionBase are already bound.
  CameraDescriptionStandardBase(HOBJ hDrv, HOBJ hList) : CameraDescriptionBase(hDrv, hList) {
    // A fresh locator on the entry is needed: the one in the base constructor was local to it and
    // had ended up in "ActiveVideoAoi", where these names are not looked for. The derived classes
    // below do the same.
    const ComponentLocator locator(hList);
    locator.bindComponent(videoStandard, "VideoStandard");
    locator.bindComponent(scanStandard, "ScanStandard");
    locator.bindComponent(scanRate_kHz, "ScanRate_kHz");
    locator.bindComponent(startField, "StartField");
  }

  EnumPropertyI<TVideoStandard> videoStandard;
  EnumPropertyI<TScanStandard> scanStandard;
  PropertyI scanRate_kHz;
  EnumPropertyI<TAcquisitionField> startField;
};

// Adds no properties to its base. It is a type of its own so that the manager can keep "Standard"
// entries in a separate vector and hand them out without a cast.
class CameraDescriptionStandard : public CameraDescriptionStandardBase {
 public:
  CameraDescriptionStandard(HOBJ hDrv, HOBJ hList) : CameraDescriptionStandardBase(hDrv, hList) {}
};

// Built for entries whose content descriptor is "NonStandard". It extends the analogue properties
// with the line frequency, sync outputs, field gate and clamping.
class CameraDescriptionNonStandard : public CameraDescriptionStandardBase {
 public:
  CameraDescriptionNonStandard(HOBJ hDrv, HOBJ hList) : CameraDescriptionStandardBase(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(lineFrequency_Hz, "LineFrequency_Hz");
    locator.bindComponent(VDOutput, "VDOutput");
    locator.bindComponent(HDOutput, "HDOutput");
    locator.bindComponent(syncOutput, "SyncOutput");
    locator.bindComponent(pixelClockOutput, "PixelClockOutput");
    locator.bindComponent(fieldGateMode, "FieldGateMode");
    locator.bindComponent(fieldGateStart, "FieldGateStart");
    locator.bindComponent(fieldGateWidth, "FieldGateWidth");
    locator.bindComponent(clampMode, "ClampMode");
    locator.bindComponent(clampStart_us, "ClampStart_us");
  }

  PropertyI lineFrequency_Hz;
  EnumPropertyI<TCameraExternalSyncEdge> VDOutput;
  EnumPropertyI<TCameraExternalSyncEdge> HDOutput;
  // Has an enumeration of its own, while VDOutput, HDOutput and pixelClockOutput share the edge
  // type. The values of the two types are not interchangeable.
  EnumPropertyI<TCameraExternalSyncOutput> syncOutput;
  EnumPropertyI<TCameraExternalSyncEdge> pixelClockOutput;
  EnumPropertyI<TFieldGateMode> fieldGateMode;
  PropertyI fieldGateStart;
  PropertyI fieldGateWidth;
  EnumPropertyI<TClampMode> clampMode;
  PropertyI clampStart_us;
};

// Digital cameras.
class CameraDescriptionDigitalBase : public CameraDescriptionBase {
 public:
  // Binds what the SDI, Camera Link and "Digital" descriptions have in common, looked up directly
  // in the entry's list.
  CameraDescriptionDigitalBase(HOBJ hDrv, HOBJ hList) : CameraDescriptionBase(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(bitsPerPixel, "BitsPerPixel");
    locator.bindComponent(format, "Format");
    locator.bindComponent(bayerParity, "BayerParity");
  }

  PropertyI bitsPerPixel;
  EnumPropertyI<TCameraDataFormat> format;
  EnumPropertyI<TBayerMosaicParity> bayerParity;
};

// Derives from the first digital base, not the second, so it has no pixelsPerCycle or scanMode.
class CameraDescriptionSDI : public CameraDescriptionDigitalBase {
 public:
  CameraDescriptionSDI(HOBJ hDrv, HOBJ hList) : CameraDescriptionDigitalBase(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(videoStandard, "VideoStandard");
  }

  // Separate from the member of the same name in CameraDescriptionStandardBase. The two classes
  // share no base that declares it, so generic code has to treat them apart.
  EnumPropertyI<TVideoStandard> videoStandard;
};

// Common part of the Camera Link and "Digital" descriptions. The manager does not create it
// directly; mirror() chooses between the two derived classes.
class CameraDescriptionDigitalBase2 : public CameraDescriptionDigitalBase {
 public:
  CameraDescriptionDigitalBase2(HOBJ hDrv, HOBJ hList) : CameraDescriptionDigitalBase(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(pixelsPerCycle, "PixelsPerCycle");
    locator.bindComponent(scanMode, "ScanMode");
  }

  PropertyI pixelsPerCycle;
  EnumPropertyI<TCameraScanMode> scanMode;
};

// Built for entries with the content descriptor "CameraLink".
class CameraDescriptionCameraLink : public CameraDescriptionDigitalBase2 {
 public:
  CameraDescriptionCameraLink(HOBJ hDrv, HOBJ hList) : CameraDescriptionDigitalBase2(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(dataValid, "DataValid");
    locator.bindComponent(tapsXGeometry, "TapsXGeometry");
    locator.bindComponent(tapsYGeometry, "TapsYGeometry");
  }

  EnumPropertyI<TCameraLinkDataValidMode> dataValid;
  EnumPropertyI<TCameraTapsXGeometry> tapsXGeometry;
  EnumPropertyI<TCameraTapsYGeometry> tapsYGeometry;
};

// Built for the content descriptor "Digital", which is one particular class of entry and not a
// general term for the digital cameras above.
class CameraDescriptionDigital : public CameraDescriptionDigitalBase2 {
 public:
  CameraDescriptionDigital(HOBJ hDrv, HOBJ hList) : CameraDescriptionDigitalBase2(hDrv, hList) {
    const ComponentLocator locator(hList);
    locator.bindComponent(frameSync, "FrameSync");
    locator.bindComponent(lineSync, "LineSync");
    locator.bindComponent(pixelClk, "PixelClk");
  }

  EnumPropertyI<TCameraExternalSyncEdge> frameSync;
  EnumPropertyI<TCameraExternalSyncEdge> lineSync;
  EnumPropertyI<TCameraExternalSyncEdge> pixelClk;
};

// Mirrors a frame grabber's "CameraDescriptions" list as typed objects and finds them by name.
// Copies share the mirrored objects. Bound to one thread at a time.
class CameraDescriptionManager {
 public:
  // The description classes, as the driver names them in the entries' content descriptors.
  enum class DescriptionClass { standard, nonStandard, sdi, cameraLink, digital };
  // A mirrored description: its class and its index in that class's vector.
  struct DescriptionIndex {
    DescriptionClass descriptionClass;
    // Meaningful only together with descriptionClass: index 0 exists once per vector. It stays
    // correct while the record lives, because the manager appends to the vectors and does not
    // remove or reorder their objects.
    int index;
  };

  // The state behind a manager and its copies: the driver handles, the mirrored objects and the
  // name lookups. Objects are owned by the vectors; the maps hold plain indices into them.
  struct SharedData {
    SharedData(HOBJ drv, HOBJ list) : hDrv(drv), hList(list) {}
    // A copy would need second owners for the unique_ptrs and would duplicate the reference count,
    // so the record is shared by pointer instead.
    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;
    // Destroys the descriptions in this fixed order while the handles and maps still exist.
    // Without the calls the vectors would be destroyed in reverse order of declaration.
    ~SharedData() {
      standard.clear();
      nonStandard.clear();
      sdi.clear();
      cameraLink.clear();
      digital.clear();
    }

    HOBJ hDrv;
    HOBJ hList;
    // Counts the list entries already handled, including those skipped for their class. With five
    // entries of which one has an unknown descriptor, it is 5 while the vectors together hold four
    // objects.
    int lastListSize = 0;
    std::vector<std::unique_ptr<CameraDescriptionStandard>> standard;
    std::vector<std::unique_ptr<CameraDescriptionNonStandard>> nonStandard;
    std::vector<std::unique_ptr<CameraDescriptionSDI>> sdi;
    std::vector<std::unique_ptr<CameraDescriptionCameraLink>> cameraLink;
    std::vector<std::unique_ptr<CameraDescriptionDigital>> digital;
    // Covers the five classes at once, keyed by the name of the list entry. A lookup must
    // therefore check descriptionClass before it uses the index.
    std::map<std::string, DescriptionIndex> indexByListName;
    // This map and the four below are keyed by the value of the "Name" property, one map per
    // class, so the same name may occur in two classes without a clash.
    std::map<std::string, int> standardByName;
    std::map<std::string, int> nonStandardByName;
    std::map<std::string, int> sdiByName;
    std::map<std::string, int> cameraLinkByName;
    std::map<std::string, int> digitalByName;
    // Starts at 1 for the holder that receives the new record from makeSharedData().
    int refCount = 1;
  };

  // Needs a device in the device-specific layout whose driver has a "CameraDescriptions" list.
  explicit CameraDescriptionManager(Device* pDev) : m_pSharedData(makeSharedData(pDev)) {}

  // Mirrors the entries that appeared since the last call (only the count is compared). An entry
  // that fails to mirror is mirrored nowhere, and the next call starts again at it.
  void update() const {
    // A const method can change the record because constness covers the holder and not what it
    // points to. The new entries thus become visible through the copies of the manager as well.
    SharedData& data = *m_pSharedData;
    // Within this function the local variable hides the static helper count().
    const unsigned int count = ComponentList(data.hList).size();
    if (static_cast<int>(count) == data.lastListSize) return;
    Component entry = Component(data.hList).firstChild();
    // Steps over the entries handled earlier. The isValid() test ends the walk early if the list
    // has become shorter than lastListSize.
    for (int i = 0; i < data.lastListSize && entry.isValid(); ++i) ++entry;
    // Capped by the current size for a list that shrank. With lastListSize 5 and three entries
    // left, the walk above ends on an invalid entry, done is 3 and nothing is mirrored; objects
    // made earlier stay in their vectors.
    int done = std::min(data.lastListSize, static_cast<int>(count));
    for (; entry.isValid(); ++entry) {
      mirror(ComponentList(entry.hObj()));
      // Stored after each entry, not once at the end, so an exception from mirror() keeps the
      // progress made. With lastListSize 2 and five entries, a failure at the fourth leaves 3, and
      // the next call skips three entries and tries the fourth again.
      data.lastListSize = ++done;
    }
    // Matters when the loop body did not run: after a shrink from 5 to 3 it records 3, so the next
    // call with an unchanged list returns at once.
    data.lastListSize = static_cast<int>(count);
  }

  // The "Standard" description whose entry or "Name" value is name, or null. Owned by the manager.
  CameraDescriptionStandard* standardDescriptionByName(const std::string& name) const {
    // Brings the mirror up to date first, so a description added since the last call is found.
    // Exceptions raised while mirroring reach the caller.
    update();
    const SharedData& data = *m_pSharedData;
    // The entry name takes precedence over the "Name" value. If "A" is the entry name of one
    // standard description and the "Name" value of another, the first is returned.
    const auto byList = data.indexByListName.find(name);
    if (byList != data.indexByListName.end() &&
        byList->second.descriptionClass == DescriptionClass::standard) {
      // The returned address survives later updates: a growing vector moves its unique_ptrs, not
      // the descriptions they point to.
      return data.standard.at(static_cast<std::size_t>(byList->second.index)).get();
    }
    // Also reached when the entry name belongs to another class. If an SDI entry is called "A" and
    // a standard description has the "Name" value "A", the search above finds the SDI index,
    // rejects it, and this one finds the standard description.
    const auto byName = data.standardByName.find(name);
    if (byName == data.standardByName.end()) return nullptr;
    return data.standard.at(static_cast<std::size_t>(byName->second)).get();
  }

  // The mirrored descriptions of each class, in list order (bounds-checked).
  unsigned int getStandardDescriptionCount() const { return count(m_pSharedData->standard); }
  // Unlike the lookup by name, the getters and counts do not call update(). Call it first to see
  // entries added since; an index at or beyond the count raises std::out_of_range.
  CameraDescriptionStandard& getStandardDescription(unsigned int i) const {
    return *m_pSharedData->standard.at(i);
  }
  unsigned int getNonStandardDescriptionCount() const { return count(m_pSharedData->nonStandard); }
  CameraDescriptionNonStandard& getNonStandardDescription(unsigned int i) const {
    return *m_pSharedData->nonStandard.at(i);
  }
  unsigned int getSDIDescriptionCount() const { return count(m_pSharedData->sdi); }
  CameraDescriptionSDI& getSDIDescription(unsigned int i) const { return *m_pSharedData->sdi.at(i); }
  unsigned int getCameraLinkDescriptionCount() const { return count(m_pSharedData->cameraLink); }
  CameraDescriptionCameraLink& getCameraLinkDescription(unsigned int i) const {
    return *m_pSharedData->cameraLink.at(i);
  }
  unsigned int getDigitalDescriptionCount() const { return count(m_pSharedData->digital); }
  CameraDescriptionDigital& getDigitalDescription(unsigned int i) const {
    return *m_pSharedData->digital.at(i);
  }
  // The number of list entries mirrored so far.
  int getLastListSize() const { return m_pSharedData->lastListSize; }

 private:
  // Filled by makeSharedData() in the constructor's initialiser list, so an exception there means
  // that no manager comes into being.
  detail::SharedRecord<SharedData> m_pSharedData;

  template <typename T>
  static unsigned int count(const std::vector<T>& objects) {
    return static_cast<unsigned int>(objects.size());
  }

  // Checks the pointer and the layout, opens the device and finds the list before allocating, so a
  // failure on the way has no record to release. The caller takes over the returned object with
  // its count of 1.
  static SharedData* makeSharedData(Device* pDev) {
    Device& device = detail::requireDevice(
        pDev, "zoORVANT::duzudav::CameraDescriptionManager::CameraDescriptionManager", __LINE__);
    // Comes before open(), so the layout is checked before the device is opened on the manager's
    // behalf.
    device.validateInterfaceLayout(dilDeviceSpecific);
    // Has to precede driverHandle(), whose result is the starting point for the list search.
    device.open();
    const HOBJ hDrv = device.driverHandle();
    HOBJ hList = INVALID_ID;
    // The list is selected by its type constant, so no name is passed. On success hList receives
    // the handle that update() walks later.
    const int result = DMR_FindList(hDrv, nullptr, dmltCameraDescriptions, 0, &hList);
    if (result != DMR_NO_ERROR) {
      // Passes the driver's result code on together with a message that names the likely cause, a
      // device that is not a frame grabber.
      ExceptionFactory::raiseWithMessage(
          "zoORVANT::duzudav::CameraDescriptionManager::CameraDescriptionManager", __LINE__, result,
          "Couldn't find camera description list (is this a frame grabber?)");
    }
    return new SharedData(hDrv, hList);
  }

  // Builds the object of the entry's class with its names read; only then is it added, so a
  // failing entry leaves nothing behind. An entry of another class is skipped.
  void mirror(const ComponentList& entry) const {
    // The descriptor is compared as exact, case-sensitive text. An unmatched entry gets no object
    // and no name, yet update() counts it as done and does not come back to it on the next call.
    const std::string descriptor = entry.contentDescriptor();
    SharedData& data = *m_pSharedData;
    if (descriptor == "CameraLink") {
      add(entry, DescriptionClass::cameraLink, data.cameraLink, data.cameraLinkByName);
    } else if (descriptor == "SDI") {
      add(entry, DescriptionClass::sdi, data.sdi, data.sdiByName);
    } else if (descriptor == "Digital") {
      add(entry, DescriptionClass::digital, data.digital, data.digitalByName);
    } else if (descriptor == "Standard") {
      add(entry, DescriptionClass::standard, data.standard, data.standardByName);
    } else if (descriptor == "NonStandard") {
      add(entry, DescriptionClass::nonStandard, data.nonStandard, data.nonStandardByName);
    }
  }
  // The first description of a name keeps it.
  template <typename T>
  void add(const ComponentList& entry, DescriptionClass descriptionClass,
           std::vector<std::unique_ptr<T>>& objects, std::map<std::string, int>& byName) const {
    // Held by a local unique_ptr until the push_back, so an exception while the names are read
    // frees the half-registered object.
    auto object = std::make_unique<T>(m_pSharedData->hDrv, entry.hObj());
    const std::string listName = entry.name();
    const bool hasName = object->name.isValid();
    // Reads the value at index 0. It is done ahead of the container changes because reading goes
    // through the driver and may fail.
    const std::string name = hasName ? object->name.read(0) : std::string();
    // Taken before the push_back, so it is the position the object is about to get: with three
    // objects present the new one has index 3.
    const int index = static_cast<int>(objects.size());
    objects.push_back(std::move(object));
    // emplace() leaves an existing key alone. A second entry with the same name still gets its
    // object and can be reached by index, but the lookup keeps giving the first.
    m_pSharedData->indexByListName.emplace(listName, DescriptionIndex{descriptionClass, index});
    // Tests hasName rather than an empty string, so an existing but empty "Name" is registered
    // while a missing one is not.
    if (hasName) byName.emplace(name, index);
  }
};

}  // namespace zoORVANT::duzudav
