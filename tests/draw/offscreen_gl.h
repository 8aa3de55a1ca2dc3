// An off-screen OpenGL context (a GLX pbuffer on the test's display) whose pixels the tests read.
#pragma once
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dvrtest {

using Rgb = std::array<int, 3>;

// Owns the display, pbuffer and context; it cannot be copied, so they are released once.
class OffscreenGL {
 public:
  // Opens the default display, takes the first configuration that offers a pbuffer and 8-bit RGB,
  // makes a pbuffer of the given size, and binds it to a new direct-rendering context; on success
  // it clears to opaque black.
  OffscreenGL(int width, int height) : width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                              GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
    // Each early return leaves ok() false, and the destructor still closes the display.
    if (!configs || count == 0) return;
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    pbuffer_ = glXCreatePbuffer(display_, configs[0], pbufferAttributes);
    context_ = glXCreateNewContext(display_, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    // ok_ is true only if the pbuffer, the context and the binding all succeeded.
    ok_ = pbuffer_ && context_ && glXMakeContextCurrent(display_, pbuffer_, pbuffer_, context_);
    if (ok_) {
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  }
  ~OffscreenGL() {
    if (!display_) return;
    // The context is unbound before it is destroyed.
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
    XCloseDisplay(display_);
  }
  OffscreenGL(const OffscreenGL&) = delete;
  OffscreenGL& operator=(const OffscreenGL&) = delete;

  bool ok() const { return ok_; }

  // The drawn pixels, row 0 at the top as the 2D set-up has it.
  void Read() {
    // Drawing must be finished before its pixels are read.
    glFinish();
    pixels_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
    // With an alignment of 1, rows of width * 3 bytes carry no padding; 177 * 3 = 531 is not a
    // multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
  }
  // Valid only after Read. GL returns the bottom row first, so y is flipped to make row 0 the top.
  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels_[(static_cast<size_t>(height_ - 1 - y) * width_ + x) * 3];
    return {p[0], p[1], p[2]};
  }

 private:
  int width_, height_;
  Display* display_ = nullptr;
  GLXPbuffer pbuffer_ = 0;
  GLXContext context_ = nullptr;
  bool ok_ = false;
  std::vector<uint8_t> pixels_;
};

}  // namespace dvrtest
