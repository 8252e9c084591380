// Displays, shape sets and shapes in handle tables, and the overlay drawing of the shapes.
#include "display_functions.h"

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "imgview/imgview.h"
#include "platform/gdi/gdi.h"

namespace flowbridge {
namespace {

// Keeps displays, shape sets and shapes in three tables, so that LabVIEW holds plain indices
// instead of pointers. A call looks up its index under g_lock, then either changes a set or shape
// while still holding the lock, or lets go of it and passes the display to imgview. Enabling the
// overlay ties a new shape set to a display as the user data of drawShapes, which later reads the
// set under the same lock. A display must be initialised first, then its overlay enabled, before
// shapes can be registered.
constexpr int32_t kInvalidParameter = -2108;  // DMR_INVALID_PARAMETER
constexpr int32_t kInternalError = -2122;     // DMR_INTERNAL_ERROR

// A type of its own lets guarded turn table failures into a return code without catching other
// runtime errors.
struct HandleTableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Objects by index; freed indices are reused first.
template <class T>
class HandleTable {
 public:
  // The table stores the bare pointer and takes no ownership. Freed slots form a linked list
  // through nextFree: after removing index 2 and then index 0, the next two calls return 0 and 2,
  // and the third appends.
  uint32_t add(T* object) {
    if (m_firstFree >= 0) {
      const auto index = uint32_t(m_firstFree);
      // The link must be read before the entry is overwritten on the next line, or the rest of the
      // free list would be lost.
      m_firstFree = m_entries[index].nextFree;
      m_entries[index] = {-1, int32_t(index), object};
      return index;
    }
    // The limit keeps the highest index at 0xFFFFFFFE, so 0xFFFFFFFF, which QFB_DISP_Deinit writes
    // back, is never handed out.
    if (m_entries.size() >= 0xFFFFFFFFu) throw HandleTableError("Can't store any more data");
    const auto index = uint32_t(m_entries.size());
    m_entries.push_back({-1, int32_t(index), object});
    return index;
  }
  // Searches by pointer, so the cost grows with the table. The object itself is not deleted; that
  // stays with the caller.
  void remove(const T* object) {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].object != object) continue;
      m_entries[i] = {m_firstFree, -1, nullptr};
      m_firstFree = int32_t(i);
      return;
    }
    throw HandleTableError("object is not registered");
  }
  // An index past the end and a freed slot both give null. Once add has reused a slot, its old
  // index finds the new object.
  T* find(uint32_t index) const { return index < m_entries.size() ? m_entries[index].object : nullptr; }

 private:
  struct Entry {
    // Next free index while the slot is free, or -1 at the end of the list; also -1 while the slot
    // is in use.
    int32_t nextFree;
    int32_t index;
    T* object;
  };
  std::vector<Entry> m_entries;
  int32_t m_firstFree = -1;
};

// Coordinates are in pixels of the source image, and drawShapes scales them to the display. A type
// other than the three listed is stored but draws nothing.
struct Shape {
  int32_t colour;
  int32_t type;  // 0 ellipse, 1 rectangle, 2 line
  int32_t x1, y1, x2, y2;
  bool filled;
};
using ShapeSet = std::set<Shape*>;  // ordered by address

// The three tables and the shapes; LabVIEW may call from several threads, and the overlay callback
// runs on the thread of QFB_DISP_Update.
std::mutex g_lock;  // guards the tables, the sets and the shapes
// The function-local static is built on first use, and the language makes that construction
// thread-safe; access to the contents still needs g_lock.
HandleTable<TImageDisplay>& displays() {
  static HandleTable<TImageDisplay> t;
  return t;
}
HandleTable<ShapeSet>& shapeSets() {
  static HandleTable<ShapeSet> t;
  return t;
}
HandleTable<Shape>& shapes() {
  static HandleTable<Shape> t;
  return t;
}

// Holds the lock for the lookup only, so that callers enter imgview without it. g_lock is not
// recursive, and drawShapes takes it again on the thread of the update.
TImageDisplay* findDisplay(uint32_t index) {
  std::lock_guard lock(g_lock);
  return displays().find(index);
}

// The box test compares as unsigned 32-bit numbers.
bool boxOk(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Equal edges pass. A negative value counts as a huge one: x1 = 5 with x2 = -1 passes, x1 = -1
  // with x2 = 5 fails. Lines obey the same rule, so one from (0, 10) to (10, 0) is refused.
  return uint32_t(x1) <= uint32_t(x2) && uint32_t(y1) <= uint32_t(y2);
}

// Runs body under the table lock; table errors become DMR_INTERNAL_ERROR.
template <class Body>
int32_t guarded(Body body) {
  // The lock is taken by the bodies, each for the part that needs it; taking it here as well would
  // deadlock on the non-recursive mutex.
  try {
    return body();
  } catch (const HandleTableError&) {
    return kInternalError;
  } catch (const std::bad_alloc&) {
    return kInternalError;
  }
}

// Called by the display on the thread of QFB_DISP_Update; userData is the shape set.
void drawShapes(HDC dc, HWND, int, int, int sourceWidth, int sourceHeight, int, int, int displayWidth,
                int displayHeight, void* userData) {
  // The size check also keeps the divisions below from dividing by zero.
  if (!userData || sourceWidth <= 0 || sourceHeight <= 0) return;
  namespace g = platform::gdi;
  // A source 640 wide shown 320 wide gives sx = 0.5, so x = 101 lands on 50, the fraction being
  // cut off.
  const double sx = double(displayWidth) / sourceWidth, sy = double(displayHeight) / sourceHeight;
  // With the null brush selected, ellipses and rectangles are drawn as outlines unless the shape
  // brings its own fill.
  HGDIOBJ nullBrush = g::GetStockObject(g::NULL_BRUSH);
  HGDIOBJ oldBrush = g::SelectObject(dc, nullBrush);
  // Held for the whole loop, so no other thread can change or delete a shape while it is drawn.
  std::lock_guard lock(g_lock);
  for (const Shape* s : *static_cast<ShapeSet*>(userData)) {
    HPEN pen = g::CreatePen(g::PS_SOLID, 1, COLORREF(s->colour));
    HGDIOBJ oldPen = g::SelectObject(dc, pen);
    HBRUSH fill = nullptr;
    if (s->filled) {
      fill = g::CreateSolidBrush(COLORREF(s->colour));
      g::SelectObject(dc, fill);
    }
    const int x1 = int(s->x1 * sx), y1 = int(s->y1 * sy), x2 = int(s->x2 * sx), y2 = int(s->y2 * sy);
    switch (s->type) {
      case 0: g::Ellipse(dc, x1, y1, x2, y2); break;
      case 1: g::Rectangle(dc, x1, y1, x2, y2); break;
      case 2:
        g::MoveToEx(dc, x1, y1, nullptr);
        g::LineTo(dc, x2, y2);
        break;
      default: break;
    }
    // GDI objects must be deselected before they are deleted, so the null brush goes back first.
    // That also keeps this fill out of the next shape.
    if (fill) {
      g::SelectObject(dc, nullBrush);
      g::DeleteObject(fill);
    }
    g::SelectObject(dc, oldPen);
    g::DeleteObject(pen);
  }
  g::SelectObject(dc, oldBrush);
}

}  // namespace
}  // namespace flowbridge

using namespace flowbridge;

// Takes the display out of the table under the lock and destroys it after the lock is released.
// From then on the index finds nothing, and the caller's variable is overwritten.
int32_t QFB_DISP_Deinit(uint32_t* displayIndex) {
  if (!displayIndex) return kInvalidParameter;
  return guarded([&]() -> int32_t {
    TImageDisplay* display = nullptr;
    {
      std::lock_guard lock(g_lock);
      display = displays().find(*displayIndex);
      if (!display) return kInvalidParameter;
      displays().remove(display);
    }
    zoDispDeinit(&display);
    *displayIndex = 0xFFFFFFFFu;
    return 0;
  });
}

int32_t QFB_DISP_Init(HWND window, int32_t* displayIndex) {
  if (!window || !displayIndex) return kInvalidParameter;
  return guarded([&]() -> int32_t {
    TImageDisplay* display = zoDispInit(window);
    if (!display) return kInternalError;
    std::lock_guard lock(g_lock);
    // If the table cannot take the display, no index would ever reach it, so it is destroyed here
    // before guarded maps the exception to a code.
    try {
      *displayIndex = int32_t(displays().add(display));
    } catch (...) {
      zoDispDeinit(&display);
      throw;
    }
    return 0;
  });
}

// Turning the overlay on creates an empty set and returns its index; turning it off destroys that
// set with all its shapes.
int32_t QFB_DISP_OverlayHandler(uint32_t displayIndex, uint32_t* setIndex, int32_t enable) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display || !setIndex) return kInvalidParameter;
  return guarded([&]() -> int32_t {
    // Only the low byte counts as the flag: 1 enables, while 0 and 256 both disable.
    if (enable & 0xFF) {
      auto set = std::make_unique<ShapeSet>();
      {
        std::lock_guard lock(g_lock);
        *setIndex = shapeSets().add(set.get());
      }
      // Ownership is released only after add has succeeded, so a throwing add still frees the set.
      // From here the set lives until the disabling branch deletes it.
      zoDispSetOverlayCallbackFunction(display, &drawShapes, set.release());
      return 0;
    }
    // The callback is detached before the set is destroyed, because it holds a raw pointer to it.
    // This happens even if the set index then proves unknown.
    zoDispSetOverlayCallbackFunction(display, nullptr, nullptr);
    std::lock_guard lock(g_lock);
    // The unique_ptr takes the set over and deletes it on return, after the loop has deleted its
    // shapes.
    std::unique_ptr<ShapeSet> set(shapeSets().find(*setIndex));
    if (!set) return kInvalidParameter;
    shapeSets().remove(set.get());
    for (Shape* shape : *set) {
      shapes().remove(shape);
      delete shape;
    }
    *setIndex = 0;
    return 0;
  });
}

// The new shape goes into both the shape table, which gives it its index, and the set, which
// drawShapes walks. It becomes visible at the next drawing.
int32_t QFB_DISP_OverlayRegisterShape(uint32_t displayIndex, uint32_t setIndex, int32_t* shapeIndex, int32_t type,
                                      int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, int32_t filled) {
  return guarded([&]() -> int32_t {
    std::lock_guard lock(g_lock);
    ShapeSet* set = shapeSets().find(setIndex);
    if (!displays().find(displayIndex) || !set || !shapeIndex || !boxOk(x1, y1, x2, y2)) return kInvalidParameter;
    auto shape = std::make_unique<Shape>(Shape{colour, type, x1, y1, x2, y2, (filled & 0xFF) != 0});
    const uint32_t index = shapes().add(shape.get());
    set->insert(shape.release());
    *shapeIndex = int32_t(index);
    return 0;
  });
}

int32_t QFB_DISP_OverlayModifyShape(uint32_t displayIndex, uint32_t setIndex, uint32_t shapeIndex, int32_t type,
                                    int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, int32_t filled) {
  return guarded([&]() -> int32_t {
    std::lock_guard lock(g_lock);
    ShapeSet* set = shapeSets().find(setIndex);
    Shape* shape = shapes().find(shapeIndex);
    // The membership test rejects a shape index that is valid but belongs to another set. On
    // success the shape is overwritten in place, so its index and its place in the set stay the
    // same.
    if (!displays().find(displayIndex) || !set || !shape || !boxOk(x1, y1, x2, y2) || !set->count(shape))
      return kInvalidParameter;
    *shape = Shape{colour, type, x1, y1, x2, y2, (filled & 0xFF) != 0};
    return 0;
  });
}

int32_t QFB_DISP_OverlayDeleteShape(uint32_t displayIndex, uint32_t setIndex, int32_t* shapeIndex) {
  return guarded([&]() -> int32_t {
    std::lock_guard lock(g_lock);
    if (!displays().find(displayIndex) || !shapeIndex) return kInvalidParameter;
    ShapeSet* set = shapeSets().find(setIndex);
    Shape* shape = shapes().find(uint32_t(*shapeIndex));
    // An unknown set or shape counts as already deleted: the call succeeds and leaves *shapeIndex
    // as it was.
    if (!set || !shape) return 0;
    // A shape of another set stays where it is, in its set and its table.
    if (!set->count(shape)) return 0;
    // Both references go before the delete, since a pointer left in the set would be followed by
    // the next drawShapes.
    shapes().remove(shape);
    set->erase(shape);
    delete shape;
    *shapeIndex = 0;
    return 0;
  });
}

int32_t QFB_DISP_SetDisplayMode(uint32_t displayIndex, int32_t mode) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display) return kInvalidParameter;
  zoDispSetDisplayMode(display, mode);
  return 0;
}

int32_t QFB_DISP_SetDisplayRectangle(uint32_t displayIndex, int32_t left, int32_t top, int32_t width, int32_t height) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display) return kInvalidParameter;
  zoDispSetDisplayRectangle(display, left, top, width, height);
  return 0;
}

int32_t QFB_DISP_SetImage(uint32_t displayIndex, const void* data, int32_t width, int32_t height, int32_t bitsPerPixel,
                          int32_t pitch) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display) return kInvalidParameter;
  zoDispSetImage(display, data, width, height, bitsPerPixel, pitch);
  return 0;
}

int32_t QFB_DISP_SetImageEx(uint32_t displayIndex, HDRV hDrv, int32_t requestNr) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display) return kInvalidParameter;
  int channels = 0;
  // This first call asks only for the channel count, which the descriptor allocation needs.
  int rc = DMR_GetImageRequestBufferData(hDrv, requestNr, nullptr, &channels, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
  if (rc != DMR_NO_ERROR) return rc;
  ImageBuffer* buffer = nullptr;
  rc = DMR_AllocImageRequestBufferDesc(&buffer, channels);
  if (rc != DMR_NO_ERROR) return rc;
  rc = DMR_GetImageRequestBuffer(hDrv, requestNr, &buffer);
  // The descriptor is released whether or not the buffer could be fetched; the display is given an
  // image only on success.
  if (rc == DMR_NO_ERROR) zoDispSetImageFromImageBuffer(display, buffer);
  DMR_ReleaseImageRequestBufferDesc(&buffer);
  return rc;
}

int32_t QFB_DISP_Update(uint32_t displayIndex) {
  TImageDisplay* display = findDisplay(displayIndex);
  if (!display) return kInvalidParameter;
  // Must run without g_lock, because the overlay callback locks it on this same thread.
  zoDispUpdate(display);
  return 0;
}
