// The OpenGL window of the camera view and of the viewer's own OpenGL drawings: a canvas with its
// own context that hands every mouse and character event to its owner.
#pragma once
#include <wx/dc.h>
#include <wx/glcanvas.h>

#include <functional>
#include <memory>

class dvrGLCanvas : public wxGLCanvas {
 public:
  // A child of parent, named "dvrGLCanvas", no style; the parent becomes the owner.
  dvrGLCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, const int* attribList);
  ~dvrGLCanvas() override;

  wxWindow* GetOwner() const { return owner_; }
  // One context per canvas: textures made while it is current belong to this canvas.
  wxGLContext* GetContext() const { return context_.get(); }

  // Makes the canvas's context current. False until the toolkit has made the canvas's window,
  // which happens only once the canvas is shown. The first success also stops buffer swaps from
  // waiting for the vertical blank where the GL offers that.
  bool MakeCurrent();
  // True once the context could be made current.
  bool IsReady() const { return ready_; }
  // Paint events handled so far (the window was exposed).
  int GetPaints() const { return paints_; }
  // 1 when swaps no longer wait for the vertical blank, 0 when the GL offers no way to ask.
  int SwapIntervalZero() const { return swapIntervalZero_; }

  // Called once, at the first size or paint event (or MakeCurrent) at which the context can be
  // made current; the context is current during the call.
  void SetReadyHandler(std::function<void()> handler) { readyHandler_ = std::move(handler); }
  // Called at every paint event once ready (the window was exposed and wants its picture back).
  void SetRepaintHandler(std::function<void()> handler) { repaintHandler_ = std::move(handler); }
  // Called first at every paint event with the paint's device context; true when it painted the
  // window, so the GL repaint is skipped.
  void SetPaintHandler(std::function<bool(wxDC&)> handler) { paintHandler_ = std::move(handler); }

 private:
  void OnMouse(wxMouseEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void DisableSwapWait();

  wxWindow* owner_;
  std::unique_ptr<wxGLContext> context_;
  bool ready_ = false;
  int paints_ = 0;
  bool inReadyHandler_ = false;
  int swapIntervalZero_ = 0;
  std::function<void()> readyHandler_;
  std::function<void()> repaintHandler_;
  std::function<bool(wxDC&)> paintHandler_;

  wxDECLARE_CLASS(dvrGLCanvas);
  wxDECLARE_EVENT_TABLE();
};

// The attribute list of the camera view's canvas: RGBA and double buffering.
const int* dvrDefaultGLAttributes();
