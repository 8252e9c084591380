/* The public header stands alone and compiles as C. */
#include "objmodel/objmodel.h"

int main(void) {
  UParam p;
  ValBuffer b;
  p.type = ptInt;
  p.value.intVal = 0;
  b.type = vtInt;
  b.count = 1;
  b.pValues = &p.value;
  return (sizeof(UParam) == 16 && sizeof(UValue) == 8 && b.count == 1 && OBJMODEL_EXPORT_COUNT == 59) ? 0 : 1;
}
