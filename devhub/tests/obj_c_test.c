/* The OBJ_ functions used from C: walking a tree, reading and writing values and dictionaries. */
#include <stdio.h>
#include <string.h>

#include "objmodel/objmodel.h"
#include "devhub/devhub.h"

/* Builds a small property tree with the zoProp registration functions, then walks, reads and
   writes it through the OBJ_ calls, compiled as C. The check functions share the tree by const
   pointer and add to one failure counter, so a failed check is printed and the run goes on. The
   tree must be built first and deleted last, since the handles refer into it; the counter decides
   the exit status. */
static int g_failures = 0;

/* The condition is evaluated exactly once and often holds the call under test, so this must not be
   compiled out as assert can be. The do/while wrapper makes it a single statement that is followed
   by a semicolon. */
#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                                   \
    }                                                                                 \
  } while (0)

typedef struct Tree {
  HLIST container;
  HLIST root;
  HOBJ width;
  HOBJ gain;
  HOBJ format;
  HOBJ mode;
  HOBJ locked;
  HOBJ exposure;
} Tree;

/* The handle goes in holding the append marker and comes back as the new property's handle, which
   later checks compare with what navigation finds. */
static HOBJ addProperty(HLIST list, const char* name, int type, int flags) {
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  CHECK(zoPropListRegisterProp(list, name, type, 1, flags, "", &handle, 0) == 0);
  return handle;
}

/* Yields two different handles: *pContent is the new list itself, where children are registered,
   while the returned slot is its entry in the parent, which the OBJ_ calls navigate from. */
static HLIST addList(HLIST parent, const char* name, HLIST* pContent) {
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  CHECK(zoPropListCreate(pContent, name, 0, cfReadAccess | cfWriteAccess, 0) == 0);
  CHECK(zoPropListRegisterList(parent, *pContent, &slot, 0) == 0);
  return slot;
}

/* Root: Width int, Gain double, Format string, Mode int with a dictionary, Locked read-only int,
 * Sub (list) / Exposure int. Built with the rights of the library that owns the tree. */
static Tree buildTree(void) {
  Tree tree;
  HLIST content = INVALID_ID;
  HLIST subContent = INVALID_ID;
  UValue value;
  const int rw = cfReadAccess | cfWriteAccess;
  CHECK(zoPropListCreate(&tree.container, "Container", 0, rw, 0) == 0);
  tree.root = addList(tree.container, "Root", &content);
  tree.width = addProperty(content, "Width", vtInt, rw);
  tree.gain = addProperty(content, "Gain", vtDouble, rw);
  tree.format = addProperty(content, "Format", vtString, rw);
  tree.mode = addProperty(content, "Mode", vtInt, rw);
  /* The union-style value has no initialiser, so its 64-bit member is cleared before intVal is
     used. */
  value.int64Val = 0;
  value.intVal = 0;
  CHECK(zoPropRegisterTranslationEntry(tree.mode, "Off", value, 1) == 0);
  value.intVal = 3;
  CHECK(zoPropRegisterTranslationEntry(tree.mode, "Auto", value, 1) == 0);
  /* Read access only, so that the write in checkValues is refused. */
  tree.locked = addProperty(content, "Locked", vtInt, cfReadAccess);
  addList(content, "Sub", &subContent);
  tree.exposure = addProperty(subContent, "Exposure", vtInt, rw);
  return tree;
}

/* Call it directly after the failing call, before another one can replace the error. size is a
   local copy, so a change made through its address does not reach the caller. */
static int lastErrorCode(char* text, size_t size) {
  int code = 0;
  CHECK(DMR_GetLastError(&code, text, &size) == 0);
  return code;
}

static void checkNavigation(const Tree* tree) {
  HOBJ child = 0;
  HOBJ parent = 0;
  HOBJ found = 0;
  int count = 0;
  char name[32];
  CHECK(OBJ_GetFirstChild(tree->root, &child) == 0);
  CHECK(child == tree->width);
  /* The walk ends when the sibling call yields INVALID_ID. The limit of 100 stops it if the links
     form a loop or child is no longer updated. */
  while (child != INVALID_ID && count < 100) {
    ++count;
    CHECK(OBJ_GetParent(child, &parent) == 0);
    CHECK(parent == tree->root);
    CHECK(OBJ_GetNextSibling(child, &child) == 0);
  }
  /* Width, Gain, Format, Mode, Locked and Sub; Exposure lies one level deeper and is not a
     sibling. */
  CHECK(count == 6);
  CHECK(OBJ_GetHandle(tree->root, "Sub/Exposure", &found) == 0);
  CHECK(found == tree->exposure);
  CHECK(OBJ_GetName(found, name, sizeof name) == 0);
  CHECK(strcmp(name, "Exposure") == 0);
  CHECK(OBJ_CheckHandle(found, 2) == 0);
  CHECK(OBJ_CheckHandle(INVALID_ID, 2) == PROPHANDLING_COMPONENT_ID_INVALID);
}

static void checkValues(const Tree* tree) {
  int i = 0;
  double f = 0.0;
  char text[16];
  char error[256];
  CHECK(OBJ_SetI(tree->width, 1024, 0) == 0);
  CHECK(OBJ_GetI(tree->width, &i, 0) == 0 && i == 1024);
  CHECK(OBJ_SetF(tree->gain, 3.5, 0) == 0);
  /* Exact comparison works because 3.5 has an exact binary representation. */
  CHECK(OBJ_GetF(tree->gain, &f, 0) == 0 && f == 3.5);
  CHECK(OBJ_SetS(tree->format, "RGB8", 0) == 0);
  CHECK(OBJ_GetS(tree->format, text, sizeof text, 0) == 0 && strcmp(text, "RGB8") == 0);
  CHECK(OBJ_SetI(tree->locked, 1, 0) == PROPHANDLING_NO_WRITE_RIGHTS);
  CHECK(lastErrorCode(error, sizeof error) == PROPHANDLING_NO_WRITE_RIGHTS);
  CHECK(OBJ_GetI(tree->width, NULL, 0) == PROPHANDLING_INVALID_INPUT_PARAMETER);
  CHECK(lastErrorCode(error, sizeof error) == PROPHANDLING_INVALID_INPUT_PARAMETER);
  CHECK(strcmp(error, "Invalid value for 'pVal'(NULL)") == 0);
  /* The same invalid handle gives a list error here but a component error from OBJ_CheckHandle. */
  CHECK(OBJ_GetI(INVALID_ID, &i, 0) == PROPHANDLING_LIST_ID_INVALID);
}

static void checkDictionary(const Tree* tree) {
  unsigned int size = 0;
  char storage[2][8];
  /* An array of row pointers is needed because a char[2][8] does not convert to char**. */
  char* texts[2];
  int values[2] = {-1, -1};
  char text[16];
  texts[0] = storage[0];
  texts[1] = storage[1];
  CHECK(OBJ_GetDictSize(tree->mode, &size) == 0 && size == 2);
  CHECK(OBJ_GetIDictEntries(tree->mode, texts, sizeof storage[0], values, size) == 0);
  /* Entries come back in registration order, so index 1 is Auto; values started at -1, so the 3
     was written by the call. */
  CHECK(strcmp(storage[1], "Auto") == 0 && values[1] == 3);
  CHECK(OBJ_SetI(tree->mode, 3, 0) == 0);
  CHECK(OBJ_GetSFormatted(tree->mode, text, sizeof text, NULL, 0) == 0 && strcmp(text, "Auto") == 0);
  /* The dictionary holds only 0 and 3, so 2 is refused although it is a valid int. */
  CHECK(OBJ_SetI(tree->mode, 2, 0) == PROPHANDLING_INVALID_PROP_VALUE);
}

int main(void) {
  Tree tree = buildTree();
  checkNavigation(&tree);
  checkValues(&tree);
  checkDictionary(&tree);
  CHECK(zoPropListDelete(tree.container, 1) == 0);
  if (g_failures == 0) printf("all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
