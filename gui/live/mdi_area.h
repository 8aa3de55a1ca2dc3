// Our own multi-document area: a black window whose children are captioned panels that the user
// moves by the caption, sizes by the border, iconizes to bars docked along the bottom, maximizes
// inside the area and raises. The toolkit's multi-document frame on GTK is a tab control, so the
// camera windows live here instead. Positions are area coordinates; sizes are outer sizes.
#pragma once
#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <vector>

class dvrMdiChild;

class dvrMdiArea : public wxWindow {
 public:
  dvrMdiArea(wxWindow* parent, wxWindowID id = wxID_ANY);
  ~dvrMdiArea() override;

  // The child panels in creation order.
  const std::vector<dvrMdiChild*>& GetChildFrames() const { return children_; }
  dvrMdiChild* GetActiveChild() const { return active_; }
  // Makes the child the active one (highlighted caption) and raises it; null clears. byPointer:
  // a button press did it, and the raise waits until the click (or double click) is over.
  void ActivateChild(dvrMdiChild* child, bool byPointer = false);
  // Puts the child above every other child that overlaps it.
  void RaiseChild(dvrMdiChild* child);
  void RaiseAfterPointer(dvrMdiChild* child);
  // The children from the bottom of the stack to its top.
  const std::vector<dvrMdiChild*>& GetStacking() const { return stacking_; }
  // Lays the iconized children out as bars along the bottom edge, left to right, row above row.
  void DockIconized();

 private:
  friend class dvrMdiChild;
  void AddChildFrame(dvrMdiChild* child);
  void RemoveChildFrame(dvrMdiChild* child);
  void OnSize(wxSizeEvent& event);
  void OnRaiseTimer(wxTimerEvent& event);

  std::vector<dvrMdiChild*> children_;
  std::vector<dvrMdiChild*> stacking_;
  dvrMdiChild* active_ = nullptr;
  // Hidden parent that a child passes through to be raised.
  wxWindow* holder_ = nullptr;
  wxTimer raiseTimer_;
  wxWeakRef<dvrMdiChild> pendingRaise_;
};

class dvrMdiChild : public wxWindow {
 public:
  static constexpr int kBorder = 3;
  static constexpr int kCaption = 20;
  static constexpr int kBarWidth = 180;
  static constexpr int kButton = 16;

  enum class Part { None, Content, Caption, IconizeButton, MaximizeButton, CloseButton, Left, Right, Top, Bottom,
                    TopLeft, TopRight, BottomLeft, BottomRight };

  dvrMdiChild();
  dvrMdiChild(dvrMdiArea* area, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size);
  bool Create(dvrMdiArea* area, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size);
  ~dvrMdiChild() override;

  void SetTitle(const wxString& title);
  wxString GetTitle() const { return title_; }
  // The title as the caption last drew it, and the caption's room for it (window coordinates).
  wxString GetShownTitle() const { return shownTitle_; }
  wxRect GetTitleRect() const;
  static wxFont CaptionFont();
  void SetIcon(const wxBitmap& icon);

  // As a child frame: each change of state sends the iconize or maximize event after the window
  // has its new size (the size event comes first).
  void Maximize(bool maximize = true);
  void Iconize(bool iconize = true);
  void Restore();
  bool IsMaximized() const { return state_ == State::Maximized; }
  bool IsIconized() const { return state_ == State::Iconized; }
  // The size and place the window returns to from maximized or iconized.
  wxRect GetNormalRect() const { return state_ == State::Normal ? GetRect() : normal_; }

  void Activate(bool byPointer = false);
  bool IsActive() const;
  void Raise() override;

  // The content area inside caption and border, in the window's own coordinates.
  wxRect GetContentRect() const;
  // Outer height minus content height in the normal state.
  static constexpr int DecorationHeight() { return 2 * kBorder + kCaption; }
  Part HitTest(const wxPoint& point) const;

  // Hides the window at once and destroys it from the event loop, so it may be called from the
  // window's own handlers (and from handlers running inside its modal dialogs).
  void DestroyLater();
  bool IsClosing() const { return closing_; }
  dvrMdiArea* GetArea() const { return area_; }

 private:
  enum class State { Normal, Maximized, Iconized };
  friend class dvrMdiArea;

  void Init();
  void SetState(State next);
  void OnPaint(wxPaintEvent& event);
  void OnDecorationMouse(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  wxRect ButtonRect(Part button) const;
  void Detach() { area_ = nullptr; }

  dvrMdiArea* area_ = nullptr;
  wxString title_;
  wxString shownTitle_;
  wxBitmap icon_;
  State state_ = State::Normal;
  wxRect normal_;
  bool closing_ = false;
  // Dragging: the part grabbed, the pointer's screen position and the window's rectangle then.
  Part drag_ = Part::None;
  wxPoint dragStart_;
  wxRect dragRect_;
  Part pressedButton_ = Part::None;

  wxDECLARE_DYNAMIC_CLASS(dvrMdiChild);
  wxDECLARE_EVENT_TABLE();
};
