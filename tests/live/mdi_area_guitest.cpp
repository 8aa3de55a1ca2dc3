// Our multi-document area on a real display: children move, size, maximize, iconize to bars at
// the bottom, restore and raise, by calls and by the pointer on caption, border and buttons, and
// the screen shows it.
#include "gui/live/mdi_area.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "tests/live/live_view_test_util.h"

namespace {

using dvrguitest::PointerAt;
using dvrguitest::Pump;
using dvrguitest::PumpUntil;
using dvrguitest::Screenshot;
using lvtest::Looks;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlack = 0x000000;

dvrguitest::Screenshot Shot() { return lvtest::Shot(); }
// A screenshot once every point of `want` in `w` shows its colour (taken again until then).
Screenshot ShotShowing(const wxWindow* w, std::initializer_list<std::pair<wxPoint, uint32_t>> want) {
  const std::vector<std::pair<wxPoint, uint32_t>> all(want);
  return lvtest::ShotWhen([&](const Screenshot& s) {
    for (const auto& [p, rgb] : all)
      if (!Looks(s, w, p, rgb)) return false;
    return true;
  });
}

// A child whose content is one colour, recording the frame events it receives.
class Probe : public dvrMdiChild {
 public:
  Probe(dvrMdiArea* area, const wxColour& colour, wxPoint pos, wxSize size)
      : dvrMdiChild(area, wxID_ANY, "probe", pos, size) {
    content_ = new wxWindow(this, wxID_ANY, GetContentRect().GetPosition(), GetContentRect().GetSize());
    content_->SetBackgroundColour(colour);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      log += "size ";
      content_->SetSize(GetContentRect());
      e.Skip();
    });
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) { log += e.IsIconized() ? "iconize " : "restore "; });
    Bind(wxEVT_MAXIMIZE, [this](wxMaximizeEvent&) { log += "maximize "; });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      log += "close ";
      e.Skip();  // the area's default: destroyed from the event loop
    });
  }
  std::string log;
  wxWindow* content_;
};

class MdiArea : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "area", wxPoint(0, 0), wxSize(900, 700));
    area_ = new dvrMdiArea(frame_);
    frame_->Show();
    // Shown, and laid out over the frame's client area (the frame's own size comes late).
    ASSERT_TRUE(PumpUntil([&] {
      return area_->IsShownOnScreen() && frame_->GetClientSize().y > 300 && area_->GetSize() == frame_->GetClientSize();
    }));
    a_ = new Probe(area_, *wxRED, wxPoint(20, 20), wxSize(300, 200));
    b_ = new Probe(area_, *wxGREEN, wxPoint(200, 100), wxSize(300, 200));
    ASSERT_TRUE(PumpUntil([&] { return a_->IsShownOnScreen() && b_->IsShownOnScreen(); }));
  }
  void TearDown() override {
    frame_->Destroy();
    dvrguitest::PumpUntilIdle();
  }
  // The area shows `want` at p (a screenshot taken again until it does, or a deadline passes).
  ::testing::AssertionResult At(wxPoint p, uint32_t want) { return Looks(ShotShowing(area_, {{p, want}}), area_, p, want); }

  wxFrame* frame_ = nullptr;
  dvrMdiArea* area_ = nullptr;
  Probe* a_ = nullptr;
  Probe* b_ = nullptr;
};

TEST_F(MdiArea, CallsChangeTheScreen) {
  const wxPoint overlap(250, 150);  // inside both contents
  EXPECT_TRUE(At(overlap, kGreen)) << "the later child is on top";
  a_->Raise();
  EXPECT_TRUE(At(overlap, kRed)) << "raised";

  a_->Move(500, 300);
  const auto moved = ShotShowing(area_, {{wxPoint(600, 400), kRed}, {wxPoint(100, 60), kBlack}});
  EXPECT_TRUE(Looks(moved, area_, wxPoint(600, 400), kRed));
  EXPECT_TRUE(Looks(moved, area_, wxPoint(100, 60), kBlack)) << "nothing left where it was";

  a_->SetSize(150, 120);
  const auto sized = ShotShowing(area_, {{wxPoint(600, 380), kRed}, {wxPoint(700, 460), kBlack}});
  EXPECT_TRUE(Looks(sized, area_, wxPoint(600, 380), kRed));
  EXPECT_TRUE(Looks(sized, area_, wxPoint(700, 460), kBlack));

  a_->Maximize();
  const wxSize s = area_->GetClientSize();
  PumpUntil([&] { return a_->IsMaximized() && a_->GetRect() == wxRect(wxPoint(0, 0), s); });
  EXPECT_TRUE(a_->IsMaximized());
  EXPECT_EQ(a_->GetRect(), wxRect(wxPoint(0, 0), s));
  const auto maxi = ShotShowing(area_, {{wxPoint(s.x - 10, s.y - 10), kRed}, {overlap, kRed}});
  EXPECT_TRUE(Looks(maxi, area_, wxPoint(s.x - 10, s.y - 10), kRed));
  EXPECT_TRUE(Looks(maxi, area_, overlap, kRed)) << "a maximized child covers the others";

  a_->Iconize();
  const wxRect barRect(0, s.y - dvrMdiChild::kBorder - dvrMdiChild::kCaption, dvrMdiChild::kBarWidth,
                       dvrMdiChild::kBorder + dvrMdiChild::kCaption);
  PumpUntil([&] { return a_->IsIconized() && a_->GetRect() == barRect; });
  EXPECT_TRUE(a_->IsIconized());
  EXPECT_EQ(a_->GetRect(), barRect);
  const auto bar = ShotShowing(area_, {{overlap, kGreen}, {wxPoint(600, 380), kBlack}});
  EXPECT_TRUE(Looks(bar, area_, overlap, kGreen)) << "the iconized child left the area";
  EXPECT_TRUE(Looks(bar, area_, wxPoint(600, 380), kBlack));
  const uint32_t caption = lvtest::PixelIn(bar, area_, wxPoint(dvrMdiChild::kBarWidth / 2, s.y - 8));
  EXPECT_FALSE(lvtest::Near(caption, kBlack, 8)) << "a bar at the bottom: " << lvtest::Hex(caption);

  a_->Restore();
  PumpUntil([&] { return !a_->IsIconized() && a_->GetRect() == wxRect(500, 300, 150, 120); });
  EXPECT_FALSE(a_->IsIconized());
  EXPECT_EQ(a_->GetRect(), wxRect(500, 300, 150, 120)) << "back where it was before maximize and iconize";
  EXPECT_TRUE(At(wxPoint(600, 380), kRed));
  EXPECT_EQ(a_->log.find("iconize"), a_->log.find("size maximize size iconize") + 19) << a_->log;
}

TEST_F(MdiArea, EventsFollowTheStateChanges) {
  a_->log.clear();
  a_->Maximize();
  a_->Maximize();  // no change, no event
  a_->Iconize();
  a_->Restore();
  a_->Restore();
  EXPECT_EQ(a_->log, "size maximize size iconize size restore ") << a_->log;
  EXPECT_TRUE(a_->GetContentRect().height > 0);
}

TEST_F(MdiArea, BarsDockLeftToRightAndFollowTheArea) {
  a_->Iconize();
  b_->Iconize();
  const int h = dvrMdiChild::kBorder + dvrMdiChild::kCaption;
  PumpUntil([&] { return b_->GetPosition() == wxPoint(dvrMdiChild::kBarWidth, area_->GetClientSize().y - h); });
  const wxSize s = area_->GetClientSize();
  EXPECT_EQ(a_->GetPosition(), wxPoint(0, s.y - h));
  EXPECT_EQ(b_->GetPosition(), wxPoint(dvrMdiChild::kBarWidth, s.y - h));
  EXPECT_EQ(a_->GetContentRect().height, 0);
  frame_->SetSize(wxSize(700, 500));
  ASSERT_TRUE(PumpUntil([&] { return area_->GetClientSize() != s; }));
  const wxSize t = area_->GetClientSize();
  PumpUntil([&] { return b_->GetPosition() == wxPoint(dvrMdiChild::kBarWidth, t.y - h); });
  EXPECT_EQ(b_->GetPosition(), wxPoint(dvrMdiChild::kBarWidth, t.y - h)) << "bars stay docked at the bottom";
  a_->Restore();
  PumpUntil([&] { return b_->GetPosition() == wxPoint(0, t.y - h); });
  EXPECT_EQ(b_->GetPosition(), wxPoint(0, t.y - h)) << "the remaining bar moves up to the left";
}

TEST_F(MdiArea, PointerOnCaptionBorderAndButtons) {
  wxUIActionSimulator sim;
  a_->Raise();
  Pump();  // the raise's events run
  const int capY = dvrMdiChild::kBorder + dvrMdiChild::kCaption / 2;
  // The pointer moved and there, and the move's event handled.
  const auto moveTo = [&](const wxPoint& at) {
    sim.MouseMove(at);
    PointerAt(at);
    Pump(50);
  };
  // Drag by the caption.
  moveTo(a_->ClientToScreen(wxPoint(60, capY)));
  sim.MouseDown();
  Pump(50);  // the press's event handled
  moveTo(a_->ClientToScreen(wxPoint(60, capY)) + wxPoint(100, 80));
  sim.MouseUp();
  PumpUntil([&] { return a_->GetPosition() == wxPoint(120, 100); });
  EXPECT_EQ(a_->GetPosition(), wxPoint(120, 100));
  EXPECT_TRUE(a_->IsActive());
  // Size by the bottom-right corner.
  moveTo(a_->ClientToScreen(wxPoint(298, 198)));
  sim.MouseDown();
  Pump(50);  // the press's event handled
  moveTo(a_->ClientToScreen(wxPoint(298, 198)) + wxPoint(60, 40));
  sim.MouseUp();
  PumpUntil([&] { return a_->GetSize() == wxSize(360, 240); });
  EXPECT_EQ(a_->GetSize(), wxSize(360, 240));
  EXPECT_TRUE(At(wxPoint(120 + 340, 100 + 220), kRed)) << "the content follows the size";
  // Double click on the caption maximizes, again restores.
  moveTo(a_->ClientToScreen(wxPoint(60, capY)));
  sim.MouseDblClick();
  PumpUntil([&] { return a_->IsMaximized(); });
  EXPECT_TRUE(a_->IsMaximized());
  Pump(700);  // a third click soon after a double click counts as a triple click
  moveTo(a_->ClientToScreen(wxPoint(60, capY)));
  sim.MouseDblClick();
  PumpUntil([&] { return !a_->IsMaximized() && a_->GetRect() == wxRect(120, 100, 360, 240); });
  EXPECT_FALSE(a_->IsMaximized());
  EXPECT_EQ(a_->GetRect(), wxRect(120, 100, 360, 240));
  // The iconize button, then the same button on the bar restores.
  auto click = [&](dvrMdiChild* c, int fromRight, const std::function<bool()>& done) {
    moveTo(c->ClientToScreen(wxPoint(c->GetSize().x - dvrMdiChild::kBorder - fromRight, capY)));
    sim.MouseClick();
    PumpUntil(done);
  };
  const int iconizeButton = 3 * (dvrMdiChild::kButton + 2) - dvrMdiChild::kButton / 2;
  const int maximizeButton = 2 * (dvrMdiChild::kButton + 2) - dvrMdiChild::kButton / 2;
  const int closeButton = (dvrMdiChild::kButton + 2) - dvrMdiChild::kButton / 2;
  click(a_, iconizeButton, [&] { return a_->IsIconized(); });
  EXPECT_TRUE(a_->IsIconized());
  click(a_, iconizeButton, [&] { return !a_->IsIconized(); });
  EXPECT_FALSE(a_->IsIconized());
  click(a_, maximizeButton, [&] { return a_->IsMaximized(); });
  EXPECT_TRUE(a_->IsMaximized());
  click(a_, maximizeButton, [&] { return !a_->IsMaximized(); });
  EXPECT_FALSE(a_->IsMaximized());
  // Close: the close event, then the window goes from the event loop.
  wxWeakRef<wxWindow> gone(a_);
  click(a_, closeButton, [&] { return !gone; });
  EXPECT_FALSE(gone);
  ASSERT_EQ(area_->GetChildFrames().size(), 1u);
  EXPECT_TRUE(At(wxPoint(300, 200), kGreen));
}

// The caption's title room in screen pixels, from a screenshot.
wxImage TitlePicture(const dvrguitest::Screenshot& shot, dvrMdiChild* child) {
  const wxRect room = child->GetTitleRect();
  return shot.Image().GetSubImage(wxRect(child->ClientToScreen(room.GetTopLeft()), room.GetSize()));
}

// A title that does not fit its caption is shortened with an ellipsis, never cut where it then
// reads as another window's title: "[10] Test camera 10" cut after "1" is camera 1's caption.
TEST_F(MdiArea, CaptionTooNarrowForItsTitleIsEllipsized) {
  const wxString ten = "[10] Test camera 10", one = "[10] Test camera 1";
  a_->SetTitle(ten);
  b_->SetTitle(one);
  a_->SetIcon(wxNullBitmap);
  area_->ActivateChild(nullptr);
  wxMemoryDC measure;
  measure.SetFont(dvrMdiChild::CaptionFont());
  const int oneWidth = measure.GetTextExtent(one).x;
  ASSERT_GT(measure.GetTextExtent(ten).x, oneWidth);
  // Both captions with room for the shorter title exactly: the longer one's last digit falls outside.
  for (dvrMdiChild* c : {static_cast<dvrMdiChild*>(a_), static_cast<dvrMdiChild*>(b_)})
    c->SetSize(c->GetSize().x + oneWidth - c->GetTitleRect().width, 120);
  a_->Move(20, 20);
  b_->Move(20, 300);
  PumpUntil([&] { return a_->GetTitleRect().width == oneWidth && b_->GetPosition() == wxPoint(20, 300); });
  ASSERT_EQ(a_->GetTitleRect().width, oneWidth);
  // Both captions drawn: more than their background in their title room.
  const auto shot = lvtest::ShotWhen([&](const Screenshot& s) {
    return s.DistinctColours(wxRect(a_->ClientToScreen(a_->GetTitleRect().GetTopLeft()), a_->GetTitleRect().GetSize())) > 1 &&
           s.DistinctColours(wxRect(b_->ClientToScreen(b_->GetTitleRect().GetTopLeft()), b_->GetTitleRect().GetSize())) > 1;
  });
  EXPECT_EQ(b_->GetShownTitle(), one) << "a title that fits is shown whole";
  const wxString shown = a_->GetShownTitle();
  EXPECT_TRUE(shown.EndsWith("...") || shown.EndsWith(wxString::FromUTF8("\u2026"))) << shown;
  EXPECT_NE(shown, one);
  EXPECT_TRUE(shown.StartsWith("[10] Test")) << shown;
  const wxImage tenPicture = TitlePicture(shot, a_), onePicture = TitlePicture(shot, b_);
  ASSERT_EQ(tenPicture.GetSize(), onePicture.GetSize());
  EXPECT_FALSE(std::equal(tenPicture.GetData(), tenPicture.GetData() + tenPicture.GetWidth() * tenPicture.GetHeight() * 3,
                          onePicture.GetData()))
      << "camera 10's caption looks like camera 1's on " << shot.Path();
  // Given the room, the whole title again.
  a_->SetSize(a_->GetSize().x + 60, 120);
  PumpUntil([&] { return a_->GetShownTitle() == ten; });
  Shot();
  EXPECT_EQ(a_->GetShownTitle(), ten);
}

}  // namespace
