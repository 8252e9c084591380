// Unrolled feature trees: a selector becomes a list with one sub-list per selector value, each
// holding its own copy of the selected features.
#include <algorithm>
#include <limits>
#include <string>

#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr int kMaxTreeDepth = 256;  // bounds the walk up a tree

// The pointer is empty for a node without the selector interface, so it must be tested before
// IsSelector is called on it.
bool isSelector(gapi::INode* node) {
  gapi::CSelectorPtr selector(node);
  return selector && selector->IsSelector();
}

std::string nameOf(gapi::IValue* feature) { return feature->GetNode()->GetName(); }

// A failed query gives kNoObject, which handleValid refuses. The loops over parents, children and
// siblings therefore end on an error just as they do at the end of a list.
HOBJ queryHandle(HOBJ h, int param) {
  UParam out{};
  if (zoCompGetParam(h, param, nullptr, 0, &out, 1, 0) != 0) return ComponentRef::kNoObject;
  return out.value.hObj;
}

// A failed call and a zero answer both count as invalid. kNoObject is refused before the object
// model is asked.
bool handleValid(HOBJ h) {
  if (h == ComponentRef::kNoObject) return false;
  UParam out{};
  return zoCompGetParam(h, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// The cast relies on the user data being an INode pointer, as CreateFeaturesUnrolled stores it on
// a selector's list. Null means there is no node to work with.
gapi::INode* linkedNode(HOBJ h) {
  UParam out{};
  if (zoCompGetParam(h, cpUserData, nullptr, 0, &out, 1, 0) != 0) return nullptr;
  return static_cast<gapi::INode*>(out.value.pVal);
}

bool isList(const ComponentRef& c) { return (c.type() & ctList) != 0; }

// Names of the selectors that select feature.
std::vector<std::string> selectingNames(gapi::IValue* feature) {
  std::vector<std::string> names;
  gapi::CSelectorPtr selector(feature->GetNode());
  // A feature without the selector interface yields no names, which looks the same as a feature
  // that nothing selects; callers that care must test the interface themselves.
  if (!selector) return names;
  gapi::FeatureList_t selecting;
  selector->GetSelectingFeatures(selecting);
  for (gapi::IValue* s : selecting) names.push_back(nameOf(s));
  return names;
}

// True when every name is the name of list or of one of its ancestors.
bool allNamesAbove(HOBJ list, std::vector<std::string> names) {
  int depth = 0;
  // The walk starts at list itself and strikes off each name it meets. With names {A, B} and a
  // list "0" inside B inside "1" inside A, the levels "0", B, "1" and A are visited and the result
  // is true. If B does not lie inside A, A stays in names and the result is false.
  for (HOBJ h = list; !names.empty() && handleValid(h) && depth < kMaxTreeDepth; ++depth) {
    const std::string name = ComponentRef(h).name();
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    h = queryHandle(h, cpParent);
  }
  return names.empty();
}
}  // namespace

// The names say what to leave out, not what to keep. The order of the remaining features is
// preserved.
gapi::FeatureList_t FilterFeaturesByName(const gapi::FeatureList_t& features, const std::set<std::string>& names) {
  gapi::FeatureList_t kept;
  for (gapi::IValue* f : features)
    if (!names.count(nameOf(f))) kept.push_back(f);
  return kept;
}

// Gives the handle of the new list, or -1 when the category is skipped, is refused by the
// precondition or has no feature to start from. It and CreateFeaturesUnrolled call each other, so
// nested categories are built depth first.
HOBJ GenICamAdapter::CreateListFromCategoryUnrolled(HOBJ parent, const std::string& categoryName,
                                                    const std::string& listName, int index, const NameSet& skip) {
  if (skip.count(categoryName)) return -1;
  gapi::FeatureList_t all;
  gapi::ICategory* category = CreateListFromCategoryPrecondition(categoryName, all);
  if (!category) return -1;
  gapi::FeatureList_t roots;
  // Only features that no selector selects start the tree. If A selects X, then A is a root and X
  // is left out here, because CreateFeaturesUnrolled reaches X through A, once per value of A.
  for (gapi::IValue* f : all)
    if (gapi::CSelectorPtr(f->GetNode()) && selectingNames(f).empty()) roots.push_back(f);
  if (roots.empty()) {
    if (m_log)
      m_log->writeError("%s: Category '%s' is supported but seems to contain selected features only.\n",
                        "zo::GenICamAdapter::CreateListFromCategoryUnrolled", categoryName.c_str());
    return -1;
  }
  const HOBJ list = CreateCategoryList(parent, categoryName, listName, index, category->GetNode());
  // The roots are what gets created at this level; all goes along unchanged through the recursion
  // as the test of what belongs to this category.
  CreateFeaturesUnrolled(list, roots, all, skip);
  return list;
}

// Creates one level of the tree below list. A selector becomes a list with a value list per
// setting, and the function calls itself to fill each value list with the selected features.
// Selectors nested in selectors thus give a sub-tree for each combination of values.
void GenICamAdapter::CreateFeaturesUnrolled(HOBJ list, const gapi::FeatureList_t& features,
                                            const gapi::FeatureList_t& all, const NameSet& skip) {
  static const char fn[] = "zo::GenICamAdapter::CreateFeaturesUnrolled";
  for (gapi::IValue* f : features) {
    gapi::INode* node = f->GetNode();
    const std::string name = node->GetName();
    if (skip.count(name)) continue;
    // This test has to come before those of the interface type, since a selector is itself an
    // integer or enumeration node and would otherwise end up as a plain element.
    if (isSelector(node)) {
      gapi::FeatureList_t selected, inCategory;
      gapi::CSelectorPtr(node)->GetSelectedFeatures(selected);
      for (gapi::IValue* s : selected) {
        // A selector may select features of other categories. Those are dropped here, by comparing
        // node pointers, so that this category's tree holds just its own features.
        const bool member = std::any_of(all.begin(), all.end(), [&](gapi::IValue* a) { return a->GetNode() == s->GetNode(); });
        if (member) inCategory.push_back(s);
      }
      inCategory = FilterFeaturesByName(inCategory, skip);
      // With nothing left to select, the selector gets no list at all, and it is not added as a
      // plain element either.
      if (inCategory.empty()) continue;
      ComponentRef selectorList = ComponentRef(list).createList(name, 0, 0);
      // This link is how UpdateUnrolledFeatureTree finds the node again. The value lists below get
      // no node from this function; there the name carries the value.
      selectorList.setUserData(node);
      SetComponentDocFromNode(selectorList, node);
      switch (node->GetPrincipalInterfaceType()) {
        case gapi::intfIInteger: {
          gapi::CIntegerPtr p(node);
          if (!gapi::IsReadable(p)) break;
          // Building the value lists moves the selector on the device, so its current value is
          // kept and written back after the loop.
          const int64_t previous = p->GetValue(false, false);
          const int64_t mn = p->GetMin(), mx = p->GetMax();
          const int64_t inc = std::max<int64_t>(p->GetInc(), 1);  // a non-positive step would never end
          // With a minimum of 0, a maximum of 10 and a step of 4 this creates the lists "0", "4"
          // and "8". The step is added at the end of the body, behind an overflow check.
          for (int64_t v = mn; v <= mx;) {
            const ComponentRef valueList = selectorList.createList(std::to_string(v), 0, 0);
            // The selector must stand at v before the recursion, because the selected features
            // show the values that belong to the current selector setting.
            if (gapi::IsWritable(p)) p->SetValue(v, true);
            CreateFeaturesUnrolled(valueList.handle(), inCategory, all, skip);
            // Adding first and comparing afterwards would overflow, which is undefined for signed
            // integers. With a step of 1 and v at the largest int64_t, the loop has to stop here,
            // as v <= mx could never become false.
            if (v > std::numeric_limits<int64_t>::max() - inc) break;
            v += inc;
          }
          if (gapi::IsWritable(p)) p->SetValue(previous, true);
          break;
        }
        case gapi::intfIEnumeration: {
          gapi::CEnumerationPtr p(node);
          const int64_t previous = gapi::IsReadable(p) ? p->GetIntValue(false, false) : 0;
          gapi::StringList_t symbolics;
          p->GetSymbolics(symbolics);
          for (const auto& symbolic : symbolics) {
            gapi::CEnumEntryPtr entry = p->GetEntryByName(symbolic);
            if (!entry) continue;
            // The list is named after the symbolic because UpdateUnrolledFeatureTree passes that
            // name back to the selector through FromString.
            const ComponentRef valueList = selectorList.createList(entry->GetSymbolic(), 0, 0);
            if (gapi::IsWritable(p)) p->FromString(entry->GetSymbolic(), true);
            CreateFeaturesUnrolled(valueList.handle(), inCategory, all, skip);
          }
          if (gapi::IsWritable(p)) p->SetIntValue(previous, true);
          break;
        }
        default:
          if (m_log)
            m_log->writeError("%s: Selector with an unsupported type(%d) detected. Ignored!\n", fn,
                              static_cast<int>(node->GetPrincipalInterfaceType()));
          break;
      }
    } else if (node->GetPrincipalInterfaceType() == gapi::intfICategory) {
      // The result is ignored: a nested category that gives -1 just adds nothing to this list.
      CreateListFromCategoryUnrolled(list, name, std::string(), -1, skip);
    } else if (node->GetPrincipalInterfaceType() == gapi::intfICommand) {
      // Commands are not part of unrolled trees.
    } else {
      // For a feature selected by both A and B, the value lists of A alone are not enough: B is
      // not above them, so nothing is created there. It appears in the value lists of B that lie
      // inside a value list of A.
      const std::vector<std::string> selectors = selectingNames(f);
      // A selected feature belongs inside the value lists of all its selectors only.
      if (selectors.empty() || allNamesAbove(list, selectors))
        CreateElement(list, node, kNoMethod, kNextFreeSlot, std::string(), true, nullptr, false);
    }
  }
}

// Refreshes an existing tree without adding or removing components. It walks the siblings from
// first onwards and calls itself for the children of selectors and categories, so the tree must
// already have been built.
void GenICamAdapter::UpdateUnrolledFeatureTree(HOBJ first) {
  static const char fn[] = "zo::GenICamAdapter::UpdateUnrolledFeatureTree";
  for (HOBJ h = first; handleValid(h); h = queryHandle(h, cpNextSibling)) {
    ComponentRef c(h);
    gapi::INode* node = linkedNode(h);
    if (!node) continue;
    const gapi::EInterfaceType type = node->GetPrincipalInterfaceType();
    if (isSelector(node)) {
      if (!isList(c)) {
        if (m_log)
          m_log->writeError("%s: Logical error: Node %s is a selector and therefore should be mapped as a list but is "
                            "mapped as a %s.\n",
                            fn, node->GetName().c_str(), c.typeAsString().c_str());
        continue;
      }
      gapi::CValuePtr selector(node);
      // The children of a selector's list are its value lists, and the name of each is the
      // selector value as text.
      for (HOBJ v = queryHandle(h, cpFirstChild); handleValid(v); v = queryHandle(v, cpNextSibling)) {
        const std::string valueName = ComponentRef(v).name();
        if (gapi::IsWritable(node)) {
          selector->FromString(valueName, true);
        } else if (!gapi::IsReadable(node) || selector->ToString(false, false) != valueName) {
          continue;  // only the value list of the current value can be refreshed
        }
        // An empty value list has no valid first child, so the nested call returns at once. Nested
        // selectors are set in turn while the outer one stays at this value.
        UpdateUnrolledFeatureTree(queryHandle(v, cpFirstChild));
      }
    } else if (type == gapi::intfICategory) {
      if (!isList(c)) {
        if (m_log)
          m_log->writeError("%s: Logical error: Node %s is a category but is mapped as a %s.\n", fn,
                            node->GetName().c_str(), c.typeAsString().c_str());
        continue;
      }
      UpdateUnrolledFeatureTree(queryHandle(h, cpFirstChild));
    } else if (type != gapi::intfICommand) {
      RefreshComponent(h, node, true);
    }
  }
}

}  // namespace zo
