// Temporary copies of a driver's data tree for settings stored as GenApi feature bags: one with
// the bag property in place of the "GenICam" list, one with the features unrolled for the import
// of settings written before feature bags.
#pragma once

#include <string>

#include "support/access_layer.h"

namespace zo {

class GenICamAdapter;

// "GenICamFeatureBag_91473E04-B76B-422d-8F52-A5D5A768C984".
const std::string& FeatureBagPropertyName();

// Root, its first list, that list's first list, its "Base" list and the list at position 1 of it.
HOBJ FindCameraList(HOBJ root);

// Clones root into copies (the driver's list of setting copies), keeping its name; the copy's
// camera list loses the list "GenICam" refers to and gains the bag property. copy holds the
// clone's handle as soon as it exists, so that the caller can delete it after a failure.
// Object-model errors raise their zo::Ezo.
void CreateFeatureBagCopy(HOBJ copies, HOBJ root, HOBJ& copy, HOBJ& bagProperty);
// Clones root as above without "GenICam" and fills "GenICamUnrolled" at position 0 of the copy's
// camera list with the adapter's features in the unrolled layout; node updates stay off meanwhile.
void CreateUnrolledCopy(HOBJ copies, HOBJ root, GenICamAdapter& adapter, HOBJ propertyChangedMethod, HOBJ& copy);

}  // namespace zo
