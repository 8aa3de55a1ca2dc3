#include "gui/draw/view_surface.h"

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cairo.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "platform/log.h"

namespace {

Display* X11Display() {
  const wxDisplayInfo info = wxGetDisplayInfo();
  return info.type == wxDisplayX11 ? static_cast<Display*>(info.dpy) : nullptr;
}

// X errors of our own requests. The toolkit's handler ends the program at any error it did not
// expect, so ours takes the errors of the requests it made and hands every other one on.
struct ErrorTrap {
  XErrorHandler previous = nullptr;
  bool installed = false;
  // Puts and other requests answered asynchronously: their serials are kept until long after
  // their errors could come.
  std::array<unsigned long, 256> puts{};
  size_t next = 0;
  // While a synchronous step runs, every error from its first serial on is its own.
  bool trapping = false;
  unsigned long trapFrom = 0;
  int trapped = 0;
  // Windows a put was refused for (gone, or of another depth meanwhile): they are painted instead.
  std::array<unsigned long, 16> refused{};
  size_t nextRefused = 0;
};
ErrorTrap g_trap;

int OnXError(Display* display, XErrorEvent* error) {
  if (g_trap.trapping && error->serial >= g_trap.trapFrom) {
    ++g_trap.trapped;
    return 0;
  }
  for (unsigned long serial : g_trap.puts) {
    if (serial != 0 && serial == error->serial) {
      g_trap.refused[g_trap.nextRefused++ % g_trap.refused.size()] = error->resourceid;
      return 0;
    }
  }
  return g_trap.previous ? g_trap.previous(display, error) : 0;
}

void InstallTrap() {
  if (g_trap.installed) return;
  g_trap.previous = XSetErrorHandler(OnXError);
  g_trap.installed = true;
}

// Runs step, whose requests are answered later if at all: their errors are ours.
template <typename Step>
void Asynchronously(Display* display, Step step) {
  InstallTrap();
  const unsigned long from = NextRequest(display);
  step();
  for (unsigned long serial = from; serial < NextRequest(display); ++serial) {
    g_trap.puts[g_trap.next++ % g_trap.puts.size()] = serial;
  }
}

// Runs step and waits for the server's answer to it; false when it answered with an error.
template <typename Step>
bool Synchronously(Display* display, Step step) {
  InstallTrap();
  g_trap.trapping = true;
  g_trap.trapFrom = NextRequest(display);
  g_trap.trapped = 0;
  step();
  XSync(display, False);
  g_trap.trapping = false;
  return g_trap.trapped == 0;
}

// -1 not asked yet, 0 no shared memory on this display (or the server refused it), 1 offered.
int g_sharedMemory = -1;

bool SharedMemoryOffered(Display* display) {
  if (g_sharedMemory < 0) {
    // DVR_VIEW_XSHM=0 keeps the views on the paint, for comparing the two ways.
    const char* setting = std::getenv("DVR_VIEW_XSHM");
    if (setting && std::strcmp(setting, "0") == 0) {
      g_sharedMemory = 0;
      return false;
    }
    int major = 0, minor = 0;
    Bool pixmaps = False;
    g_sharedMemory = XShmQueryVersion(display, &major, &minor, &pixmaps) ? 1 : 0;
  }
  return g_sharedMemory == 1;
}

void RefuseSharedMemory() {
  if (g_sharedMemory == 0) return;
  g_sharedMemory = 0;
  dvr::LogWrite(Tr("Camera views: the X server refused shared memory; the pictures go through the window's paint."));
}

}  // namespace

struct dvrViewSurface::Pixels {
  int width = 0, height = 0, stride = 0;
  uint8_t* data = nullptr;
  cairo_surface_t* cairo = nullptr;  // over data; for the paint of an expose
  // Shared with the server:
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  bool sharedTried = false;
  GC gc = nullptr;
  unsigned long lastPut = 0;  // the serial of the last put, 0 when the server has read it
  std::unique_ptr<uint8_t[]> own;  // otherwise

  ~Pixels() {
    if (cairo) cairo_surface_destroy(cairo);
    if (display) {
      WaitRead();
      Asynchronously(display, [&] {
        if (attached) XShmDetach(display, &segment);
        if (gc) XFreeGC(display, gc);
      });
      XFlush(display);
    }
    if (image) {
      image->data = nullptr;  // the segment is not the image's to free
      XDestroyImage(image);
    }
    if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
  }

  // The server reads a put picture when it comes to the request: once it has answered anything
  // after it (the put's completion event at the latest), the pixels are ours again.
  void WaitRead() {
    if (!lastPut) return;
    if (static_cast<long>(LastKnownRequestProcessed(display) - lastPut) < 0) {
      XEventsQueued(display, QueuedAfterReading);
      if (static_cast<long>(LastKnownRequestProcessed(display) - lastPut) < 0) XSync(display, False);
    }
    lastPut = 0;
  }

  // The pixels in shared memory for window's visual; false when the visual or the server does not
  // take them as they are (the caller falls back to its own memory).
  bool MakeShared(Display* d, unsigned long window, int w, int h) {
    display = d;
    XWindowAttributes a{};
    XGCValues values{};
    values.graphics_exposures = False;
    const bool asked = Synchronously(d, [&] {
      XGetWindowAttributes(d, window, &a);
      gc = XCreateGC(d, window, GCGraphicsExposures, &values);
    });
    if (!asked || !a.visual) return false;
    const Visual* v = a.visual;
    // B, G, R, X in memory: the layout the pictures are written in.
    if (v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF ||
        (a.depth != 24 && a.depth != 32)) {
      return false;
    }
    image = XShmCreateImage(d, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &segment, w, h);
    if (!image) return false;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->bytes_per_line != cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w)) {
      return false;
    }
    segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (segment.shmid < 0) return false;
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment.shmid, IPC_RMID, nullptr);
      return false;
    }
    image->data = segment.shmaddr;
    attached = Synchronously(d, [&] { XShmAttach(d, &segment); });
    // Attached (or not), the segment goes with its last user: nothing is left behind by a crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
      // A server on another machine cannot reach this one's memory.
      RefuseSharedMemory();
      return false;
    }
    data = reinterpret_cast<uint8_t*>(segment.shmaddr);
    stride = image->bytes_per_line;
    return true;
  }

  bool MakeOwn(int w, int h) {
    stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    if (stride <= 0) return false;
    own.reset(new (std::nothrow) uint8_t[static_cast<size_t>(stride) * h]());
    data = own.get();
    return data != nullptr;
  }
};

dvrViewSurface::dvrViewSurface() = default;

dvrViewSurface::~dvrViewSurface() { Drop(); }

void dvrViewSurface::Drop() { pixels_.reset(); }

bool dvrViewSurface::Size(int width, int height, unsigned long window) {
  if (width < 1 || height < 1) return false;
  Display* display = window ? X11Display() : nullptr;
  const bool wantShared = display && SharedMemoryOffered(display);
  if (pixels_ && pixels_->width == width && pixels_->height == height && pixels_->sharedTried == wantShared) {
    return true;
  }
  Drop();
  auto p = std::make_unique<Pixels>();
  p->width = width;
  p->height = height;
  if (!wantShared || !p->MakeShared(display, window, width, height)) {
    p = std::make_unique<Pixels>();
    p->width = width;
    p->height = height;
    if (!p->MakeOwn(width, height)) return false;
    p->sharedTried = wantShared;
  } else {
    p->sharedTried = true;
  }
  p->cairo = cairo_image_surface_create_for_data(p->data, CAIRO_FORMAT_RGB24, width, height, p->stride);
  if (cairo_surface_status(p->cairo) != CAIRO_STATUS_SUCCESS) return false;
  pixels_ = std::move(p);
  return true;
}

uint8_t* dvrViewSurface::BeginWrite() {
  if (!pixels_) return nullptr;
  if (pixels_->display) pixels_->WaitRead();
  cairo_surface_flush(pixels_->cairo);
  return pixels_->data;
}

int dvrViewSurface::Stride() const { return pixels_ ? pixels_->stride : 0; }

void dvrViewSurface::EndWrite() {
  if (pixels_) cairo_surface_mark_dirty(pixels_->cairo);
}

bool dvrViewSurface::Shared() const { return pixels_ && pixels_->display; }

bool dvrViewSurface::Paint(wxDC& dc) const {
  // The toolkit draws through cairo on GTK 3: its graphics context's native context is the cairo_t.
  wxGraphicsContext* gc = pixels_ ? dc.GetGraphicsContext() : nullptr;
  cairo_t* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
  if (!cr) return false;
  cairo_save(cr);
  cairo_set_source_surface(cr, pixels_->cairo, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // The canvas's own window is not flushed by the toolkit after a paint.
  cairo_surface_flush(cairo_get_target(cr));
  cairo_restore(cr);
  return true;
}

bool dvrViewSurface::Put(unsigned long window) {
  Pixels* p = pixels_.get();
  if (!p || !p->display || !window) return false;
  for (unsigned long refused : g_trap.refused) {
    if (refused == window) return false;
  }
  // A window gone meanwhile answers with an error, which the trap takes.
  const unsigned long serial = NextRequest(p->display);
  Asynchronously(p->display, [&] {
    XShmPutImage(p->display, window, p->gc, p->image, 0, 0, 0, 0, static_cast<unsigned>(p->width),
                 static_cast<unsigned>(p->height), True);
  });
  p->lastPut = serial;
  // On screen before the caller goes on, as a swap or a paint would have it.
  XFlush(p->display);
  return true;
}

namespace {

// The toolkit's display layer, looked up in the running program (the toolkit links it): a
// window drawn into by the X server directly needs an X window of its own.
using EnsureNative = int (*)(GdkWindow*);
using XidOf = unsigned long (*)(GdkWindow*);

}  // namespace

unsigned long dvrNativeXWindow(wxWindow* window) {
  if (!window || !X11Display()) return 0;
  static const auto ensureNative = reinterpret_cast<EnsureNative>(dlsym(RTLD_DEFAULT, "gdk_window_ensure_native"));
  static const auto xidOf = reinterpret_cast<XidOf>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
  GdkWindow* gdk = window->GTKGetDrawingWindow();
  if (!gdk || !ensureNative || !xidOf || !ensureNative(gdk)) return 0;
  return xidOf(gdk);
}
