// A camera view's picture of the view's size, written in place and shown as it is. On an X11
// display with shared memory the pixels are shared with the X server and a new picture goes to
// the view's window in one put, with no paint and no paint buffer in between; elsewhere (another
// display, no shared memory, the server refusing it) the pixels are a cairo image painted in the
// window's paint (as it does everywhere when the environment sets DVR_VIEW_XSHM=0). GUI thread only.
#pragma once
#include <cstdint>
#include <memory>

class wxDC;
class wxWindow;

class dvrViewSurface {
 public:
  dvrViewSurface();
  ~dvrViewSurface();
  dvrViewSurface(const dvrViewSurface&) = delete;
  dvrViewSurface& operator=(const dvrViewSurface&) = delete;

  // Makes (or keeps) the pixels at width x height. window is the X window the pictures go to, or
  // 0 for pixels that are only painted. False when nothing could be made.
  bool Size(int width, int height, unsigned long window);
  // The pixels for writing (B, G, R, unused), rows Stride() bytes apart, until EndWrite. Waits
  // until the server has read the last picture put.
  uint8_t* BeginWrite();
  int Stride() const;
  void EndWrite();
  // The pixels through the paint's device context; false when it has no cairo context.
  bool Paint(wxDC& dc) const;
  // The pixels put to window at its origin; false (nothing put) unless they are shared with the
  // server and window is not 0.
  bool Put(unsigned long window);
  // True while the pixels are shared with the X server.
  bool Shared() const;

 private:
  struct Pixels;
  void Drop();
  std::unique_ptr<Pixels> pixels_;
};

// The X window of a toolkit window, made a native window of its own first; 0 when the display is
// not X11.
unsigned long dvrNativeXWindow(wxWindow* window);
