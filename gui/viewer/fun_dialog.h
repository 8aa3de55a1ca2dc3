// The wait window of a masked search: a small frame floating centred on the viewer with an
// animation drawn one frame per tick; a click on it or Esc aborts the search.
#pragma once
#include <wx/frame.h>

class dvrFunDialog : public wxFrame {
 public:
  static constexpr int kWidth = 320, kHeight = 240;
  static constexpr int kTextFrame = 33;  // the first frame that shows the text

  dvrFunDialog() = default;
  dvrFunDialog(wxWindow* viewer, int flag);

  // Draws the next frame of the animation (not the toolkit's Update).
  void NextFrame();
  int GetFrameNumber() const { return frame_; }
  bool IsAborted() const { return aborted_; }
  void Abort() { aborted_ = true; }

 private:
  void OnPaint(wxPaintEvent& event);

  wxWindow* canvas_ = nullptr;
  int frame_ = -1;
  int flag_ = 0;
  bool aborted_ = false;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrFunDialog);
};
