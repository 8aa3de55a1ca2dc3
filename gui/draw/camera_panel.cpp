/*
 * Draws a camera's picture either through OpenGL on a child canvas or through a device context.
 * dvrCameraPanel waits for the canvas to report it is ready before any GL work, and then Draw
 * picks a path: a software GL, or a forced picturePath_, writes the picture into a view surface; a
 * view no larger than the picture gets a CPU-scaled picture with painted overlays, drawn one texel
 * a pixel; a larger view gets a texture stretched by GL with overlays, motion cells and the mask
 * drawn in GL. dvrCameraBitmapPanel has no canvas and always writes through the surface, painting
 * it in OnPaint. The camera is held weakly and locked for each frame, and mouse and key events go
 * on to the parent's handler.
 */
#include "gui/draw/camera_panel.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "capture/camera.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/draw/gl_canvas.h"
#include "gui/draw/gl_draw.h"
#include "gui/draw/idle_reason.h"
#include "gui/draw/gl_font.h"
#include "gui/draw/view_surface.h"

wxIMPLEMENT_CLASS(dvrCameraPanel, wxPanel);

namespace {
// A power of two larger than both sides of the grid, so each cell layer fits in its top-left
// corner.
constexpr int kCellTextureSide = 64;  // holds the 44 x 36 grid

// The smallest power of two at or above side; for example 300 gives 512, and 1 or less gives 1.
int PowerOfTwoAtLeast(int side) {
  int t = 1;
  while (t < side) t *= 2;
  return t;
}

// Compares substrings of the renderer name; a null name counts as hardware.
bool IsSoftwareRenderer(const GLubyte* renderer) {
  if (!renderer) return false;
  const char* name = reinterpret_cast<const char*>(renderer);
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (std::strstr(name, soft)) return true;
  }
  return false;
}

}  // namespace

wxBEGIN_EVENT_TABLE(dvrCameraPanel, wxPanel)
  EVT_SIZE(dvrCameraPanel::OnSize)
  EVT_MOUSE_EVENTS(dvrCameraPanel::OnMouse)
  EVT_CHAR(dvrCameraPanel::OnChar)
wxEND_EVENT_TABLE()

dvrCameraPanel::dvrCameraPanel(wxWindow* parent, NoCanvas)
    : wxPanel(parent, wxID_ANY, wxPoint(50, 50), wxSize(352, 300), 0) {
  // Mouse and key events are forwarded to the parent's handler; without a parent nothing is
  // forwarded.
  eventTarget_ = parent ? parent->GetEventHandler() : nullptr;
}

// Builds the panel without GL, then Init adds the canvas.
dvrCameraPanel::dvrCameraPanel(wxWindow* parent) : dvrCameraPanel(parent, NoCanvas{}) { Init(); }

dvrCameraPanel::~dvrCameraPanel() {
  // GL objects are deleted only with the context current and after OnCanvasReady has created them.
  if (canvas_ && ready_ && canvas_->MakeCurrent()) {
    DeleteTexture();
    if (fontTexture_) glDeleteTextures(1, &fontTexture_);
    if (logoTexture_) glDeleteTextures(1, &logoTexture_);
    glDeleteTextures(2, cellTextures_);
    if (maskTexture_) glDeleteTextures(1, &maskTexture_);
  }
  camera_.reset();
}

// Resets the view state on every call; the canvas and its textures are created only on the first
// call.
void dvrCameraPanel::Init() {
  camera_.reset();
  showMotionMap_ = showMotionMask_ = showActivityBar_ = showStatistics_ = 0;
  frameCounter_ = 0;
  frozen_ = false;
  if (canvas_) return;  // the canvas and its textures are made once
  ready_ = 0;
  pictureTexture_ = 0;
  canvas_ = new dvrGLCanvas(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), dvrDefaultGLAttributes());
  // GTK makes the canvas's window only when it is shown: the GL steps wait for that.
  canvas_->SetReadyHandler([this] { OnCanvasReady(); });
  // A repaint redraws in the last mode, and a frozen view keeps whatever it showed.
  canvas_->SetRepaintHandler([this] {
    if (!frozen_) Draw(lastMode_);
  });
  canvas_->SetPaintHandler([this](wxDC& dc) { return PaintBitmap(dc); });
  sized_ = 1;
}

// Clears to black and swaps, so the first shown frame is not uninitialized memory, then loads the
// logo and the font and creates the cell textures. ready_ is set last, so Draw does nothing until
// every texture exists.
void dvrCameraPanel::OnCanvasReady() {
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  canvas_->SwapBuffers();
  GlLoadTexture("logo128.png", &logoTexture_);
  lastMode_ = DVR_DRAW_IDLE;
  GlLoadFont(&fontTexture_);
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  // At least 64, even if the query gives 0.
  maxTextureSide_ = std::max<int>(maxSide, 64);
  // Decides the automatic path in GetPicturePath.
  softwareGl_ = IsSoftwareRenderer(glGetString(GL_RENDERER));
  // The cell layers are small textures updated in place; one each, so neither waits for the other.
  glGenTextures(2, cellTextures_);
  const std::vector<uint8_t> zeros(kCellTextureSide * kCellTextureSide * 4, 0);
  for (GLuint t : cellTextures_) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kCellTextureSide, kCellTextureSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  ready_ = 1;
}

// Zeroing the recorded size makes the next draw create a new texture.
void dvrCameraPanel::DeleteTexture() {
  if (pictureTexture_) glDeleteTextures(1, &pictureTexture_);
  pictureTexture_ = 0;
  textureWidth_ = textureHeight_ = 0;
}

// Makes a zero-filled RGBA texture of tw x th with nearest or linear filtering; a zero side leaves
// no texture. textureAllocations_ counts the textures made.
void dvrCameraPanel::MakeTexture(int tw, int th, bool nearest) {
  DeleteTexture();
  if (tw == 0 || th == 0) return;
  const std::vector<uint8_t> zeros(static_cast<size_t>(tw) * th * 4, 0);
  glGenTextures(1, &pictureTexture_);
  glBindTexture(GL_TEXTURE_2D, pictureTexture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // A stretched picture's left and top edges would otherwise blend with the far side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  textureWidth_ = tw;
  textureHeight_ = th;
  textureNearest_ = nearest;
  ++textureAllocations_;
}

void dvrCameraPanel::SetCamera(std::shared_ptr<dvrCamera> camera) {
  // The old picture texture can be deleted only with the context current.
  if (canvas_ && ready_ && canvas_->MakeCurrent()) DeleteTexture();
  camera_ = camera;
  pictureWidth_ = pictureHeight_ = 0;
  // The texture's size depends on the view's size as well: the first draw makes it.
}

// Off when there are no global settings.
bool dvrCameraPanel::ShowCamRec() { return g_globalSettings && g_globalSettings->GetInt("showcamrec") != 0; }

void dvrCameraPanel::Draw(int mode) {
  if (!ready_ && canvas_) canvas_->MakeCurrent();  // a shown canvas gets ready here at the latest
  if (!ready_) return;
  lastMode_ = mode;
  // The mode is recorded even while frozen, so a later repaint uses it.
  if (frozen_) return;
  const std::shared_ptr<dvrCamera> camera = camera_.lock();
  const std::shared_ptr<dvrImageBuffers> buffers = camera ? camera->GetImageRef() : nullptr;
  // Idle mode, or a camera that is gone or has no buffers, shows the idle logo.
  if (mode == DVR_DRAW_IDLE || !buffers) {
    DrawIdle();
    return;
  }
  const wxSize client = canvas_->GetClientSize();
  const int W = client.x, H = client.y;
  int pw = 0, ph = 0;
  {
    // The lock is held only to read the size; each path takes the picture under its own lock.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    if (buffers->IsAllocated()) {
      pw = buffers->GetWidth();
      ph = buffers->GetHeight();
    }
  }
  if (GetPicturePath() == dvrPicturePath::kDeviceContext) {
    DrawThroughDc(*camera, *buffers, pw, ph, W, H);
    return;
  }
  if (!canvas_->MakeCurrent()) return;
  showingBitmap_ = false;
  // A view no larger than its picture gets the picture scaled on the CPU to its own size, overlays
  // painted in, and draws it one texel a pixel: a software GL then only copies. An enlarged
  // picture keeps the GL's bilinear stretch.
  const bool direct = W >= 1 && H >= 1 && W <= pw && H <= ph && W <= maxTextureSide_ && H <= maxTextureSide_;
  if (direct) {
    DrawScaled(*camera, *buffers, W, H);
    return;
  }
  dvrCameraPicture& pic = picture_;
  // An empty target copies at the picture's own upload size; grids are copied only when the motion
  // map or mask is shown.
  if (!pic.Take(*buffers, {}, showMotionMap_ || showMotionMask_, dvrCameraPicture::kRgba)) {
    DrawIdle();
    return;
  }
  dvrCameraStats& stats = camera->GetStatistics();
  const bool motionFlag = stats.motionFlag.load() != 0;
  ++frameCounter_;
  pictureWidth_ = pic.width;
  pictureHeight_ = pic.height;
  const int tw = TextureSide(pic.copied.width), th = TextureSide(pic.copied.height);
  // Remade when missing, resized or last made with nearest filtering by DrawScaled, since this
  // path stretches bilinearly.
  if (!pictureTexture_ || tw != textureWidth_ || th != textureHeight_ || textureNearest_) MakeTexture(tw, th, false);
  GlSetup2D(W, H);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, pictureTexture_);
  // A texture that cannot hold the copy leaves the frame cleared to black, and the function
  // returns before the swap.
  if (!pictureTexture_ || pic.copied.width > textureWidth_ || pic.copied.height > textureHeight_) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  // RGBA bytes into an RGBA texture: a software GL copies them without converting each pixel.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pic.copied.width, pic.copied.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  pic.pixels.data());
  // The opaque picture covers every pixel: no clear, and blending it (alpha 1) would only make a
  // software GL read the old pixels back for the same result.
  glDisable(GL_BLEND);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  // The texture corners limit sampling to the copied part of the larger texture.
  DrawTextureQuad(W, H, TextureCorner(pic.copied.width, textureWidth_), TextureCorner(pic.copied.height, textureHeight_));
  glEnable(GL_BLEND);
  DrawOverlay(motionFlag, W, H);
  if (showStatistics_) {
    const std::vector<std::string> lines = StatisticsLines(StatisticsOf(stats));
    for (size_t n = 0; n < lines.size(); ++n) {
      GlDrawTextUtf8(fontTexture_, lines[n], DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n), 1.0f,
                     1.0f, 1.0f, 1.0f, DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT);
    }
  }
  // The swap flushes: a flush of its own would hand the renderer a second batch a frame.
  canvas_->SwapBuffers();
  // Set only after the swap, when the frame has been handed to the window.
  stats.newFrame = 1;
}

// Maps the texture rectangle from (0, 0) to (s, t) onto the view rectangle from (0, 0) to (W, H).
void dvrCameraPanel::DrawTextureQuad(int W, int H, float s, float t) {
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(0.0f, 0.0f);
  glTexCoord2f(s, 0.0f);
  glVertex2f(static_cast<float>(W), 0.0f);
  glTexCoord2f(s, t);
  glVertex2f(static_cast<float>(W), static_cast<float>(H));
  glTexCoord2f(0.0f, t);
  glVertex2f(0.0f, static_cast<float>(H));
  glEnd();
}

// Loads each atomic once, so the lines show one set of values.
dvrStatisticsValues dvrCameraPanel::StatisticsOf(const dvrCameraStats& stats) {
  dvrStatisticsValues values;
  values.lastSize = stats.lastSize.load();
  values.averageSize = stats.averageSize.load();
  values.fps = stats.fps.load();
  values.stored = stats.stored.load();
  values.encoded = stats.encoded.load();
  return values;
}

// Copies the picture at the view's size and has painter_ paint the overlays and statistics lines
// into its pixels on the CPU; a failed copy draws the idle view and gives false.
bool dvrCameraPanel::TakePainted(dvrCamera& camera, dvrImageBuffers& buffers, int W, int H) {
  dvrCameraPicture& pic = picture_;
  if (!pic.Take(buffers, {W, H}, showMotionMap_ || showMotionMask_, dvrCameraPicture::kRgba)) {
    DrawIdle();
    return false;
  }
  const dvrCameraStats& stats = camera.GetStatistics();
  ++frameCounter_;
  pictureWidth_ = pic.width;
  pictureHeight_ = pic.height;
  dvrOverlayState state = OverlayState(stats.motionFlag.load() != 0, W, H);
  if (showStatistics_) {
    statisticsLines_ = StatisticsLines(StatisticsOf(stats));
  } else {
    statisticsLines_.clear();
  }
  painter_.Paint(state, statisticsLines_, FontPicture(), FontTables(), pic.pixels.data());
  return true;
}

void dvrCameraPanel::DrawScaled(dvrCamera& camera, dvrImageBuffers& buffers, int W, int H) {
  if (!TakePainted(camera, buffers, W, H)) return;
  const dvrCameraPicture& pic = picture_;
  // For example, a 320 x 240 view uses a 512 x 256 texture with nearest filtering, so each pixel
  // reads its own texel.
  const int tw = PowerOfTwoAtLeast(W), th = PowerOfTwoAtLeast(H);
  if (!pictureTexture_ || tw != textureWidth_ || th != textureHeight_ || !textureNearest_) MakeTexture(tw, th, true);
  GlSetup2D(W, H);
  // The painted picture is opaque and covers the view, so blending is off for the quad and back on
  // afterwards.
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, pictureTexture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pic.pixels.data());
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  DrawTextureQuad(W, H, TextureCorner(W, tw), TextureCorner(H, th));
  glEnable(GL_BLEND);
  canvas_->SwapBuffers();
  camera.GetStatistics().newFrame = 1;
}

// A forced path wins; automatic selection gives the device-context path only once the canvas is
// ready and the renderer was detected as software.
dvrPicturePath dvrCameraPanel::GetPicturePath() const {
  if (picturePath_ != dvrPicturePath::kAuto) return picturePath_;
  return ready_ && softwareGl_ ? dvrPicturePath::kDeviceContext : dvrPicturePath::kGl;
}

// Created on first use; the window is passed only when shared memory is in use. Null when the
// surface cannot take this size.
dvrViewSurface* dvrCameraPanel::Surface(int W, int H, unsigned long window) {
  if (!surface_) surface_ = std::make_unique<dvrViewSurface>();
  return surface_->Size(W, H, sharedMemory_ ? window : 0) ? surface_.get() : nullptr;
}

bool dvrCameraPanel::IsSharedMemory() const { return surface_ && surface_->Shared(); }

// Falls back to the panel's own native window when there is no canvas.
unsigned long dvrCameraPanel::PictureWindow() {
  // Asked each time: a window re-added to its parent gets a new X window.
  return canvas_ ? canvas_->GetXWindow() : dvrNativeXWindow(this);
}

// Counts each successful put; false lets the caller repaint through a device context instead.
bool dvrCameraPanel::ShowWritten(dvrViewSurface& surface) {
  if (!surface.Put(PictureWindow())) return false;
  ++picturePuts_;
  return true;
}

// Writes the picture straight into the surface at the view's size, with overlays added row by row;
// a view with a side below 1 draws nothing.
void dvrCameraPanel::DrawThroughDc(dvrCamera& camera, dvrImageBuffers& buffers, int pw, int ph, int W, int H) {
  if (W < 1 || H < 1) return;
  dvrViewSurface* surface = Surface(W, H, PictureWindow());
  if (!surface) return;
  // Shrunk: the nearest pixels, as the smaller GL views show them; enlarged: bilinear, as the
  // stretched texture looks. Each row gets its overlays as it is written.
  const bool shrunk = W <= pw && H <= ph;
  const dvrCameraStats& stats = camera.GetStatistics();
  uint8_t* data = surface->BeginWrite();
  // The first callback runs once the picture is taken, to update the counters and start the
  // painter; the second paints the overlays into each row as it is written.
  const bool taken = picture_.TakeInto(
      buffers, {W, H}, showMotionMap_ || showMotionMask_, !shrunk, data, surface->Stride(),
      [&] {
        ++frameCounter_;
        pictureWidth_ = picture_.width;
        pictureHeight_ = picture_.height;
        const dvrOverlayState state = OverlayState(stats.motionFlag.load() != 0, W, H);
        if (showStatistics_) {
          statisticsLines_ = StatisticsLines(StatisticsOf(stats));
        } else {
          statisticsLines_.clear();
        }
        return painter_.Begin(state, statisticsLines_, FontPicture(), FontTables(), dvrPictureOverlay::kBgra);
      },
      [&](int y, uint8_t* row) { painter_.PaintRow(y, row); });
  // The write is ended whether or not the picture was taken.
  surface->EndWrite();
  if (!taken) {
    DrawIdle();
    return;
  }
  // Lets PaintBitmap show these pixels again on an expose.
  showingBitmap_ = true;
  // On screen before Draw returns, as a GL swap would have it: the frame counter and the new-frame
  // flag then tell what the window shows. An expose paints the same pixels again.
  if (!ShowWritten(*surface)) {
    // Refresh followed by Update paints at once through PaintBitmap, so the picture is on screen
    // when Draw returns.
    canvas_->Refresh(false);
    canvas_->Update();
  }
  camera.GetStatistics().newFrame = 1;
}

// False when no surface picture is current, so the canvas paints on its own.
bool dvrCameraPanel::PaintBitmap(wxDC& dc) {
  if (!showingBitmap_ || !surface_ || !surface_->Paint(dc)) return false;
  ++picturePaints_;
  return true;
}

// The motion and mask pointers point into picture_, so the state stays valid only until the next
// picture is taken.
dvrOverlayState dvrCameraPanel::OverlayState(bool motionFlag, int W, int H) const {
  dvrOverlayState state;
  state.width = W;
  state.height = H;
  state.gridWidth = picture_.gridWidth;
  state.gridHeight = picture_.gridHeight;
  state.motion = picture_.motion;
  state.mask = picture_.mask;
  state.motionFlag = motionFlag;
  state.showCamRec = ShowCamRec();
  state.showMotionMap = showMotionMap_;
  state.showMotionMask = showMotionMask_;
  state.showActivityBar = showActivityBar_;
  state.showStatistics = showStatistics_;
  state.frameCounter = frameCounter_;
  return state;
}

// Closes the open glBegin before each blend change, since GL accepts no blend change inside
// glBegin and glEnd. The first mask-layer primitive tries the whole mask as one picture; on
// success the rest of the mask layer is skipped, and on failure every mask primitive is drawn cell
// by cell like the others. The blend function is left at ordinary alpha.
void dvrCameraPanel::DrawOverlay(bool motionFlag, int W, int H) {
  const dvrOverlayState state = OverlayState(motionFlag, W, H);
  BuildOverlay(state, overlay_);
  if (overlay_.empty()) return;
  glDisable(GL_TEXTURE_2D);
  // Consecutive quads of one blend mode share one glBegin.
  bool open = false;
  int blend = -1;
  int maskDrawn = -1;  // -1 not yet, 1 drawn as one picture, 0 cell by cell
  for (const dvrOverlayPrim& p : overlay_) {
    if (p.layer == dvrOverlayPrim::kMaskLayer && maskDrawn != 0) {
      if (maskDrawn == 1) continue;
      if (open) glEnd();
      open = false;
      blend = dvrOverlayPrim::kAlpha;
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      maskDrawn = DrawMaskPicture(state) ? 1 : 0;
      if (maskDrawn == 1) continue;
    }
    if (p.kind == dvrOverlayPrim::kCells) {
      if (open) glEnd();
      open = false;
      blend = dvrOverlayPrim::kAlpha;
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      DrawCells(state, p);
      continue;
    }
    // Outlines are drawn by their own call, so any open quad batch is closed first.
    if (p.kind == dvrOverlayPrim::kOutline || p.blend != blend) {
      if (open) glEnd();
      open = false;
    }
    if (p.blend != blend) {
      blend = p.blend;
      glBlendFunc(GL_SRC_ALPHA, blend == dvrOverlayPrim::kAdditive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    }
    glColor4f(p.r, p.g, p.b, p.a);
    if (p.kind == dvrOverlayPrim::kOutline) {
      GlDrawRectOutline(p.x0, p.y0, p.x1, p.y1);
      continue;
    }
    if (!open) glBegin(GL_QUADS);
    open = true;
    glVertex2f(static_cast<float>(p.x0), static_cast<float>(p.y0));
    glVertex2f(static_cast<float>(p.x1), static_cast<float>(p.y0));
    glVertex2f(static_cast<float>(p.x1), static_cast<float>(p.y1));
    glVertex2f(static_cast<float>(p.x0), static_cast<float>(p.y1));
  }
  if (open) glEnd();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

namespace {

// Limits drawing to the cells that show something: llvmpipe fills fewer pixels. False for none.
bool ScissorToCells(const uint8_t* values, const dvrOverlayState& state) {
  // GL's scissor origin is the bottom left: for example, cells spanning y 0 to 36 in a 288-high
  // view give a scissor at y 252 with height 36.
  dvrPixelRect r;
  if (!CellBounds(values, state.gridWidth, state.gridHeight, state.width, state.height, r)) return false;
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, state.height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
  return true;
}

}  // namespace

// Uploads the layer's cell colours into the top-left gw x gh texels and stretches them over the
// layer's quad; with a 44 x 36 grid, s is 44/64 = 0.6875 and t is 36/64 = 0.5625. Nearest
// filtering keeps each cell a sharp block.
void dvrCameraPanel::DrawCells(const dvrOverlayState& state, const dvrOverlayPrim& prim) {
  const int gw = std::clamp(state.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(state.gridHeight, 1, DVR_GRID_ROWS);
  if (!ScissorToCells(prim.layer == dvrOverlayPrim::kMaskLayer ? state.mask : state.motion, state)) return;
  CellLayerColours(state, prim.layer, cellColours_);
  glBindTexture(GL_TEXTURE_2D, cellTextures_[prim.layer == dvrOverlayPrim::kMaskLayer ? 1 : 0]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, gw, gh, GL_RGBA, GL_UNSIGNED_BYTE, cellColours_);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  const dvrCellQuad q = CellLayerQuad(state.width, state.height, gw, gh);
  const float s = static_cast<float>(gw) / kCellTextureSide, t = static_cast<float>(gh) / kCellTextureSide;
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(q.x0, q.y0);
  glTexCoord2f(s, 0.0f);
  glVertex2f(q.x1, q.y0);
  glTexCoord2f(s, t);
  glVertex2f(q.x1, q.y1);
  glTexCoord2f(0.0f, t);
  glVertex2f(q.x0, q.y1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_SCISSOR_TEST);
}

// Keeps the mask as one picture texture, rebuilt only when the view size, the grid size or the
// mask bytes change, and reallocated only when its power-of-two size changes. False for a view
// beyond DVR_MAX_TEXTURE_SIDE, so the caller draws cells instead; true with nothing drawn when no
// cell is set.
bool dvrCameraPanel::DrawMaskPicture(const dvrOverlayState& state) {
  const int W = state.width, H = state.height;
  if (W < 1 || H < 1 || W > DVR_MAX_TEXTURE_SIDE || H > DVR_MAX_TEXTURE_SIDE) return false;
  int tw = 1, th = 1;
  while (tw < W) tw *= 2;
  while (th < H) th *= 2;
  const int gw = std::clamp(state.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(state.gridHeight, 1, DVR_GRID_ROWS);
  if (!maskTexture_) glGenTextures(1, &maskTexture_);
  glBindTexture(GL_TEXTURE_2D, maskTexture_);
  const bool changed = maskKey_.width != W || maskKey_.height != H || maskKey_.gridWidth != gw ||
                       maskKey_.gridHeight != gh || std::memcmp(maskKey_.mask, state.mask, DVR_GRID_CELLS) != 0;
  if (changed) {
    if (tw != maskTextureWidth_ || th != maskTextureHeight_) {
      // Allocates storage without filling it; only the W x H corner is written below and sampled.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      maskTextureWidth_ = tw;
      maskTextureHeight_ = th;
    }
    maskPicture_.resize(static_cast<size_t>(W) * H * 4);
    MaskPicture(state, maskPicture_.data(), W);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, maskPicture_.data());
    maskKey_.width = W;
    maskKey_.height = H;
    maskKey_.gridWidth = gw;
    maskKey_.gridHeight = gh;
    std::memcpy(maskKey_.mask, state.mask, DVR_GRID_CELLS);
  }
  if (!ScissorToCells(state.mask, state)) return true;
  // One texel a pixel: pixel centres sample their own texel.
  glEnable(GL_TEXTURE_2D);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  const float s = static_cast<float>(W) / tw, t = static_cast<float>(H) / th;
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(0.0f, 0.0f);
  glTexCoord2f(s, 0.0f);
  glVertex2f(static_cast<float>(W), 0.0f);
  glTexCoord2f(s, t);
  glVertex2f(static_cast<float>(W), static_cast<float>(H));
  glTexCoord2f(0.0f, t);
  glVertex2f(0.0f, static_cast<float>(H));
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_SCISSOR_TEST);
  return true;
}

// Clears to dark blue and draws five stacked copies of the logo additively at 0.15 alpha, swinging
// up to 20 degrees either way as frameCounter_ advances. The frustum's bottom of 4 and top of -4
// turn the picture upside down relative to GL's default. The no-picture reason is shown while the
// camera still exists.
void dvrCameraPanel::DrawIdle() {
  if (!ready_ || !canvas_ || !canvas_->MakeCurrent()) return;
  showingBitmap_ = false;
  const wxSize client = canvas_->GetClientSize();
  glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(0, 0, client.x, client.y);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-3.0, 3.0, 4.0, -4.0, 2.0, 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, -20.0f);
  ++frameCounter_;
  glBindTexture(GL_TEXTURE_2D, logoTexture_);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glColor4f(1.0f, 1.0f, 1.0f, 0.15f);
  const float angle = static_cast<float>(std::sin(frameCounter_ / 20.0) * 20.0);
  for (int i = 0; i < 5; ++i) {
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, 0.2f * static_cast<float>(i));
    glRotatef(angle, 0.0f, 1.0f, 0.0f);
    GlDrawTexturedRect(-15, -25, 15, 25);
    glPopMatrix();
  }
  if (const std::shared_ptr<dvrCamera> camera = camera_.lock())
    GlDrawIdleReason(fontTexture_, camera->GetNoPictureReason(), client.x, client.y);
  canvas_->SwapBuffers();
}

void dvrCameraPanel::ForwardEvent(wxEvent& event) {
  // Skipped when the target is the panel's own handler, which would pass the event back to itself.
  if (eventTarget_ && eventTarget_ != GetEventHandler()) eventTarget_->ProcessEvent(event);
}

void dvrCameraPanel::OnSize(wxSizeEvent& event) {
  // The canvas follows the panel's size, and the view is redrawn at once at the new size.
  if (sized_ && canvas_) canvas_->SetSize(GetClientSize());
  event.Skip();
  Draw(lastMode_);
}

void dvrCameraPanel::OnMouse(wxMouseEvent& event) {
  ForwardEvent(event);
  // Forwarded and skipped, so default mouse handling still runs.
  event.Skip();
}

void dvrCameraPanel::OnChar(wxKeyEvent& event) { ForwardEvent(event); }

// ---------------------------------------------------------------------------------------------
// The device-context view

wxIMPLEMENT_CLASS(dvrCameraBitmapPanel, dvrCameraPanel);

wxBEGIN_EVENT_TABLE(dvrCameraBitmapPanel, dvrCameraPanel)
  EVT_PAINT(dvrCameraBitmapPanel::OnPaint)
wxEND_EVENT_TABLE()

dvrCameraBitmapPanel::dvrCameraBitmapPanel(wxWindow* parent) : dvrCameraPanel(parent, NoCanvas{}) {
  // The background is not erased; OnPaint paints every pixel.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Calls this class's Init, which creates no canvas.
  Init();
}

dvrCameraBitmapPanel::~dvrCameraBitmapPanel() = default;

void dvrCameraBitmapPanel::Init() {
  camera_.reset();
  showMotionMap_ = showMotionMask_ = showActivityBar_ = showStatistics_ = 0;
  frameCounter_ = 0;
  frozen_ = false;
  // Ready at once, since nothing waits for GL.
  ready_ = 1;
  sized_ = 1;
  lastMode_ = DVR_DRAW_IDLE;
}

// A different camera clears hasPicture_ and repaints black; the same camera keeps the shown
// picture. The picture size is recorded so that Draw can notice when it changes.
void dvrCameraBitmapPanel::SetCamera(std::shared_ptr<dvrCamera> camera) {
  const bool same = camera && camera == camera_.lock();
  camera_ = camera;
  pictureWidth_ = pictureHeight_ = 0;
  if (!same) {
    hasPicture_ = false;
    Refresh(false);
  }
  std::shared_ptr<dvrImageBuffers> buffers = camera ? camera->GetImageRef() : nullptr;
  if (!buffers) return;
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  if (!buffers->IsAllocated()) return;
  pictureWidth_ = buffers->GetWidth();
  pictureHeight_ = buffers->GetHeight();
}

// Leaves the last picture, or black, on screen.
void dvrCameraBitmapPanel::DrawIdle() {}

namespace {

// The device-context view's record light at (x, y) of a W x H picture of B, G, R, X pixels: a
// 12 x 12 square in red inside a white edge, with a white corner mark at (2, 2).
void DrawRecordLight(uint8_t* data, int stride, int W, int H, int x, int y) {
  // Pixels outside the picture are skipped. Each colour is copied in native byte order, so on a
  // little-endian machine kRed is stored as blue 0, green 0, red 255.
  auto set = [&](int px, int py, uint32_t colour) {
    if (px < 0 || py < 0 || px >= W || py >= H) return;
    std::memcpy(data + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4, &colour, 4);
  };
  constexpr uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u;
  for (int j = 0; j < 12; ++j) {
    for (int i = 0; i < 12; ++i) set(x + i, y + j, i == 0 || j == 0 || i == 11 || j == 11 ? kWhite : kRed);
  }
  for (int k = 0; k < 2; ++k) {
    set(x + 2, y + 2 + k, kWhite);
    set(x + 2 + k, y + 2, kWhite);
  }
}

}  // namespace

// Draws only the picture and the record light. When the picture size differs from the recorded
// one, SetCamera records the new size and this frame is skipped.
void dvrCameraBitmapPanel::Draw(int mode) {
  lastMode_ = mode;
  if (frozen_) return;
  const std::shared_ptr<dvrCamera> camera = camera_.lock();
  const std::shared_ptr<dvrImageBuffers> buffers = camera ? camera->GetImageRef() : nullptr;
  if (mode == DVR_DRAW_IDLE || !buffers) {
    DrawIdle();
    return;
  }
  const wxSize client = GetClientSize();
  const int W = client.x, H = client.y;
  if (W < 1 || H < 1) return;
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    if (!buffers->IsAllocated()) return;
    if (buffers->GetWidth() != pictureWidth_ || buffers->GetHeight() != pictureHeight_) {
      SetCamera(camera);  // this picture is skipped
      return;
    }
  }
  dvrViewSurface* surface = Surface(W, H, PictureWindow());
  if (!surface) return;
  uint8_t* data = surface->BeginWrite();
  const bool taken = picture_.TakeInto(*buffers, {W, H}, false, false, data, surface->Stride(),
                                       [] { return false; }, {});
  if (taken && camera->GetStatistics().motionFlag.load() && ShowCamRec()) {
    // For example, a 352 x 288 view puts the light at (332, 268), its square ending at (343, 279).
    DrawRecordLight(data, surface->Stride(), W, H, W - 20, H - 20);
  }
  surface->EndWrite();
  if (!taken) return;
  ++frameCounter_;
  hasPicture_ = true;
  // When the put fails, the picture is shown by the next paint.
  if (!ShowWritten(*surface)) Refresh(false);
  camera->GetStatistics().newFrame = 1;
}

// Shows the surface when a picture has been written, otherwise clears to black.
void dvrCameraBitmapPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (hasPicture_ && surface_ && surface_->Paint(dc)) {
    ++picturePaints_;
    return;
  }
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();
}
