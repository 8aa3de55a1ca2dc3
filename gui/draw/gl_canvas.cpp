#include "gui/draw/gl_canvas.h"

#include <wx/dcclient.h>

#include <GL/glx.h>

#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "platform/log.h"

wxIMPLEMENT_CLASS(dvrGLCanvas, wxGLCanvas);

namespace {

// Mesa's software renderer (llvmpipe) rasterises on a pool of threads, one a core by default,
// and wakes all of them at every flush and swap of every context: with a view a camera, that is
// hundreds of wake-ups a second for pictures of a few hundred pixels a side, which cost more
// than drawing them on the calling thread. Only llvmpipe reads the variable, and only when it
// starts, so it is set here, before main and before any thread, unless the user set it.
[[maybe_unused]] const bool kRendererThreadsSet = setenv("LP_NUM_THREADS", "0", 0) == 0;

}  // namespace

wxBEGIN_EVENT_TABLE(dvrGLCanvas, wxGLCanvas)
  EVT_MOUSE_EVENTS(dvrGLCanvas::OnMouse)
  EVT_CHAR(dvrGLCanvas::OnChar)
  EVT_PAINT(dvrGLCanvas::OnPaint)
  EVT_SIZE(dvrGLCanvas::OnSize)
wxEND_EVENT_TABLE()

const int* dvrDefaultGLAttributes() {
  static const int attributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, 0};
  return attributes;
}

dvrGLCanvas::dvrGLCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         const int* attribList)
    : wxGLCanvas(parent, id, attribList, pos, size, 0, "dvrGLCanvas"), owner_(parent) {
  context_ = std::make_unique<wxGLContext>(this);
}

dvrGLCanvas::~dvrGLCanvas() = default;

bool dvrGLCanvas::MakeCurrent() {
  // The X window exists only once the canvas has been shown; before that no context can be current.
  if (!context_ || !context_->IsOK() || (!ready_ && !IsShownOnScreen())) return false;
  // A canvas that is re-added to its parent (a raise) is without an X window for a moment.
  if (!GetXWindow()) return false;
  if (!context_->SetCurrent(*this)) return false;
  if (!ready_ && !inReadyHandler_) {
    ready_ = true;
    DisableSwapWait();
    if (readyHandler_) {
      inReadyHandler_ = true;
      readyHandler_();
      inReadyHandler_ = false;
    }
  }
  return true;
}

namespace {

bool HasGlxExtension(Display* display, const char* name) {
  const char* list = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == ' ' || p[length] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

// Sixteen views swap once each per tick: waiting for a vertical blank at every swap would cost
// sixteen blanks a tick. 1 when the current drawable's swaps no longer wait.
int DisableSwapWaitOfCurrent() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable) return 0;
  if (HasGlxExtension(display, "GLX_EXT_swap_control")) {
    using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
    auto set = reinterpret_cast<SwapIntervalExt>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    if (set) {
      set(display, drawable, 0);
      return 1;
    }
  }
  if (HasGlxExtension(display, "GLX_MESA_swap_control")) {
    using SwapIntervalMesa = int (*)(unsigned int);
    auto set = reinterpret_cast<SwapIntervalMesa>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
    if (set && set(0) == 0) return 1;
  }
  return 0;
}

}  // namespace

void dvrGLCanvas::DisableSwapWait() {
  swapIntervalZero_ = DisableSwapWaitOfCurrent();
  static bool logged = false;
  if (!swapIntervalZero_ && !logged) {
    logged = true;
    dvr::LogWrite(Tr("OpenGL: buffer swaps may wait for the vertical blank (no swap control)."));
  }
}

void dvrGLCanvas::OnMouse(wxMouseEvent& event) {
  if (owner_) owner_->GetEventHandler()->ProcessEvent(event);
  event.Skip();
}

void dvrGLCanvas::OnChar(wxKeyEvent& event) {
  if (owner_) owner_->GetEventHandler()->ProcessEvent(event);
}

void dvrGLCanvas::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  ++paints_;
  if (paintHandler_ && paintHandler_(dc)) return;
  const bool wasReady = ready_;
  MakeCurrent();
  // A canvas that just became ready has drawn in its ready handler.
  if (wasReady && ready_ && repaintHandler_) repaintHandler_();
}

void dvrGLCanvas::OnSize(wxSizeEvent& event) {
  if (!ready_) MakeCurrent();
  event.Skip();
}
