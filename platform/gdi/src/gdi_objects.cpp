// Handle registry, objects, global memory and system colours of the drawing layer.
#include "gdi_objects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform::gdi {
namespace detail {
namespace {

// Owns the drawing layer's objects and global memory blocks and gives out their addresses as
// handles. Register adds an object to a map under a mutex, Find turns a handle back into a pointer
// if it is in the map with the right kind, and Unregister removes and destroys it. A pointer from
// Find is good only until its object is unregistered. DeleteObject relies on the selection counts
// kept by the contexts. Global memory uses a map and mutex of its own.
struct Registry {
  std::mutex mutex;  // guards objects
  std::unordered_map<const void*, std::unique_ptr<Object>> objects;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static that may still delete objects
  return *r;
}

}  // namespace

void* Register(std::unique_ptr<Object> object) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Taken before the move, since `object` is empty afterwards.
  void* handle = object.get();
  r.objects.emplace(handle, std::move(object));
  return handle;
}

Object* Find(const void* handle, Kind kind) {
  if (!handle) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(handle);
  // The handle serves only as a lookup key and is not dereferenced itself, so a stale or foreign
  // value gives null. The kind check is what allows callers to downcast the result.
  return it != r.objects.end() && it->second->kind == kind ? it->second.get() : nullptr;
}

void Unregister(Object* object) {
  Registry& r = registry();
  // Declared outside the locked block so that the object is destroyed after the mutex is released.
  // A destructor that came back to the registry would otherwise deadlock.
  std::unique_ptr<Object> gone;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(object);
    if (it == r.objects.end()) return;
    gone = std::move(it->second);
    r.objects.erase(it);
  }
}

}  // namespace detail

using namespace detail;

int LiveObjectCount() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int count = 0;
  for (const auto& [handle, object] : r.objects) count += object->stock ? 0 : 1;
  return count;
}

// ---- system colours ----
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_BACKGROUND: return Rgb(0, 0, 0);
    case COLOR_WINDOW: return Rgb(255, 255, 255);
    case COLOR_MENUBAR: return Rgb(240, 240, 240);
    // Other indices, including ones out of range, give light grey, so FillRect has a colour for
    // each value from 1 to 31.
    default: return Rgb(192, 192, 192);
  }
}

// The result is a small number, not a registered object: index 5 becomes handle 6. FillRect
// decodes it, while DeleteObject does not find it and returns false.
HBRUSH SysColorBrushHandle(int index) { return reinterpret_cast<HBRUSH>(std::uintptr_t(index + 1)); }

// ---- global memory ----
namespace {
// The handle is the address of this record, not of the data, so callers must go through GlobalLock
// to reach the bytes.
struct GlobalBlock {
  std::size_t size;
  int locks = 0;
  std::unique_ptr<unsigned char[]> data;
};
std::mutex g_globalMutex;  // guards g_blocks and g_failAllocs
std::unordered_map<void*, std::unique_ptr<GlobalBlock>> g_blocks;
int g_failAllocs = 0;
}  // namespace

void FailNextGlobalAllocs(int count) {
  std::lock_guard lock(g_globalMutex);
  g_failAllocs = count;
}

HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes) {
  std::lock_guard lock(g_globalMutex);
  // Each failed call uses up one of the failures requested by the test hook.
  if (g_failAllocs > 0) {
    --g_failAllocs;
    return nullptr;
  }
  auto block = std::make_unique<GlobalBlock>();
  block->size = bytes;
  // A request for 0 bytes still gets one byte, so that locking it gives a non-null pointer.
  // GlobalSize still reports 0.
  block->data.reset(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
  if (!block->data) return nullptr;
  if (flags & GMEM_ZEROINIT) std::memset(block->data.get(), 0, bytes);
  void* handle = block.get();
  g_blocks.emplace(handle, std::move(block));
  return handle;
}

void* GlobalLock(HGLOBAL handle) {
  std::lock_guard lock(g_globalMutex);
  auto it = g_blocks.find(handle);
  if (it == g_blocks.end()) return nullptr;
  ++it->second->locks;
  return it->second->data.get();
}

bool GlobalUnlock(HGLOBAL handle) {
  std::lock_guard lock(g_globalMutex);
  auto it = g_blocks.find(handle);
  if (it == g_blocks.end() || it->second->locks == 0) return false;
  // Tells whether the block is still locked: after two locks, the first unlock returns true and
  // the second false. An unknown or unlocked block also gives false.
  return --it->second->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  std::lock_guard lock(g_globalMutex);
  auto it = g_blocks.find(handle);
  // Failure is reported by returning the handle itself, so null means the block was freed.
  if (it == g_blocks.end()) return handle;
  g_blocks.erase(it);
  return nullptr;
}

std::size_t GlobalSize(HGLOBAL handle) {
  std::lock_guard lock(g_globalMutex);
  auto it = g_blocks.find(handle);
  return it == g_blocks.end() ? 0 : it->second->size;
}

// ---- objects ----
HBRUSH CreateSolidBrush(COLORREF colour) {
  return static_cast<HBRUSH>(Register(std::make_unique<Brush>(colour, false)));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  return static_cast<HPEN>(Register(std::make_unique<Pen>(style, width, colour)));
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (!palette || palette->palNumEntries == 0) return nullptr;
  auto p = std::make_unique<Palette>();
  // palNumEntries entries must follow in memory, beyond the single one the struct declares. They
  // are copied, so the caller's palette is not needed afterwards.
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return static_cast<HPALETTE>(Register(std::move(p)));
}

HGDIOBJ GetStockObject(int which) {
  // Handled first because its value, 17, lies outside the nine-slot table.
  if (which == DEFAULT_GUI_FONT) return detail::DefaultFont();
  static HGDIOBJ stock[9] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    auto brush = [](COLORREF c, bool hollow) {
      auto b = std::make_unique<Brush>(c, hollow);
      // Set before Register, so the object is never in the registry without its stock mark.
      b->stock = true;
      return Register(std::move(b));
    };
    auto pen = [](int style, COLORREF c) {
      auto p = std::make_unique<Pen>(style, 1, c);
      p->stock = true;
      return Register(std::move(p));
    };
    stock[WHITE_BRUSH] = brush(Rgb(255, 255, 255), false);
    stock[GRAY_BRUSH] = brush(Rgb(128, 128, 128), false);
    stock[BLACK_BRUSH] = brush(Rgb(0, 0, 0), false);
    stock[NULL_BRUSH] = brush(0, true);
    stock[WHITE_PEN] = pen(PS_SOLID, Rgb(255, 255, 255));
    stock[BLACK_PEN] = pen(PS_SOLID, Rgb(0, 0, 0));
    stock[NULL_PEN] = pen(PS_NULL, 0);
  });
  // Values 1 and 3 are in range but have no object, so they give null as out-of-range values do.
  return which >= 0 && which < 9 ? stock[which] : nullptr;
}

bool DeleteObject(HGDIOBJ handle) {
  // Contexts are not among these kinds, so a device context handle is refused here and has to go
  // to DeleteDC.
  for (Kind kind : {Kind::Brush, Kind::Pen, Kind::Bitmap, Kind::Palette, Kind::Font}) {
    Object* object = Find(handle, kind);
    if (!object) continue;
    // Stock objects are kept but reported as deleted, whether or not they are selected. Other
    // objects are refused while a context still holds them, since freeing them would leave it with
    // a dangling pointer.
    if (object->stock) return true;
    if (object->selections > 0) return false;
    Unregister(object);
    return true;
  }
  return false;
}

}  // namespace platform::gdi
