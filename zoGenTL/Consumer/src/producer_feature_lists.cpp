// zo::TorvikEnumerator: the System and Interface module feature lists of every loaded producer.
#include <cstring>

#include "gentl_helpers.h"
#include "list_utils.h"
#include "module_feature_lists.h"
#include "producer_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "torvik_enumerator.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr int kListFlags = cfReadAccess | cfWriteAccess;
constexpr uint16_t kNextFree = OBJMODEL_REGISTER_FIRST_FREE;
constexpr uint16_t kAppend = OBJMODEL_REGISTER_APPEND;
// Fixed places: CreateInterfaceFeatureLists finds the Interfaces list again by this slot and not
// by its name.
constexpr unsigned kInterfacesSlot = 1;
constexpr unsigned kProducersSlot = 2;

// The vendor functions alone do not decide it; the file name must also match at its end, in upper
// or lower case.
bool IsKitTransportProducer(const GenTLProducerAdapter& adapter) {
  return adapter.isOwnProducer() && EndsWithNoCase(TorvikEnumerator::GetProducerFileName(adapter), "camtransport.cti");
}

// The -1 is sorted out before a ComponentRef is made from it.
bool IsLiveHandle(HOBJ h) { return h != -1 && ComponentRef(h).isValid(); }
}  // namespace

// The producer's own list: "GenTL" for camtransport.cti, a new "Producer%u" below "Producers" for others.
HOBJ TorvikEnumerator::ProducerTargetList(ProducerInfo& producer, const ComponentRef& genTL) {
  // Returns before producerListIndex is set. CreateInterfaceFeatureLists reads the value 0xFFFF
  // there as "no list of its own" and works on "GenTL" directly.
  if (IsKitTransportProducer(*producer.adapter)) return genTL.handle();
  HOBJ producers = FindChildByName(genTL.handle(), "Producers");
  if (!IsLiveHandle(producers))
    producers = ComponentRef(genTL)
                    .createList("Producers", 0, kListFlags, kProducersSlot)
                    .setDocString("For all third party GenTL producers detected on this system this list contains a "
                                  "sublist containing all 'System' and 'Interface' module specific GenICam GenTL "
                                  "related features that have been extracted from the GenTL producers GenICam "
                                  "description files")
                    .handle();
  // Taken before the new list is added, so the first producer gets "Producer0" and the next one
  // "Producer1".
  const unsigned count = ComponentRef(producers).listSize();
  const HOBJ target = ComponentRef(producers).createList(FormatString("Producer%u", count), 0, kListFlags).handle();
  // The low 16 bits of a handle are its slot in the parent list: a handle ending in 0x0002 gives
  // 2, which SlotOf later turns back into the list.
  producer.producerListIndex = static_cast<uint16_t>(target & 0xFFFF);
  return target;
}

// Can be called again after more producers were loaded, because one that already has its system
// adapter is skipped. Errors are caught per producer, so a failure in one does not keep the others
// from getting their lists.
void TorvikEnumerator::CreateProducerFeatureLists(const ComponentRef& genTL) {
  const char* function = "zo::TorvikEnumerator::RegisterLibWideFeatures";
  for (auto& producer : m_producers) {
    if (producer->systemAdapter) continue;
    const std::string fileName = GetProducerFileName(*producer->adapter);
    try {
      ComponentRef target(ProducerTargetList(*producer, genTL));
      target.setDocString(FormatString("This list contains features that have been extracted from the GenICam "
                                       "description files of the '%s' GenTL producer library",
                                       fileName.c_str()));
      target.setContentDescription(FormatString("Features extracted from the '%s' GenTL producer library", fileName.c_str()));
      // Interfaces first: in a new Producer%u list the System list's method would take slot 0 and the
      // System list then slot 1, the Interfaces list's own.
      ComponentRef interfaces =
          target.createList("Interfaces", 0, kListFlags, kInterfacesSlot)
              .setDocString("This list contains one or multiple lists with features to control the different "
                            "interfaces reported by the GenICam GenTL producer");
      const HOBJ system = CreateFeaturesFromXML(m_log, producer->adapter.get(), producer->adapter->TLHandle_,
                                                producer->systemPort, producer->systemAdapter, target.handle(),
                                                "System", "System", kAppend, target.handle(), kNextFree);
      if (!IsLiveHandle(system)) {
        if (m_log)
          m_log->writeError("%s: Failed to create 'System' list for GenTL Producer '%s'. There might be a problem with "
                            "loading the GenICam runtime..\n",
                            function, fileName.c_str());
        // Takes away the Interfaces list made above, so that a producer without a System list does
        // not show an empty one. The lookup in CreateInterfaceFeatureLists then finds no live
        // parent and returns early.
        interfaces.deleteList();
        continue;
      }
      // Reached only with a live System list.
      ConnectInterfaceUpdateCommand(*producer);
    } catch (const gapi::GenericException& e) {
      LogGenApiException(e, function, __LINE__, m_log);
    } catch (const Ezo& e) {
      if (m_log) m_log->writeError("%s: %s(%d)\n", function, e.message().c_str(), e.code());
    }
  }
}

// Called under the object model's component-access lock; object-model errors leave as exceptions.
void TorvikEnumerator::CreateInterfaceFeatureLists(ProducerInfo& producer) {
  const HOBJ genTL = FindChildByName(GetLibWideCustomFeatureList(), "GenTL");
  HOBJ target = genTL;
  if (producer.producerListIndex != 0xFFFF) target = SlotOf(FindChildByName(genTL, "Producers"), producer.producerListIndex);
  const HOBJ parent = SlotOf(target, kInterfacesSlot);
  if (!IsLiveHandle(parent)) return;
  // The first child is fetched anew each time, since a deleted child cannot lead on to its
  // sibling.
  for (HOBJ child = ComponentRef(parent).firstChild(); IsLiveHandle(child); child = ComponentRef(parent).firstChild())
    ComponentRef(child).deleteList();
  for (auto& [id, info] : producer.interfaces) {
    // The old handle points to a list deleted above. It is reset before anything that may throw,
    // so an exception from the creation leaves -1 and not a stale handle.
    info->featureList = -1;
    info->release();
    // The methods sit beside the Interfaces list, so that it holds the interface lists only.
    info->featureList = CreateFeaturesFromXML(m_log, producer.adapter.get(), info->m_handle, info->port,
                                              info->interfaceAdapter, target, "Interface",
                                              FormatString("Interface%d", int(info->index)), kAppend, parent,
                                              kNextFree, &info->propertyChangedMethod);
  }
}

}  // namespace zo
