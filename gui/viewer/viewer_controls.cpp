/*
 * Shows a floating tool window beside the viewer with seven transport buttons, a bar of the hour's
 * minutes, and hour skip buttons. Clicks and mouse events on the window and on the bar are passed
 * unchanged to the owner's event handler, which tells them apart by their ids. The owner pushes
 * state in with DrawMinuteBar and SetMinute, and both are painted by OnPaintBar. PlaceAtCorner
 * stores its inset and is applied again on every resize, because the window's outer size is known
 * only once the window manager has decorated it.
 */
#include "gui/viewer/viewer_controls.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>

#include "core/system.h"
#include "gui/viewer/viewer_logic.h"

namespace {
wxString U(const std::string& s) { return wxString::FromUTF8(s); }
const char* const kTips[7] = {wxTRANSLATE("Rewind."),
                              wxTRANSLATE("Play backwards."),
                              wxTRANSLATE("Step one frame backward."),
                              wxTRANSLATE("Stop."),
                              wxTRANSLATE("Step one frame forward."),
                              wxTRANSLATE("Play."),
                              wxTRANSLATE("Fast forward.")};
const wxColour kMarked(194, 30, 0), kMarker(90, 240, 96), kGrey(128, 128, 128);
}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(dvrViewerControls, wxFrame);

dvrViewerControls::dvrViewerControls(wxWindow* owner)
    : wxFrame(owner, wxID_ANY, U(Tr("Viewer controls")), wxDefaultPosition, wxSize(250, 128),
              wxCAPTION | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      owner_(owner ? owner->GetEventHandler() : nullptr) {
  SetBackgroundColour(wxColour(204, 204, 204));
  // The PNG handler is added only once, however many of these windows are made.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  int y = 0;
  for (int i = 0; i < 7; ++i) {
    wxBitmap normal(wxString::Format("resources/buttons/play%d.png", i + 1), wxBITMAP_TYPE_PNG);
    wxBitmap pressed(wxString::Format("resources/buttons/play%dd.png", i + 1), wxBITMAP_TYPE_PNG);
    // A missing image gives a blank 32 × 32 bitmap, so each of the seven buttons still exists with
    // its id.
    if (!normal.IsOk()) normal = wxBitmap(32, 32);
    buttons_[i] = new wxBitmapButton(this, kFirstButton + i, normal, wxPoint(35 * i + 3, 0), wxSize(35, 35), wxBORDER_NONE);
    if (pressed.IsOk()) buttons_[i]->SetBitmapPressed(pressed);
    buttons_[i]->SetToolTip(U(Tr(kTips[i])));
  }
  y = 36;
  bar_ = new wxWindow(this, wxID_ANY, wxPoint(0, y), wxSize(kBarWidth, kBarHeight));
  bar_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  bar_->SetToolTip(U(Tr("Click here to skip to the desired minute of an hour.")));
  bar_->Bind(wxEVT_PAINT, &dvrViewerControls::OnPaintBar, this);
  y += kBarHeight;
  const int cw = kBarWidth;
  int labelH = 0;
  for (int i = 0; i < 7; ++i) {
    // Labels 00 to 50 in steps of 10, then 59 for the last one; each sits at x = i·(width − 14)/6.
    auto* t = new wxStaticText(this, wxID_ANY, wxString::Format("%02d", i < 6 ? 10 * i : 59),
                               wxPoint(i * (cw - 14) / 6, y));
    labelH = std::max(labelH, t->GetSize().y);
  }
  y += labelH;
  auto* back = new wxButton(this, kHourBack, U(Tr("<< hour")), wxPoint(0, y));
  back->SetToolTip(U(Tr("Skip one hour backward.")));
  auto* fwd = new wxButton(this, kHourForward, U(Tr("hour >>")), wxPoint(0, y));
  fwd->SetToolTip(U(Tr("Skip one hour forward.")));
  // GTK buttons are taller and wider than the character count gives: their own minimum.
  fwd->Move(252 - fwd->GetBestSize().x, y);
  y += std::max(back->GetBestSize().y, fwd->GetBestSize().y);
  // The window manager draws the title, with the time, in the caption beside the frame's icon and
  // its buttons: the frame is as wide as that needs, the controls centred in it.
  wxFont captionFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  captionFont.MakeBold();
  // Four caption buttons are assumed, each at least 20 px wide or the text height plus 6.
  const int captionButtons = 4 * std::max(20, GetTextExtent("M").y + 6);
  int titleWidth = 0;
  // " 00:00:00" sizes the title for the time shown in it.
  GetTextExtent(U(Tr("Viewer controls")) + " 00:00:00", &titleWidth, nullptr, nullptr, nullptr, &captionFont);
  const int width = std::max(252, titleWidth + captionButtons + 16);
  // Example: a width of 300 shifts every control right by (300 − 252)/2 = 24 px.
  for (wxWindow* c : GetChildren()) c->Move(c->GetPosition() + wxPoint((width - 252) / 2, 0));
  SetClientSize(width, y);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { Forward(e); });
  // The window manager's close box and Alt+F4: the controls live as long as the search that made
  // them, so the viewer alone closes them.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that cannot be vetoed, such as one at shutdown, still destroys the window.
    if (e.CanVeto())
      e.Veto();
    else
      Destroy();
  });
  // The outer size is known only once the window manager has decorated the shown frame.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    // Only applies once PlaceAtCorner has stored an inset of zero or more.
    if (placeInset_ >= 0) PlaceAtCorner(placeInset_);
  });
  for (wxWindow* w : {static_cast<wxWindow*>(this), bar_}) {
    w->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { Forward(e); });
    w->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { Forward(e); });
    w->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { Forward(e); });
  }
  Show();
}

void dvrViewerControls::PlaceAtCorner(int inset) {
  placeInset_ = inset;
  wxWindow* owner = GetParent();
  if (!owner) return;
  const wxRect v = owner->GetScreenRect();
  const wxRect d = wxDisplay(owner).GetClientArea();
  const wxSize s = GetSize();
  const dvrScreenPoint p =
      ControlsPosition({v.x, v.y, v.width, v.height}, s.x, s.y, inset, {d.x, d.y, d.width, d.height});
  // The window is moved only when the computed corner differs from where it already is.
  if (GetPosition() != wxPoint(p.x, p.y)) Move(p.x, p.y);
}

void dvrViewerControls::Forward(wxEvent& event) {
  if (owner_) owner_->ProcessEvent(event);
}

int dvrViewerControls::SetMinute(int minute) {
  // Values outside 0–59 are clamped, and 1 is always returned; the bar shows the new minute at its
  // next repaint.
  minute_ = std::clamp(minute, 0, 59);
  return 1;
}

void dvrViewerControls::DrawMinuteBar(const int marks[60]) {
  // Any positive count marks the minute, and anything else clears it.
  for (int m = 0; m < 60; ++m) marks_[m] = marks[m] > 0 ? 1 : 0;
  if (bar_) bar_->Refresh(false);
}

void dvrViewerControls::OnPaintBar(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(bar_);
  const int w = bar_->GetClientSize().x, h = bar_->GetClientSize().y;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kGrey));
  dc.DrawRectangle(0, 0, w, h);
  dc.SetBrush(wxBrush(kMarked));
  for (int m = 0; m < 60; ++m)
    if (marks_[m]) dc.DrawRectangle(MinuteCellLeft(m, w), 0, MinuteCellLeft(m + 1, w) - MinuteCellLeft(m, w), h);
  // The marker, line and box positions come from the current minute and speed.
  const dvrMinuteBarShape s = MinuteBarShape(minute_, speed_, w);
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(wxBrush(kMarker));
  dc.DrawRectangle(s.markerX0, 1, s.markerX1 - s.markerX0, h - 2);
  dc.DrawLine(s.lineX0, h / 2, s.lineX1, h / 2);
  dc.DrawRectangle(s.boxX0, h / 2 - 2, s.boxX1 - s.boxX0 + 1, 5);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, w, h);
}
