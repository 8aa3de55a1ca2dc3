/*
 * Implements the two camera views declared in gui/camera_panel.h. The OpenGL view makes its canvas
 * once in Init and waits for the canvas's ready callback, which clears the screen, loads the logo
 * and font textures and sets ready_; until then every draw does nothing. On each Draw,
 * TakeSnapshot copies the picture into pixels_ under the buffers' recursive lock. The pixels are
 * then uploaded into a texture that is remade when the picture size changes, stretched over the
 * canvas, and overlay primitives and statistics text are drawn on top. The device-context view
 * reuses TakeSnapshot at the client size, turns pixels_ into a bitmap and paints it in OnPaint.
 */
#include "gui/camera_panel.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "capture/camera.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/gl_canvas.h"
#include "gui/gl_draw.h"

wxIMPLEMENT_CLASS(dvrCameraPanel, wxPanel);

// Sizing resizes the canvas and redraws; mouse and character events go on to the event target.
wxBEGIN_EVENT_TABLE(dvrCameraPanel, wxPanel)
  EVT_SIZE(dvrCameraPanel::OnSize)
  EVT_MOUSE_EVENTS(dvrCameraPanel::OnMouse)
  EVT_CHAR(dvrCameraPanel::OnChar)
wxEND_EVENT_TABLE()

dvrCameraPanel::dvrCameraPanel(wxWindow* parent, NoCanvas)
    : wxPanel(parent, wxID_ANY, wxPoint(50, 50), wxSize(352, 300), 0) {
  // A null parent leaves no target, so ForwardEvent then does nothing.
  eventTarget_ = parent ? parent->GetEventHandler() : nullptr;
}

// Virtual dispatch does not reach derived classes inside a constructor, so this always runs
// dvrCameraPanel::Init, which makes the canvas; the bitmap view uses the NoCanvas constructor and
// its own Init, so it never gets one.
dvrCameraPanel::dvrCameraPanel(wxWindow* parent) : dvrCameraPanel(parent, NoCanvas{}) { Init(); }

dvrCameraPanel::~dvrCameraPanel() {
  // GL names can only be deleted with their context current; when the canvas never got ready or
  // MakeCurrent fails, the textures are not deleted here.
  if (canvas_ && ready_ && canvas_->MakeCurrent()) {
    DeleteTexture();
    if (fontTexture_) glDeleteTextures(1, &fontTexture_);
    if (logoTexture_) glDeleteTextures(1, &logoTexture_);
  }
  camera_.reset();
}

// Resets the view state on every call; only the first call makes the canvas.
void dvrCameraPanel::Init() {
  camera_.reset();
  showMotionMap_ = showMotionMask_ = showActivityBar_ = showStatistics_ = 0;
  frameCounter_ = 0;
  frozen_ = false;
  // A later Init keeps the canvas, ready_ and all textures.
  if (canvas_) return;  // the canvas and its textures are made once
  ready_ = 0;
  pictureTexture_ = 0;
  canvas_ = new dvrGLCanvas(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), dvrDefaultGLAttributes());
  // GTK makes the canvas's window only when it is shown: the GL steps wait for that.
  canvas_->SetReadyHandler([this] { OnCanvasReady(); });
  canvas_->SetRepaintHandler([this] {
    if (!frozen_) Draw(lastMode_);
  });
  // Set only once the canvas exists, so OnSize during construction leaves the canvas alone.
  sized_ = 1;
}

// Only after this sets ready_ do Draw and DrawIdle draw anything; the logo texture is what
// DrawIdle shows.
void dvrCameraPanel::OnCanvasReady() {
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  canvas_->SwapBuffers();
  GlLoadTexture("logo128.png", &logoTexture_);
  lastMode_ = DVR_DRAW_IDLE;
  GlLoadFont(&fontTexture_);
  ready_ = 1;
}

// Zero texture sizes mean there is no picture texture; Draw's upload check relies on this.
void dvrCameraPanel::DeleteTexture() {
  if (pictureTexture_) glDeleteTextures(1, &pictureTexture_);
  pictureTexture_ = 0;
  textureWidth_ = textureHeight_ = 0;
}

// Records the picture size that Draw compares against, and allocates a zero-filled RGBA texture of
// TextureSide sides; the picture is uploaded later into its top-left corner.
void dvrCameraPanel::MakeTexture(int pictureWidth, int pictureHeight) {
  DeleteTexture();
  pictureWidth_ = pictureWidth;
  pictureHeight_ = pictureHeight;
  const dvrPictureSize upload = UploadSize(pictureWidth, pictureHeight);
  const int tw = TextureSide(upload.width), th = TextureSide(upload.height);
  // No texture is made; pictureTexture_ stays 0, so every Draw retries MakeTexture.
  if (tw == 0 || th == 0) return;
  // Four bytes per texel: for a 512 by 512 texture that is 1,048,576 bytes.
  const std::vector<uint8_t> zeros(static_cast<size_t>(tw) * th * 4, 0);
  glGenTextures(1, &pictureTexture_);
  glBindTexture(GL_TEXTURE_2D, pictureTexture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // A stretched picture's left and top edges would otherwise blend with the far side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  textureWidth_ = tw;
  textureHeight_ = th;
  // Reported by GetTextureAllocations.
  ++textureAllocations_;
}

void dvrCameraPanel::SetCamera(std::shared_ptr<dvrCamera> camera) {
  // Deleting the texture needs the context current; the zeroed picture size makes the next Draw
  // remake it.
  if (canvas_ && ready_ && canvas_->MakeCurrent()) DeleteTexture();
  camera_ = camera;
  pictureWidth_ = pictureHeight_ = 0;
  // Without a ready context the texture stays 0, and Draw makes it once a picture arrives.
  if (!camera || !ready_) return;  // without a context the first draw makes the texture
  std::shared_ptr<dvrImageBuffers> buffers = camera->GetImageRef();
  if (!buffers) return;
  int w = 0, h = 0;
  {
    // Width and height are read under one lock so they describe the same picture; the lock is
    // released before the GL work.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    if (!buffers->IsAllocated()) return;
    w = buffers->GetWidth();
    h = buffers->GetHeight();
  }
  MakeTexture(w, h);
}

// Without global settings the record light is off.
bool dvrCameraPanel::ShowCamRec() { return g_globalSettings && g_globalSettings->GetInt("showcamrec") != 0; }

bool dvrCameraPanel::TakeSnapshot(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Snapshot& out) {
  std::lock_guard<std::recursive_mutex> lock(buffers.Mutex());
  if (!buffers.IsAllocated()) return false;
  out.width = buffers.GetWidth();
  out.height = buffers.GetHeight();
  // A target with a zero width or height counts as empty. For example, with target {} and a 640 by
  // 480 picture the size comes from UploadSize.
  out.upload = target.width > 0 && target.height > 0 ? target : UploadSize(out.width, out.height);
  // Three bytes per RGB24 pixel: 640 by 480 needs 921,600 bytes. pixels_ is resized only when this
  // changes, so the buffer is reused across frames.
  const size_t bytes = static_cast<size_t>(out.upload.width) * out.upload.height * 3;
  if (pixels_.size() != bytes) pixels_.resize(bytes);
  if (out.upload.width == out.width && out.upload.height == out.height) {
    const uint8_t* rgb = buffers.Convert(DVR_PIXEL_RGB24);
    if (!rgb) return false;
    std::memcpy(pixels_.data(), rgb, bytes);
  } else if (!buffers.Scale(out.upload.width, out.upload.height, pixels_.data(), DVR_PIXEL_RGB24)) {
    return false;
  }
  if (withGrids) {
    const uint8_t* motion = buffers.GetBuffer(DVR_BUF_MOTION);
    const uint8_t* mask = buffers.GetBuffer(DVR_BUF_MASK);
    // A missing grid is zeroed, so the overlay never shows cells left over from an earlier camera.
    if (motion) std::memcpy(motion_, motion, DVR_GRID_CELLS); else std::memset(motion_, 0, DVR_GRID_CELLS);
    if (mask) std::memcpy(mask_, mask, DVR_GRID_CELLS); else std::memset(mask_, 0, DVR_GRID_CELLS);
    // Without grids, the grid sizes stay at the Snapshot's default 0.
    out.gridWidth = buffers.GetGridWidth();
    out.gridHeight = buffers.GetGridHeight();
  }
  return true;
}

void dvrCameraPanel::Draw(int mode) {
  if (!ready_ && canvas_) canvas_->MakeCurrent();  // a shown canvas gets ready here at the latest
  if (!ready_) return;
  // Recorded before the frozen check, so repaint and resize later redraw in the mode last asked
  // for.
  lastMode_ = mode;
  if (frozen_) return;
  // The locked pointer keeps the camera alive for this draw even if it is deleted meanwhile.
  const std::shared_ptr<dvrCamera> camera = camera_.lock();
  const std::shared_ptr<dvrImageBuffers> buffers = camera ? camera->GetImageRef() : nullptr;
  if (mode == DVR_DRAW_IDLE || !buffers) {
    DrawIdle();
    return;
  }
  Snapshot snap;
  // The grids are copied only when the motion map or mask overlay is on.
  if (!TakeSnapshot(*buffers, {}, showMotionMap_ || showMotionMask_, snap)) {
    DrawIdle();
    return;
  }
  dvrCameraStats& stats = camera->GetStatistics();
  snap.motionFlag = stats.motionFlag.load() != 0;
  ++frameCounter_;
  // When the context cannot be made current, frameCounter_ has already advanced but nothing is
  // drawn.
  if (!canvas_->MakeCurrent()) return;
  if (!pictureTexture_ || snap.width != pictureWidth_ || snap.height != pictureHeight_) {
    MakeTexture(snap.width, snap.height);
  }
  const wxSize client = canvas_->GetClientSize();
  const int W = client.x, H = client.y;
  GlSetup2D(W, H);
  glEnable(GL_TEXTURE_2D);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindTexture(GL_TEXTURE_2D, pictureTexture_);
  // Returns without SwapBuffers, so the screen keeps its previous frame.
  if (!pictureTexture_ || snap.upload.width > textureWidth_ || snap.upload.height > textureHeight_) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only the upload rectangle at the texture origin is replaced; the rest of the texture stays
  // zero.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, snap.upload.width, snap.upload.height, GL_RGB, GL_UNSIGNED_BYTE,
                  pixels_.data());
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  // s and t are the fraction of the texture that holds the picture, so the quad stretches just
  // that part over W by H without keeping the aspect ratio.
  const float s = TextureCorner(snap.upload.width, textureWidth_);
  const float t = TextureCorner(snap.upload.height, textureHeight_);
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
  DrawOverlay(snap, W, H);
  if (showStatistics_) {
    dvrStatisticsValues values;
    values.lastSize = stats.lastSize.load();
    values.averageSize = stats.averageSize.load();
    values.fps = stats.fps.load();
    values.stored = stats.stored.load();
    values.encoded = stats.encoded.load();
    const std::vector<std::string> lines = StatisticsLines(values);
    for (size_t n = 0; n < lines.size(); ++n) {
      GlDrawTextUtf8(fontTexture_, lines[n], DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n), 1.0f,
                     1.0f, 1.0f, 1.0f, DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT);
    }
  }
  glFlush();
  canvas_->SwapBuffers();
  // Reached only when a picture was actually swapped to the screen, never on the idle or failed
  // paths.
  stats.newFrame = 1;
}

// BuildOverlay refills the reused overlay_ vector from the state; the primitives are drawn
// untextured in Draw's 2D setup.
void dvrCameraPanel::DrawOverlay(const Snapshot& snap, int W, int H) {
  dvrOverlayState state;
  state.width = W;
  state.height = H;
  state.gridWidth = snap.gridWidth;
  state.gridHeight = snap.gridHeight;
  state.motion = motion_;
  state.mask = mask_;
  state.motionFlag = snap.motionFlag;
  state.showCamRec = ShowCamRec();
  state.showMotionMap = showMotionMap_;
  state.showMotionMask = showMotionMask_;
  state.showActivityBar = showActivityBar_;
  state.showStatistics = showStatistics_;
  state.frameCounter = frameCounter_;
  BuildOverlay(state, overlay_);
  if (overlay_.empty()) return;
  glDisable(GL_TEXTURE_2D);
  // Consecutive quads of one blend mode share one glBegin.
  bool open = false;
  int blend = -1;
  for (const dvrOverlayPrim& p : overlay_) {
    // glBlendFunc may not be called between glBegin and glEnd, and GlDrawRectOutline draws on its
    // own, so both cases close the open batch.
    if (p.kind == dvrOverlayPrim::kOutline || p.blend != blend) {
      if (open) glEnd();
      open = false;
    }
    if (p.blend != blend) {
      blend = p.blend;
      // Additive primitives use a destination factor of one, so they brighten what lies below.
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
  // Restores the alpha blending that Draw set up.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Draws five translucent copies of the logo, 0.2 apart in depth, under a perspective projection,
// all swinging about the vertical axis.
void dvrCameraPanel::DrawIdle() {
  if (!ready_ || !canvas_ || !canvas_->MakeCurrent()) return;
  const wxSize client = canvas_->GetClientSize();
  glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(0, 0, client.x, client.y);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom 4 and top -4 flip the y axis.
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
  // The swing is sin(frameCounter_ / 20) times 20 degrees: at counter 31, sin(1.55) is about 1,
  // giving about 20 degrees; one full swing takes about 126 frames.
  const float angle = static_cast<float>(std::sin(frameCounter_ / 20.0) * 20.0);
  for (int i = 0; i < 5; ++i) {
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, 0.2f * static_cast<float>(i));
    glRotatef(angle, 0.0f, 1.0f, 0.0f);
    GlDrawTexturedRect(-15, -25, 15, 25);
    glPopMatrix();
  }
  glFlush();
  canvas_->SwapBuffers();
}

void dvrCameraPanel::ForwardEvent(wxEvent& event) {
  // Skipped when the target is the panel's own handler, which would otherwise process the event a
  // second time.
  if (eventTarget_ && eventTarget_ != GetEventHandler()) eventTarget_->ProcessEvent(event);
}

// The canvas follows the panel's client size, and the view redraws at once in the last mode.
void dvrCameraPanel::OnSize(wxSizeEvent& event) {
  if (sized_ && canvas_) canvas_->SetSize(GetClientSize());
  event.Skip();
  Draw(lastMode_);
}

void dvrCameraPanel::OnMouse(wxMouseEvent& event) {
  ForwardEvent(event);
  // Skip lets default processing continue; OnChar does not skip, so character events end at the
  // target.
  event.Skip();
}

void dvrCameraPanel::OnChar(wxKeyEvent& event) { ForwardEvent(event); }

// ---------------------------------------------------------------------------------------------
// The device-context view

wxIMPLEMENT_CLASS(dvrCameraBitmapPanel, dvrCameraPanel);

// Only paint is handled here; sizing, mouse and character entries come from the base table.
wxBEGIN_EVENT_TABLE(dvrCameraBitmapPanel, dvrCameraPanel)
  EVT_PAINT(dvrCameraBitmapPanel::OnPaint)
wxEND_EVENT_TABLE()

dvrCameraBitmapPanel::dvrCameraBitmapPanel(wxWindow* parent) : dvrCameraPanel(parent, NoCanvas{}) {
  // The system does not erase the background; OnPaint covers the whole area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Init();
}

dvrCameraBitmapPanel::~dvrCameraBitmapPanel() = default;

// There is no canvas, so the view is ready at once.
void dvrCameraBitmapPanel::Init() {
  camera_.reset();
  showMotionMap_ = showMotionMask_ = showActivityBar_ = showStatistics_ = 0;
  frameCounter_ = 0;
  frozen_ = false;
  ready_ = 1;
  sized_ = 1;
  lastMode_ = DVR_DRAW_IDLE;
}

void dvrCameraBitmapPanel::SetCamera(std::shared_ptr<dvrCamera> camera) {
  // Rebinding the same camera keeps the bitmap, so the resync after a size change does not blank
  // the view; a different camera or none clears the bitmap, and the next paint shows black.
  const bool same = camera && camera == camera_.lock();
  camera_ = camera;
  pictureWidth_ = pictureHeight_ = 0;
  if (!same) {
    bitmap_ = wxNullBitmap;
    Refresh(false);
  }
  std::shared_ptr<dvrImageBuffers> buffers = camera ? camera->GetImageRef() : nullptr;
  if (!buffers) return;
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  // Without allocated buffers the picture size stays 0, so the next Draw calls SetCamera again.
  if (!buffers->IsAllocated()) return;
  pictureWidth_ = buffers->GetWidth();
  pictureHeight_ = buffers->GetHeight();
}

// Nothing to draw: the paint keeps showing the last bitmap, or black.
void dvrCameraBitmapPanel::DrawIdle() {}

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
  // A zero-sized client area, for example when minimised, gives nothing to scale to.
  if (client.x < 1 || client.y < 1) return;
  Snapshot snap;
  if (!TakeSnapshot(*buffers, {client.x, client.y}, false, snap)) return;
  // After a size change, say from 640 by 480 to 1280 by 720, SetCamera reads the new size and the
  // next Draw shows the picture.
  if (snap.width != pictureWidth_ || snap.height != pictureHeight_) {
    SetCamera(camera);  // this picture is skipped
    return;
  }
  ++frameCounter_;
  // Made only when the client size changes; the unset contents are fully overwritten, since
  // pixels_ holds exactly client width times height times 3 bytes (316,800 for 352 by 300).
  if (!scaled_.IsOk() || scaled_.GetSize() != client) scaled_.Create(client, false);
  std::memcpy(scaled_.GetData(), pixels_.data(), pixels_.size());
  bitmap_ = wxBitmap(scaled_);
  // The record light is a 12-pixel red square 20 pixels in from the bottom-right corner, with a
  // small white corner mark.
  if (camera->GetStatistics().motionFlag.load() && ShowCamRec()) {
    wxMemoryDC dc(bitmap_);
    const int x = client.x - 20, y = client.y - 20;
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(*wxRED_BRUSH);
    dc.DrawRectangle(x, y, 12, 12);
    dc.DrawLine(x + 2, y + 2, x + 2, y + 4);
    dc.DrawLine(x + 2, y + 2, x + 4, y + 2);
    // Deselects the bitmap before it is painted.
    dc.SelectObject(wxNullBitmap);
  }
  // Schedules a paint without erasing the background.
  Refresh(false);
  camera->GetStatistics().newFrame = 1;
}

// Paints the last bitmap unscaled at the origin, or clears to black when there is none.
void dvrCameraBitmapPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (bitmap_.IsOk()) {
    dc.DrawBitmap(bitmap_, 0, 0, false);
    return;
  }
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();
}
