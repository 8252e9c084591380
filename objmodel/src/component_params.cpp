// Attribute queries and writes by parameter id.
#include "component_params.h"

#include <cstring>

#include "export_frame.h"
#include "library.h"
#include "method.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

namespace zo {

namespace {

// Reads and writes single attributes of components that are addressed by a handle and a parameter
// id. Both entry points decode the list in the handle, then pick a case by id, which resolves the
// slot to the kind of component it needs and calls one getter or setter. Results travel in tagged
// UParam cells. Text is handed out either as a pointer or, for the cases that turn a number into
// words, printed into a buffer the caller supplies. Bad input and missing rights leave as
// exceptions, so a normal return is always 0.
void setOut(UParam* out, int type, UValue value) {
  out->type = type;
  out->value = value;
}

UValue uintValue(uint32_t v) {
  UValue value{};
  value.uintVal = v;
  return value;
}
UValue handleValue(HOBJ h) {
  UValue value{};
  value.hObj = h;
  return value;
}
// Stores a pointer into the given string, not a copy. The string must outlive the caller's use of
// the result, so a getter that builds its text on the fly must not be passed through here.
UValue textValue(const std::string& text) {
  UValue value{};
  value.pStr = const_cast<char*>(text.c_str());
  return value;
}

// Handle of a list by its name in its owner list; -1 without list or owner.
HOBJ handleByName(const CPropList* list) {
  if (!list || !list->ownerList()) {
    return INVALID_ID;
  }
  // The handle is looked up in the owner list, so it names the slot the list occupies there. That
  // differs from ownHandle(), which cpContentList returns.
  return list->ownerList()->indexOf(list->name(), true);
}

// The search includes start itself, so callers that want the next one pass index + 1. Without a
// live slot it returns the list's own handle, which ends an iteration. With slots 0 and 2 live and
// 1 empty, start 1 gives slot 2 and start 3 gives the list's handle.
HOBJ firstLiveAfter(const CPropList& list, size_t start) {
  for (size_t i = start; i < list.slotCount(); ++i) {
    if (list.isLive(i)) {
      return list.handleOf(static_cast<uint16_t>(i));
    }
  }
  return list.ownHandle();
}

HOBJ lastLive(const CPropList& list) {
  // The test reads i before the decrement, so the body sees slotCount - 1 down to 0, and an empty
  // list skips the loop without the unsigned counter wrapping.
  for (size_t i = list.slotCount(); i-- > 0;) {
    if (list.isLive(i)) {
      return list.handleOf(static_cast<uint16_t>(i));
    }
  }
  return list.ownHandle();
}

// Checks presence and a minimum count only. The type tags are not looked at, so the cases read the
// union member that their parameter id implies.
void requireInput(const UParam* in, int inCount, int needed) {
  if (!in || inCount < needed) {
    throw EInvalidInputParameter();
  }
}

// Texts into the caller's buffer: out[0].value carries the buffer, in[0] its size.
void textIntoBuffer(const std::string& text, const UParam* in, UParam* out, const std::string* componentName) {
  // The pointer must be read before anything is stored in out, because the same cell serves as
  // input here and as result afterwards.
  char* buffer = out->value.pStr;
  const uint32_t size = in[0].value.uintVal;
  if (!buffer || size == 0) {
    throw EInvalidInputParameter();
  }
  // snprintf cuts the text to size - 1 characters and terminates it, so the caller holds a usable
  // prefix even when the exception below follows. "abcd" with size 4 leaves "abc" and then throws,
  // since 4 + 1 > 4; size 5 fits.
  std::snprintf(buffer, size, "%s", text.c_str());
  if (text.size() + 1 > size) {
    if (componentName) {
      throw EInputBufferTooSmall(*componentName);
    }
    throw EInputBufferTooSmall();
  }
  // Reached only when the whole text fitted. The value still holds the caller's buffer, so setting
  // the tag completes the result.
  out->type = ptString;
}

// Walks a path of names separated by '/', relative to the list that hObj names. Each round looks
// up one name in the current list and then descends into it.
HOBJ handleByPath(CPropList& start, HOBJ hObj, const char* path) {
  if (!path) {
    throw EInvalidInputParameter();
  }
  CPropList* current = &expectList(start, hObj, true);
  HOBJ result = INVALID_ID;
  const std::string text = path;
  size_t pos = 0;
  while (true) {
    // Skips runs of slashes, so leading, doubled and trailing ones make no empty names: "/a//b/"
    // looks up "a" and then "b".
    while (pos < text.size() && text[pos] == '/') {
      ++pos;
    }
    if (pos >= text.size()) {
      break;
    }
    // find returns npos for the last name; the min turns that into the text length, so that pos
    // ends exactly at the end and the loop stops.
    const size_t end = std::min(text.find('/', pos), text.size());
    result = current->indexOf(text.substr(pos, end - pos), true);
    // Runs for the last name too, so the final element goes through expectList just like those in
    // the middle of the path.
    current = &expectList(*current, result, false);
    pos = end;
  }
  // Still INVALID_ID when the path held no name, as with "" or "/".
  return result;
}

uint32_t elementCount(CPropList& list, const UParam* in, int inCount) {
  // An input that is absent or carries another tag counts as 0 instead of raising an error. With
  // inCount 1 only the first flag word is used, and the other two arguments are 0.
  const auto input = [&](int i, int type) -> int {
    return in && i < inCount && in[i].type == type ? in[i].value.intVal : 0;
  };
  return list.elementCount(input(0, ptComponentFlags), input(1, ptComponentFlags), input(2, ptUInt));
}

// Fills two cells, the text in out[0] and the number in out[1]. The caller must have checked that
// both exist.
void dictEntry(CProperty& property, const UParam* in, UParam* out) {
  const CPropertySharedData& record = property.propShared();
  if (!record.hasDictionary()) {
    throw ETranslationTableNotDefined(property.name());
  }
  const uint32_t i = in[0].value.uintVal;
  // The index is unsigned, so a caller's -1 arrives as a huge number and is refused here as well.
  if (i >= record.dictionary().size()) {
    throw EInvalidInputParameter();
  }
  const DictEntry& entry = record.dictionary()[i];
  switch (property.type()) {
    case ctPropInt: {
      UValue v{};
      v.intVal = entry.value.intVal;
      setOut(&out[1], ptInt, v);
      break;
    }
    case ctPropFloat: setOut(&out[1], ptDouble, entry.value); break;
    case ctPropInt64: setOut(&out[1], ptInt64, entry.value); break;
    default: throw EInvalidValueType(property.name());
  }
  // Written last: an unsupported property type has thrown in the switch by now, so out is filled
  // completely or not touched.
  setOut(&out[0], ptString, textValue(entry.text));
}

// Turns a bare number into its name: in[0] is the buffer size, in[1] the number. No component is
// involved, hence the null name for the buffer error.
int getStandalone(int paramId, const UParam* in, int inCount, UParam* out) {
  checkParamCount(inCount, 2);
  requireInput(in, inCount, 2);
  const char* text = paramId == cpVisibilityToString ? visibilityName(in[1].value.intVal)
                                                     : representationName(in[1].value.intVal);
  textIntoBuffer(text, in, out, nullptr);
  return 0;
}

}  // namespace

// Works as an allow list: an id not named here counts as not plain, so a new parameter stays out
// until someone adds it. Absence says nothing about side effects; cpDocString, for one, is not
// listed.
bool isPlainReadParam(int paramId) {
  switch (paramId) {
    case cpContentList:
    case cpParent:
    case cpValCount:
    case cpChildByName:
    case cpHandleValid:
    case cpName:
    case cpListSize:
    case cpElementCount:
    case cpNextSibling:
    case cpFirstSibling:
    case cpChangedCounter:
    case cpHandleByPath:
    case cpFlags:
    case cpType:
    case cpChildExists:
    case cpFirstChild:
    case cpLastSibling:
    case cpUserData:
    case cpVisibility:
    case cpChangedCounterAttr:
      return true;
    default:
      return false;
  }
}

int getComponentParam(HOBJ hObj, int paramId, const UParam* in, int inCount, UParam* out, int outCount) {
  // Handled before the handle is decoded, since these two conversions need no component and hObj
  // may be anything.
  if (paramId == cpVisibilityToString || paramId == cpRepresentationToString) {
    if (!out || outCount < 1) {
      throw EInvalidInputParameter();
    }
    return getStandalone(paramId, in, inCount, out);
  }
  CPropList& L = decodeListHandle(hObj);
  // Turns away numbers outside the range and its three gaps before the output cells are checked.
  // An id that passes but has no case below ends in the default branch with the same exception.
  if (paramId < 1 || paramId > 54 || paramId == 16 || paramId == 35 || paramId == 50) {
    throw EUnsupportedParameter();
  }
  // The one query that writes out[1], so it needs a second cell where the others need one.
  if (paramId == cpDictEntry) {
    checkParamCount(outCount, 2);
  }
  if (!out || outCount < 1) {
    throw EInvalidInputParameter();
  }
  // The lower half of the handle is the slot, the upper half the list id: 0x00050003 means slot 3
  // of list 5. Cases that use index directly, such as the sibling searches, do not resolve the
  // component first.
  const uint16_t index = static_cast<uint16_t>(hObj & 0xFFFF);
  switch (paramId) {
    case cpContentList: setOut(out, ptHandle, handleValue(expectList(L, hObj, false).ownHandle())); break;
    case cpFirstDerivedList:
      setOut(out, ptHandle, handleValue(handleByName(expectList(L, hObj, false).firstDerivedList())));
      break;
    // L is the list that contains the component, so the parent is L's own slot in its owner list,
    // and -1 when L has no owner.
    case cpParent: setOut(out, ptHandle, handleValue(handleByName(&L))); break;
    case cpBaseList: setOut(out, ptHandle, handleValue(handleByName(expectList(L, hObj, false).baseList()))); break;
    case cpNextDerivedList:
      setOut(out, ptHandle, handleValue(handleByName(expectList(L, hObj, false).nextDerivedList())));
      break;
    case cpValCount: setOut(out, ptUInt, uintValue(expectProperty(L, hObj, false).valCnt(0))); break;
    case cpDictSize: setOut(out, ptUInt, uintValue(expectProperty(L, hObj, true).valCnt(1))); break;
    case cpChildByName:
      requireInput(in, inCount, 1);
      if (!in[0].value.pStr) throw EInvalidInputParameter();
      setOut(out, ptHandle, handleValue(L.indexOf(in[0].value.pStr, true)));
      break;
    // A dead slot is an answer of 0 here, not an error; only the list part of the handle has to
    // decode.
    case cpHandleValid: setOut(out, ptUInt, uintValue(L.isLive(index) ? 1 : 0)); break;
    case cpIsDerived: {
      CComponent& c = decodeComponentHandle(L, hObj, false);
      // A list is derived when it has a base list. A property or method is derived when it is
      // reached through L while another list owns it.
      const bool derived = c.isList() ? static_cast<CPropList&>(c).baseList() != nullptr : c.ownerList() != &L;
      setOut(out, ptUInt, uintValue(derived ? 1 : 0));
      break;
    }
    case cpName: setOut(out, ptString, textValue(decodeComponentHandle(L, hObj, false).name())); break;
    case cpListSize:
      setOut(out, ptUInt, uintValue(static_cast<uint32_t>(expectList(L, hObj, false).slotCount())));
      break;
    // Index 0xFFFF gives start 65536 instead of wrapping to slot 0, so the search does not begin
    // again from the front.
    case cpNextSibling: setOut(out, ptHandle, handleValue(firstLiveAfter(L, static_cast<size_t>(index) + 1))); break;
    case cpFirstSibling: setOut(out, ptHandle, handleValue(firstLiveAfter(L, 0))); break;
    case cpChangedCounter: {
      CComponent& c = decodeComponentHandle(L, hObj, false);
      // Changes are counted in two places, in the attribute record and in the component, and a
      // reader needs the sum to notice either. With 3 in the record, 5 value changes and 2
      // attribute changes, this gives 8 and cpChangedCounterAttr gives 5.
      setOut(out, ptUInt, uintValue(static_cast<uint32_t>(c.shared().changeCounter() + c.changeCounter())));
      break;
    }
    case cpConstantDefined: {
      CProperty& p = expectProperty(L, hObj, true);
      requireInput(in, inCount, 1);
      setOut(out, ptUInt, uintValue(p.propShared().constant(in[0].value.intVal) ? 1 : 0));
      break;
    }
    case cpIsDefault: setOut(out, ptUInt, uintValue(L.isDefaultAt(index) ? 1 : 0)); break;
    case cpHandleByPath:
      requireInput(in, inCount, 1);
      setOut(out, ptHandle, handleValue(handleByPath(L, hObj, in[0].value.pStr)));
      break;
    case cpFlags: {
      CComponent& c = decodeComponentHandle(L, hObj, true);
      UValue v{};
      // Some flags live in the attribute record and some in the list's slot, so both are merged.
      // The same component can therefore report different flags through different lists.
      v.intVal = c.flags() | L.componentFlags(index);
      setOut(out, ptComponentFlags, v);
      break;
    }
    case cpType: {
      UValue v{};
      v.intVal = decodeComponentHandle(L, hObj, false).type();
      setOut(out, ptComponentType, v);
      break;
    }
    case cpChildExists:
      requireInput(in, inCount, 1);
      if (!in[0].value.pStr) throw EInvalidInputParameter();
      // Passes false, unlike cpChildByName, and tests for INVALID_ID itself, so that a missing
      // name becomes 0.
      setOut(out, ptUInt, uintValue(L.indexOf(in[0].value.pStr, false) != INVALID_ID ? 1 : 0));
      break;
    case cpRootBase: {
      CComponent& c = decodeComponentHandle(L, hObj, false);
      if (c.isList()) {
        // Follows the base links to the end; a list without a base is its own root.
        const CPropList* root = &static_cast<CPropList&>(c);
        while (root->baseList()) root = root->baseList();
        setOut(out, ptHandle, handleValue(handleByName(root)));
      } else {
        // Looks the name up in the list that owns the component, which need not be L when the
        // component is inherited.
        setOut(out, ptHandle, handleValue(c.ownerList() ? c.ownerList()->indexOf(c.name(), true) : INVALID_ID));
      }
      break;
    }
    case cpDocString: setOut(out, ptString, textValue(decodeComponentHandle(L, hObj, false).shared().docString())); break;
    case cpContentDescription: setOut(out, ptString, textValue(expectList(L, hObj, false).contentDescription())); break;
    case cpCallbackMethodSuppressed: {
      UValue v{};
      v.intVal = decodeComponentHandle(L, hObj, false).isCallbackMethodSuppressed() ? 1 : 0;
      setOut(out, ptInt, v);
      break;
    }
    case cpValCompare: {
      CProperty& p = expectProperty(L, hObj, true);
      requireInput(in, inCount, 1);
      const HOBJ other = in[0].value.hObj;
      // The other property is decoded from its own handle, so it may belong to a different list.
      CProperty& q = expectProperty(decodeListHandle(other), other, true);
      Values theirs;
      theirs.type = q.valueType();
      // Copies the other property's values before comparing. Strings go into texts and every other
      // type into cells, so only one of the two vectors is filled.
      for (uint32_t i = 0; i < q.valueCount(); ++i) {
        if (theirs.type == vtString) theirs.texts.push_back(q.textAt(i));
        else theirs.cells.push_back(q.cellAt(i));
      }
      UValue v{};
      v.intVal = p.valCmp(theirs, 0);
      setOut(out, ptInt, v);
      break;
    }
    case cpParamList: setOut(out, ptString, textValue(expectMethod(L, hObj, false).signature())); break;
    case cpChangeMask: {
      UValue v{};
      v.uint64Val = decodeComponentHandle(L, hObj, false).changeMask();
      setOut(out, ptInt64Halves, v);
      break;
    }
    case cpFormatString: setOut(out, ptString, textValue(expectProperty(L, hObj, false).formatString())); break;
    case cpContentDescriptor: setOut(out, ptString, textValue(expectList(L, hObj, false).contentDescriptor())); break;
    case cpDictEntry:
      requireInput(in, inCount, 1);
      dictEntry(expectProperty(L, hObj, true), in, out);
      break;
    case cpChangedCounterAttr: {
      CComponent& c = decodeComponentHandle(L, hObj, false);
      setOut(out, ptUInt, uintValue(static_cast<uint32_t>(c.shared().changeCounter() + c.attrChangeCounter())));
      break;
    }
    // Searches inside the list that hObj names, whereas the sibling cases search L, the list
    // around it.
    case cpFirstChild: setOut(out, ptHandle, handleValue(firstLiveAfter(expectList(L, hObj, false), 0))); break;
    case cpBinaryBufferSize: {
      CProperty& p = expectProperty(L, hObj, true);
      requireInput(in, inCount, 1);
      setOut(out, ptUInt, uintValue(p.binaryValSize(in[0].value.intVal)));
      break;
    }
    case cpFirstFreeSlot: {
      UValue v{};
      v.intVal = expectList(L, hObj, false).firstFreeSlot();
      setOut(out, ptInt, v);
      break;
    }
    case cpTypeAsString: {
      requireInput(in, inCount, 1);
      CComponent& c = decodeComponentHandle(L, hObj, false);
      textIntoBuffer(componentTypeName(c.type()), in, out, &c.name());
      break;
    }
    case cpFlagsAsString: {
      checkParamCount(inCount, 2);
      requireInput(in, inCount, 2);
      // in[1] is the separator placed between flag names. Its tag is checked as well as its
      // pointer, because in[0] is a number and swapped inputs would otherwise be read as an
      // address.
      if (in[1].type != ptString || !in[1].value.pStr) throw EInvalidInputParameter();
      CComponent& c = decodeComponentHandle(L, hObj, true);
      textIntoBuffer(flagsText(c.flags() | L.componentFlags(index), in[1].value.pStr), in, out, &c.name());
      break;
    }
    case cpDefaultValCount: setOut(out, ptUInt, uintValue(expectProperty(L, hObj, false).defaultValCount())); break;
    case cpMaxValCount: setOut(out, ptUInt, uintValue(expectProperty(L, hObj, false).maxValCount())); break;
    case cpUserData: {
      UValue v{};
      v.pVal = decodeComponentHandle(L, hObj, false).shared().userData();
      setOut(out, ptPtr, v);
      break;
    }
    case cpLastSibling: setOut(out, ptHandle, handleValue(lastLive(L))); break;
    // The inputs are optional filters, so no count is demanded; see elementCount for the defaults.
    case cpElementCount: setOut(out, ptUInt, uintValue(elementCount(expectList(L, hObj, true), in, inCount))); break;
    case cpVisibility: {
      UValue v{};
      v.intVal = decodeComponentHandle(L, hObj, false).shared().visibility();
      setOut(out, ptVisibility, v);
      break;
    }
    case cpVisibilityAsString: {
      requireInput(in, inCount, 1);
      CComponent& c = decodeComponentHandle(L, hObj, false);
      textIntoBuffer(visibilityName(c.shared().visibility()), in, out, &c.name());
      break;
    }
    case cpDisplayName: setOut(out, ptString, textValue(decodeComponentHandle(L, hObj, false).shared().displayName())); break;
    case cpBinaryBufferMaxSize: setOut(out, ptUInt, uintValue(expectProperty(L, hObj, true).binaryValMaxSize())); break;
    case cpChangedCallbackSuppressed: {
      UValue v{};
      v.intVal = decodeComponentHandle(L, hObj, false).isChangedCallbackSuppressed() ? 1 : 0;
      setOut(out, ptInt, v);
      break;
    }
    case cpRepresentation: {
      UValue v{};
      v.intVal = decodeComponentHandle(L, hObj, false).shared().representation();
      setOut(out, ptRepresentation, v);
      break;
    }
    case cpRepresentationAsString: {
      requireInput(in, inCount, 1);
      CComponent& c = decodeComponentHandle(L, hObj, false);
      textIntoBuffer(representationName(c.shared().representation()), in, out, &c.name());
      break;
    }
    default: throw EUnsupportedParameter();
  }
  return 0;
}

namespace {

// Returns the caller's own pointer, not a copy. An empty string passes; only null is refused.
const char* requireText(const UParam* in, int inCount) {
  checkParamCount(inCount, 1);
  requireInput(in, inCount, 1);
  if (!in[0].value.pStr) {
    throw EInvalidInputParameter();
  }
  return in[0].value.pStr;
}

// Writes that a driver reserves for itself: refused with caller rights.
void requireLibraryRights(int rights, const CComponent& component) {
  // Stricter than checkWriteRights. It covers the change mask, user data, visibility and
  // representation.
  if (!hasLibraryRights(rights)) {
    throw ENoWriteRights("No write rights for component '" + component.name() + "'");
  }
}

void setTextFeature(CPropList& L, HOBJ hObj, const UParam* in, int inCount, int rights, bool docString) {
  const char* text = requireText(in, inCount);
  CComponent& c = decodeComponentHandle(L, hObj, false);
  checkWriteRights(rights, c);
  // An inherited component is still owned by the list it came from, and writing through L would
  // alter the attribute record there too. The write is refused even if the rights suffice.
  if (c.ownerList() != &L) {
    throw ENoWriteRights("No write rights for component '" + c.name() +
                         "'(Derived features cannot modify this parameter)");
  }
  const bool changed = docString ? c.shared().setDocString(text, &c) : c.shared().setDisplayName(text, &c);
  // Setting the same text again returns false and raises no notification.
  if (changed) {
    c.onChanged(true, false, false, false);
  }
}

}  // namespace

// Rights are derived once from fullAccess and handed to the check or setter of each case. The
// result is 0 even when the new value equals the old one and nothing happened.
int setComponentParam(HOBJ hObj, int paramId, const UParam* in, int inCount, int fullAccess) {
  CPropList& L = decodeListHandle(hObj);
  const int rights = rightsFor(fullAccess);
  const uint16_t index = static_cast<uint16_t>(hObj & 0xFFFF);
  // Must run before in[0] is read. Only cpRearmAccessCallback takes no input, so there in may be
  // null.
  const auto single = [&]() {
    checkParamCount(inCount, 1);
    requireInput(in, inCount, 1);
  };
  switch (paramId) {
    case cpValCount:
      single();
      L.getWritableProperty(index, rights)->setValCount(in[0].value.uintVal, rights);
      break;
    case cpFlags: {
      checkParamCount(inCount, 2);
      requireInput(in, inCount, 2);
      CComponent& c = decodeComponentHandle(L, hObj, true);
      checkWriteRights(rights, c);
      // in[0] switches on or off and in[1] names the flag, so {1, f} sets f and {0, f} clears it.
      L.setComponentFlag(index, in[0].value.intVal != 0, in[1].value.intVal);
      break;
    }
    case cpDocString: setTextFeature(L, hObj, in, inCount, rights, true); break;
    case cpDisplayName: setTextFeature(L, hObj, in, inCount, rights, false); break;
    case cpContentDescription:
    case cpContentDescriptor: {
      const char* text = requireText(in, inCount);
      CPropList& list = expectList(L, hObj, false);
      checkWriteRights(rights, list);
      if (paramId == cpContentDescription) list.setContentDescription(text);
      else list.setContentDescriptor(text);
      break;
    }
    case cpCallbackMethodSuppressed: {
      single();
      CComponent& c = decodeComponentHandle(L, hObj, false);
      checkWriteRights(rights, c);
      c.setCallbackMethodSuppressed(in[0].value.intVal != 0);
      break;
    }
    case cpChangeMask: {
      single();
      CComponent& c = decodeComponentHandle(L, hObj, false);
      requireLibraryRights(rights, c);
      c.setChangeMask(in[0].value.uint64Val);
      // The mask is stored first so that callbacks see the new one, and the notification goes out
      // even if the mask is unchanged. Keep this call last: callbacks run with the lock released,
      // and c may be destroyed by then.
      c.onChanged(true, true, false, false);
      break;
    }
    case cpDefaultValCount:
      single();
      L.getWritableProperty(index, rights)->setDefaultValCount(in[0].value.uintVal);
      break;
    case cpMaxValCount:
      single();
      L.getWritableProperty(index, rights)->setMaxValCount(in[0].value.uintVal, rights);
      break;
    case cpUserData:
    case cpVisibility:
    case cpRepresentation: {
      single();
      CComponent& c = decodeComponentHandle(L, hObj, false);
      requireLibraryRights(rights, c);
      // Each setter receives the component as client, which the record compares with its owner, so
      // library rights alone do not allow a write through an inheriting component.
      const bool changed = paramId == cpUserData ? c.shared().setUserData(in[0].value.pVal, &c)
                           : paramId == cpVisibility ? c.shared().setVisibility(in[0].value.intVal, &c)
                                                     : c.shared().setRepresentation(in[0].value.intVal, &c);
      if (changed) {
        c.onChanged(false, false, false, false);
      }
      break;
    }
    case cpBinaryBufferMaxSize:
      single();
      L.getWritableProperty(index, rights)->setBinarySizeMax(in[0].value.uintVal, rights);
      break;
    case cpRearmAccessCallback: {
      CComponent& c = decodeComponentHandle(L, hObj, false);
      checkWriteRights(rights, c);
      c.rearmAccessCallback();
      break;
    }
    case cpChangedCallbackSuppressed: {
      single();
      CComponent& c = decodeComponentHandle(L, hObj, false);
      checkWriteRights(rights, c);
      c.setChangedCallbackSuppressed(in[0].value.intVal != 0);
      break;
    }
    default: throw EUnsupportedParameter();
  }
  return 0;
}

}  // namespace zo
