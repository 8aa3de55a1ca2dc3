/*
 * Multiple-document area that does its own drawing. dvrMdiArea is a plain window that keeps its
 * child panels in creation order (children_) and in stacking order (stacking_, last on top),
 * tracks the active child, docks iconized children as bars along its bottom and keeps maximized
 * children filling it. Each dvrMdiChild paints its own border, caption, icon, title and three
 * buttons, and handles pointer events on them to move, resize, maximize, iconize, restore and
 * close itself. Children join the area in Create and leave it in DestroyLater or their destructor.
 * A raise re-adds the child through a hidden holder window, and a raise started by a pointer press
 * waits on a timer until the buttons are up.
 */
#include "gui/live/mdi_area.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>

namespace {

const wxColour kAreaColour(0, 0, 0);
const wxColour kBorderColour(72, 72, 80);
const wxColour kActiveCaption(40, 74, 140);
const wxColour kInactiveCaption(88, 88, 96);
const wxColour kActiveText(255, 255, 255);
const wxColour kInactiveText(200, 200, 200);

// Height of an iconized bar: the top border plus the caption.
int BarHeight() { return dvrMdiChild::kBorder + dvrMdiChild::kCaption; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The area

dvrMdiArea::dvrMdiArea(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE,
               "dvrMdiArea") {
  SetBackgroundColour(kAreaColour);
  // A hidden 1x1 window that RaiseChild passes a child through, so the child is added to this area
  // again at the top of the painting order.
  holder_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(1, 1));
  holder_->Hide();
  // Owned by the area, so wxEVT_TIMER reaches OnRaiseTimer.
  raiseTimer_.SetOwner(this);
  Bind(wxEVT_SIZE, &dvrMdiArea::OnSize, this);
  Bind(wxEVT_TIMER, &dvrMdiArea::OnRaiseTimer, this);
}

dvrMdiArea::~dvrMdiArea() {
  raiseTimer_.Stop();
  // The children are destroyed by the window base after this destructor; they must not call back.
  for (dvrMdiChild* c : children_) c->Detach();
  children_.clear();
  stacking_.clear();
  active_ = nullptr;
}

void dvrMdiArea::AddChildFrame(dvrMdiChild* child) {
  // A new child starts on top of the stack.
  children_.push_back(child);
  stacking_.push_back(child);
}

void dvrMdiArea::RaiseChild(dvrMdiChild* child) {
  auto it = std::find(stacking_.begin(), stacking_.end(), child);
  // A child not in the stack (already removed, or of another area) is ignored.
  if (it == stacking_.end()) return;
  // Nothing above it covers it: the screen would not change, so the stack stays as it is.
  const wxRect r = child->GetRect();
  bool covered = false;
  // Only shown children above it whose rectangle overlaps its own count as covering it.
  for (auto above = it + 1; above != stacking_.end() && !covered; ++above)
    covered = (*above)->IsShown() && (*above)->GetRect().Intersects(r);
  if (!covered) return;
  stacking_.erase(it);
  stacking_.push_back(child);
  // GTK paints overlapping children in the order they were added to their parent, whatever the
  // stacking of their windows, so a child is raised by adding it again. Shown again at once: its
  // windows (an OpenGL view's among them) exist again before anything draws.
  const bool shown = child->IsShown();
  // Reparenting away and back puts the child last among the area's children; the Hide and Show
  // that follow restore its visibility.
  child->Reparent(holder_);
  child->Reparent(this);
  child->Hide();
  if (shown) child->Show();
}

void dvrMdiArea::RaiseAfterPointer(dvrMdiChild* child) {
  pendingRaise_ = child;
  // A raise re-creates the child's windows, which would split a double click or end a drag:
  // it waits until the double-click time has passed and the buttons are up.
  const int wait = std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 200) + 50;
  // StartOnce restarts the timer, so a newer request replaces both the pending child and the
  // earlier wait.
  raiseTimer_.StartOnce(wait);
}

void dvrMdiArea::OnRaiseTimer(wxTimerEvent&) {
  dvrMdiChild* c = pendingRaise_.get();
  // Nothing pending: the timer has nothing to raise.
  if (!c) return;
  const wxMouseState m = wxGetMouseState();
  // While any button is down or the child holds the capture (a drag), the check repeats every 100
  // ms.
  if (m.LeftIsDown() || m.RightIsDown() || m.MiddleIsDown() || c->HasCapture()) {
    raiseTimer_.StartOnce(100);
    return;
  }
  pendingRaise_ = nullptr;
  // A child that began closing in the meantime is not raised.
  if (!c->IsClosing()) RaiseChild(c);
}

void dvrMdiArea::RemoveChildFrame(dvrMdiChild* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  // A second call for the same child (DestroyLater, then the destructor) finds nothing and
  // returns.
  if (it == children_.end()) return;
  children_.erase(it);
  // A child is always in both lists or in neither, so this find succeeds.
  stacking_.erase(std::find(stacking_.begin(), stacking_.end(), child));
  if (active_ == child) active_ = nullptr;
  // Removing an iconized child docks the remaining bars again, closing its gap.
  if (child->IsIconized()) DockIconized();
}

void dvrMdiArea::ActivateChild(dvrMdiChild* child, bool byPointer) {
  // Closing children and children of another area are refused; null is accepted and leaves no
  // child active.
  if (child && (child->IsClosing() || child->GetArea() != this)) return;
  dvrMdiChild* old = active_;
  active_ = child;
  // Activate events go out only on a real change; both children are refreshed so their captions
  // change colour.
  if (old != child) {
    if (old) {
      old->Refresh();
      wxActivateEvent off(wxEVT_ACTIVATE, false, old->GetId());
      off.SetEventObject(old);
      old->HandleWindowEvent(off);
    }
    if (child) {
      child->Refresh();
      wxActivateEvent on(wxEVT_ACTIVATE, true, child->GetId());
      on.SetEventObject(child);
      child->HandleWindowEvent(on);
    }
  }
  if (!child) return;
  // A pointer press waits to raise; any other activation raises at once.
  if (byPointer)
    RaiseAfterPointer(child);
  else
    child->Raise();
}

void dvrMdiArea::DockIconized() {
  const wxSize area = GetClientSize();
  const int h = BarHeight();
  // Bars fill rows from the bottom-left corner, left to right in creation order. A row wraps when
  // the next bar would pass the right edge, moving one bar height up: in an area 2.5 bar widths
  // wide, bars sit at x 0 and one bar width, and the third starts a new row. The first bar of a
  // row is always placed, even when it is wider than the area.
  int x = 0, y = area.y - h;
  for (dvrMdiChild* c : children_) {
    if (!c->IsIconized()) continue;
    if (x > 0 && x + dvrMdiChild::kBarWidth > area.x) {
      x = 0;
      y -= h;
    }
    c->SetSize(x, y, dvrMdiChild::kBarWidth, h);
    x += dvrMdiChild::kBarWidth;
  }
}

void dvrMdiArea::OnSize(wxSizeEvent& event) {
  const wxSize area = GetClientSize();
  for (dvrMdiChild* c : children_)
    if (c->IsMaximized()) c->SetSize(0, 0, area.x, area.y);
  DockIconized();
  event.Skip();
}

// ---------------------------------------------------------------------------------------------
// The child panels

wxIMPLEMENT_DYNAMIC_CLASS(dvrMdiChild, wxWindow);

wxBEGIN_EVENT_TABLE(dvrMdiChild, wxWindow)
  EVT_PAINT(dvrMdiChild::OnPaint)
  EVT_MOUSE_CAPTURE_LOST(dvrMdiChild::OnCaptureLost)
  EVT_CLOSE(dvrMdiChild::OnCloseWindow)
wxEND_EVENT_TABLE()

dvrMdiChild::dvrMdiChild() = default;

dvrMdiChild::dvrMdiChild(dvrMdiArea* area, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size) {
  Create(area, id, title, pos, size);
}

bool dvrMdiChild::Create(dvrMdiArea* area, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size) {
  if (!wxWindow::Create(area, id, pos, size, wxFULL_REPAINT_ON_RESIZE | wxCLIP_CHILDREN, "dvrMdiChild"))
    return false;
  area_ = area;
  title_ = title;
  // OnPaint covers every pixel, which wxAutoBufferedPaintDC needs.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  area_->AddChildFrame(this);
  // Bound (not in the table) so it runs before any derived class's pointer handlers: those see
  // only the events their content hands on, never the caption's or the border's.
  Bind(wxEVT_LEFT_DOWN, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_LEFT_UP, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_LEFT_DCLICK, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_MIDDLE_DOWN, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_MIDDLE_UP, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_MIDDLE_DCLICK, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_RIGHT_DOWN, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_RIGHT_UP, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_RIGHT_DCLICK, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_MOTION, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_ENTER_WINDOW, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_LEAVE_WINDOW, &dvrMdiChild::OnDecorationMouse, this);
  Bind(wxEVT_MOUSEWHEEL, &dvrMdiChild::OnDecorationMouse, this);
  return true;
}

dvrMdiChild::~dvrMdiChild() {
  // The capture is released before the window goes.
  if (HasCapture()) ReleaseMouse();
  if (area_) area_->RemoveChildFrame(this);
}

void dvrMdiChild::SetTitle(const wxString& title) {
  // An unchanged title causes no redraw, and a changed one redraws only the caption strip.
  if (title == title_) return;
  title_ = title;
  RefreshRect(wxRect(0, 0, GetSize().x, kBorder + kCaption));
}

void dvrMdiChild::SetIcon(const wxBitmap& icon) {
  if (!icon.IsOk()) {
    icon_ = wxBitmap();
  } else {
    wxImage img = icon.ConvertToImage();
    // The icon is scaled to a square of kButton pixels for the caption.
    icon_ = wxBitmap(img.Scale(kButton, kButton, wxIMAGE_QUALITY_HIGH));
  }
  Refresh();
}

void dvrMdiChild::SetState(State next) {
  // The same state, or a child without an area, changes nothing and sends no events.
  if (next == state_ || !area_) return;
  const State prev = state_;
  // normal_ is updated only when leaving Normal, so it keeps the rectangle to return to from
  // either other state: after Maximized, then Iconized, then Normal, the child gets back the
  // rectangle it had before maximizing.
  if (prev == State::Normal) normal_ = GetRect();
  state_ = next;
  switch (next) {
    case State::Normal: SetSize(normal_); break;
    case State::Maximized: SetSize(wxRect(wxPoint(0, 0), area_->GetClientSize())); break;
    // DockIconized gives an iconized child its bar position and size.
    case State::Iconized: break;  // docked below
  }
  // Docking runs on every change, so leaving Iconized also closes that bar's gap.
  area_->DockIconized();
  if (next != State::Iconized) Raise();
  Refresh();
  // A child that leaves Iconized first gets an un-iconize event, then an iconize or maximize event
  // for its new state.
  if (prev == State::Iconized) {
    wxIconizeEvent e(GetId(), false);
    e.SetEventObject(this);
    HandleWindowEvent(e);
  }
  if (next == State::Iconized) {
    wxIconizeEvent e(GetId(), true);
    e.SetEventObject(this);
    HandleWindowEvent(e);
  } else if (next == State::Maximized) {
    wxMaximizeEvent e(GetId());
    e.SetEventObject(this);
    HandleWindowEvent(e);
  }
}

void dvrMdiChild::Maximize(bool maximize) { SetState(maximize ? State::Maximized : State::Normal); }
void dvrMdiChild::Iconize(bool iconize) { SetState(iconize ? State::Iconized : State::Normal); }
void dvrMdiChild::Restore() { SetState(State::Normal); }

void dvrMdiChild::Activate(bool byPointer) {
  if (area_) area_->ActivateChild(this, byPointer);
}

bool dvrMdiChild::IsActive() const { return area_ && area_->GetActiveChild() == this; }

void dvrMdiChild::Raise() {
  // A closing child is never raised.
  if (closing_ || !area_) return;
  area_->RaiseChild(this);
}

wxRect dvrMdiChild::GetContentRect() const {
  const wxSize s = GetSize();
  const int top = kBorder + kCaption;
  // Iconized: the content has zero height and only the caption shows.
  if (IsIconized()) return wxRect(kBorder, top, std::max(s.x - 2 * kBorder, 0), 0);
  return wxRect(kBorder, top, std::max(s.x - 2 * kBorder, 0), std::max(s.y - top - kBorder, 0));
}

wxFont dvrMdiChild::CaptionFont() {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // The caption font is at most 9 points, and bold.
  font.SetPointSize(std::min(font.GetPointSize(), 9));
  font.MakeBold();
  return font;
}

wxRect dvrMdiChild::GetTitleRect() const {
  // The title starts after the icon, when one is set, and ends 4 px before the iconize button; its
  // width is never negative.
  const int x = kBorder + 4 + (icon_.IsOk() ? kButton + 2 : 0);
  return wxRect(x, kBorder, std::max(0, ButtonRect(Part::IconizeButton).x - 4 - x), kCaption);
}

wxRect dvrMdiChild::ButtonRect(Part button) const {
  const int w = GetSize().x;
  // Buttons are 14 px high, centred vertically in the caption.
  const int y = kBorder + (kCaption - 14) / 2;
  int slot;
  switch (button) {
    case Part::CloseButton: slot = 1; break;
    case Part::MaximizeButton: slot = 2; break;
    case Part::IconizeButton: slot = 3; break;
    default: return wxRect();
  }
  // Slots are counted from the right edge: close is rightmost, then maximize, then iconize, each
  // kButton + 2 px further left.
  return wxRect(w - kBorder - slot * (kButton + 2), y, kButton, 14);
}

dvrMdiChild::Part dvrMdiChild::HitTest(const wxPoint& p) const {
  const wxSize s = GetSize();
  if (p.x < 0 || p.y < 0 || p.x >= s.x || p.y >= s.y) return Part::None;
  // Buttons are tested first, so they win over the border corners.
  for (Part b : {Part::CloseButton, Part::MaximizeButton, Part::IconizeButton})
    if (ButtonRect(b).Contains(p)) return b;
  // Only a normal child has resize edges; a corner reaches kBorder + 8 px along each of its two
  // edges, so a point on the top border within that distance of the left edge is TopLeft.
  if (state_ == State::Normal) {
    const int corner = kBorder + 8;
    const bool left = p.x < kBorder, right = p.x >= s.x - kBorder;
    const bool top = p.y < kBorder, bottom = p.y >= s.y - kBorder;
    const bool nearLeft = p.x < corner, nearRight = p.x >= s.x - corner;
    const bool nearTop = p.y < corner, nearBottom = p.y >= s.y - corner;
    if ((top && nearLeft) || (left && nearTop)) return Part::TopLeft;
    if ((top && nearRight) || (right && nearTop)) return Part::TopRight;
    if ((bottom && nearLeft) || (left && nearBottom)) return Part::BottomLeft;
    if ((bottom && nearRight) || (right && nearBottom)) return Part::BottomRight;
    if (left) return Part::Left;
    if (right) return Part::Right;
    if (top) return Part::Top;
    if (bottom) return Part::Bottom;
  }
  // In the other states the top border also counts as caption, and points on the side or bottom
  // borders hit nothing.
  if (p.y < kBorder + kCaption) return Part::Caption;
  return GetContentRect().Contains(p) ? Part::Content : Part::None;
}

void dvrMdiChild::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize s = GetSize();
  const bool active = IsActive();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kBorderColour));
  // Painted in layers: border colour over everything, then the caption, then the black content.
  dc.DrawRectangle(0, 0, s.x, s.y);
  dc.SetBrush(wxBrush(active ? kActiveCaption : kInactiveCaption));
  dc.DrawRectangle(kBorder, kBorder, s.x - 2 * kBorder, kCaption);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(GetContentRect());
  if (icon_.IsOk()) dc.DrawBitmap(icon_, kBorder + 2, kBorder + (kCaption - kButton) / 2, true);
  dc.SetFont(CaptionFont());
  dc.SetTextForeground(active ? kActiveText : kInactiveText);
  const wxRect room = GetTitleRect();
  shownTitle_.clear();
  if (room.width > 0) {
    wxDCClipper clip(dc, room);
    const int th = dc.GetCharHeight();
    // Cut at the edge, "[10] Test camera 10" would read as camera 1's title.
    shownTitle_ = wxControl::Ellipsize(title_, dc, wxELLIPSIZE_END, room.width);
    dc.DrawText(shownTitle_, room.x, kBorder + (kCaption - th) / 2);
  }
  // The three buttons: iconize (or restore from the bar), maximize or restore, close.
  const wxColour glyph = active ? kActiveText : kInactiveText;
  for (Part b : {Part::IconizeButton, Part::MaximizeButton, Part::CloseButton}) {
    const wxRect r = ButtonRect(b);
    dc.SetPen(wxPen(glyph));
    // A pressed button is filled with the border colour.
    dc.SetBrush(wxBrush(pressedButton_ == b ? kBorderColour : (active ? kActiveCaption : kInactiveCaption)));
    dc.DrawRectangle(r);
    const int x0 = r.x + 4, x1 = r.GetRight() - 4, y0 = r.y + 3, y1 = r.GetBottom() - 3;
    dc.SetPen(wxPen(glyph, 2));
    // The restore glyph (two overlapping frames) replaces maximize on a maximized child and
    // iconize on an iconized one.
    const bool restoreGlyph = (b == Part::MaximizeButton && IsMaximized()) || (b == Part::IconizeButton && IsIconized());
    if (b == Part::CloseButton) {
      dc.DrawLine(x0, y0, x1 + 1, y1 + 1);
      dc.DrawLine(x1, y0, x0 - 1, y1 + 1);
    } else if (restoreGlyph) {
      dc.SetPen(wxPen(glyph, 1));
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.DrawRectangle(x0 + 2, y0, x1 - x0 - 1, y1 - y0 - 1);
      dc.DrawRectangle(x0, y0 + 2, x1 - x0 - 1, y1 - y0 - 1);
    } else if (b == Part::MaximizeButton) {
      dc.SetPen(wxPen(glyph, 1));
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.DrawRectangle(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
      dc.DrawLine(x0, y0 + 1, x1 + 1, y0 + 1);
    } else {
      dc.DrawLine(x0, y1, x1 + 1, y1);
    }
  }
}

void dvrMdiChild::OnDecorationMouse(wxMouseEvent& event) {
  // Events handed on by the content (the camera view) belong to the derived window.
  if (event.GetEventObject() != this) {
    event.Skip();
    return;
  }
  const wxPoint p = event.GetPosition();
  const Part part = HitTest(p);
  const wxEventType type = event.GetEventType();

  if (type == wxEVT_LEFT_DCLICK) {
    // A double click on the caption restores an iconized or maximized child and maximizes a normal
    // one; the event goes no further in any case.
    if (part == Part::Caption) IsIconized() || IsMaximized() ? Restore() : Maximize();
    return;
  }
  // Any button press activates the child, with the raise delayed until the pointer is done.
  if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN) Activate(true);
  if (type == wxEVT_LEFT_DOWN) {
    if (part == Part::IconizeButton || part == Part::MaximizeButton || part == Part::CloseButton) {
      pressedButton_ = part;
      RefreshRect(ButtonRect(part));
    } else if (part == Part::Caption && state_ == State::Normal) {
      drag_ = Part::Caption;
    } else if (part != Part::Content && part != Part::Caption && part != Part::None && state_ == State::Normal) {
      drag_ = part;
    } else {
      return;
    }
    // Later motion is measured from this start point and rectangle, not step by step.
    dragStart_ = ClientToScreen(p);
    dragRect_ = GetRect();
    if (!HasCapture()) CaptureMouse();
    return;
  }
  if (type == wxEVT_LEFT_UP) {
    if (HasCapture()) ReleaseMouse();
    const Part pressed = pressedButton_;
    pressedButton_ = Part::None;
    drag_ = Part::None;
    if (pressed != Part::None) {
      RefreshRect(ButtonRect(pressed));
      // A button acts only when released over the button it was pressed on; moving off it cancels
      // the press.
      if (pressed == part) {
        if (pressed == Part::CloseButton) Close();
        else if (pressed == Part::MaximizeButton) IsMaximized() ? Restore() : Maximize();
        else IsIconized() ? Restore() : Iconize();
      }
    }
    return;
  }
  // Other event types (middle or right release, wheel, enter, leave) stop here.
  if (type != wxEVT_MOTION) return;
  if (drag_ == Part::None) {
    // Without a drag, motion only sets the cursor for the edge or corner under the pointer.
    wxStockCursor c = wxCURSOR_ARROW;
    switch (part) {
      case Part::Left: case Part::Right: c = wxCURSOR_SIZEWE; break;
      case Part::Top: case Part::Bottom: c = wxCURSOR_SIZENS; break;
      case Part::TopLeft: case Part::BottomRight: c = wxCURSOR_SIZENWSE; break;
      case Part::TopRight: case Part::BottomLeft: c = wxCURSOR_SIZENESW; break;
      default: break;
    }
    SetCursor(wxCursor(c));
    return;
  }
  if (!area_) return;
  const wxPoint d = ClientToScreen(p) - dragStart_;
  const wxSize area = area_->GetClientSize();
  wxRect r = dragRect_;
  if (drag_ == Part::Caption) {
    // The caption stays within reach.
    r.x = std::clamp(r.x + d.x, 40 - r.width, std::max(area.x - 40, 0));
    r.y = std::clamp(r.y + d.y, 0, std::max(area.y - kCaption, 0));
    Move(r.x, r.y);
    return;
  }
  // The smallest size still holds the buttons, the borders and 40 px of title, and 16 px of
  // content below the decorations.
  const int minW = 4 * kButton + 2 * kBorder + 40, minH = DecorationHeight() + 16;
  const bool west = drag_ == Part::Left || drag_ == Part::TopLeft || drag_ == Part::BottomLeft;
  const bool east = drag_ == Part::Right || drag_ == Part::TopRight || drag_ == Part::BottomRight;
  const bool north = drag_ == Part::Top || drag_ == Part::TopLeft || drag_ == Part::TopRight;
  const bool south = drag_ == Part::Bottom || drag_ == Part::BottomLeft || drag_ == Part::BottomRight;
  if (east) r.width = std::max(dragRect_.width + d.x, minW);
  if (south) r.height = std::max(dragRect_.height + d.y, minH);
  if (west) {
    r.width = std::max(dragRect_.width - d.x, minW);
    // Dragging a west edge keeps the right edge where it was.
    r.x = dragRect_.GetRight() + 1 - r.width;
  }
  if (north) {
    r.height = std::max(dragRect_.height - d.y, minH);
    // The top never goes above 0, and the height is worked out again so the bottom stays fixed:
    // with the bottom at 99 and a drag to y = -20, the top becomes 0 and the height 100.
    r.y = std::max(dragRect_.GetBottom() + 1 - r.height, 0);
    r.height = dragRect_.GetBottom() + 1 - r.y;
  }
  SetSize(r);
}

void dvrMdiChild::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Losing the capture drops the drag and the pressed button without acting on them.
  drag_ = Part::None;
  pressedButton_ = Part::None;
}

// A close is never vetoed; the child is removed at once and destroyed later.
void dvrMdiChild::OnCloseWindow(wxCloseEvent&) { DestroyLater(); }

void dvrMdiChild::DestroyLater() {
  // Runs only once per child.
  if (closing_) return;
  closing_ = true;
  if (HasCapture()) ReleaseMouse();
  Hide();
  // Leaving the area right away means no activation, raise or docking reaches the child; the weak
  // reference skips the Destroy if the window is already gone when the call runs.
  if (area_) area_->RemoveChildFrame(this);
  wxWeakRef<wxWindow> self(this);
  wxTheApp->CallAfter([self]() {
    if (self) self->Destroy();
  });
}
