// The viewer's floating controls: seven playback buttons, the minute bar of the current hour and
// the two hour buttons. Every button and mouse event goes on to the viewer.
#pragma once
#include <wx/frame.h>

class wxBitmapButton;

class dvrViewerControls : public wxFrame {
 public:
  static constexpr int kFirstButton = 100, kHourBack = 501, kHourForward = 502;
  static constexpr int kBarWidth = 250, kBarHeight = 20;

  dvrViewerControls() = default;
  explicit dvrViewerControls(wxWindow* owner);

  int SetMinute(int minute);
  int GetMinute() const { return minute_; }
  void SetSpeed(int speed) { speed_ = speed; }
  int GetSpeed() const { return speed_; }
  // Draws the bar: a minute is marked when its entry is above 0.
  void DrawMinuteBar(const int marks[60]);
  wxWindow* GetMinuteBar() const { return bar_; }
  // Puts the frame's bottom-right corner `inset` pixels inside its owner's, whole inside the
  // display's client area; again once the window manager's decorations give it its outer size.
  void PlaceAtCorner(int inset);
  const int* GetMarks() const { return marks_; }

 private:
  void Forward(wxEvent& event);
  void OnPaintBar(wxPaintEvent& event);

  wxEvtHandler* owner_ = nullptr;
  int placeInset_ = -1;  // the last placement's inset; -1: not placed
  wxWindow* bar_ = nullptr;
  int minute_ = 0;
  int speed_ = 0;
  int marks_[60] = {};
  wxBitmapButton* buttons_[7] = {};

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrViewerControls);
};
