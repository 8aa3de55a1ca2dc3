#include "gui/viewer/fun_dialog.h"

#include <wx/dcbuffer.h>

#include <cstdlib>

#include "core/system.h"

wxIMPLEMENT_DYNAMIC_CLASS(dvrFunDialog, wxFrame);

dvrFunDialog::dvrFunDialog(wxWindow* viewer, int flag)
    // Floating on the viewer and centred on it, so no window manager puts it behind.
    : wxFrame(viewer, wxID_ANY, "", wxDefaultPosition, wxSize(kWidth, kHeight),
              wxBORDER_NONE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP),
      flag_(flag) {
  canvas_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(kWidth, kHeight));
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas_->Bind(wxEVT_PAINT, &dvrFunDialog::OnPaint, this);
  for (wxWindow* w : {static_cast<wxWindow*>(this), canvas_}) {
    w->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { Abort(); });
    w->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent&) { Abort(); });
  }
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      Abort();
    else
      e.Skip();
  });
  // Fixed by the size hints and placed before it is shown: an undecorated frame resized after it
  // was mapped is left 1 x 1 by the window manager.
  SetSizeHints(kWidth, kHeight, kWidth, kHeight);
  if (viewer) CentreOnParent();
  Show();
}

void dvrFunDialog::NextFrame() {
  ++frame_;
  canvas_->Refresh(false);
  canvas_->Update();
}

void dvrFunDialog::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(canvas_);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(77, 77, 77)));
  dc.DrawRectangle(0, 0, kWidth, kHeight);
  if (flag_ != 0 || frame_ < 0) return;
  for (int i = 0; i < 32; ++i) {
    const int v = (i + frame_) % 64;
    const double k = std::abs(v - 32) / 32.0;
    dc.SetBrush(wxBrush(wxColour(static_cast<unsigned char>(k * k * 255), static_cast<unsigned char>(k * 0.5 * 255), 0)));
    dc.DrawRectangle(10 * i, 220, 10, 20);
  }
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(0, 220, kWidth, 1);
  if (frame_ >= kTextFrame) {
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    dc.DrawText(wxString::FromUTF8(Tr("Please wait, searching...")), 16, 16);
    dc.DrawText(wxString::FromUTF8(Tr("Click here to abort")), 16, 48);
  }
}
