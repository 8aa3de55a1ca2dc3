/*
 * Shows a modal search dialog over the viewer's playback engine: a calendar marking the recorded
 * days, a 24-hour chart of recorded minutes for the checked cameras, text fields for the moment,
 * and a camera list. Picking a day, from the calendar or from a typed date, cancels any running
 * load and starts a new one on a worker thread. While that load runs, chart drawing and "Search"
 * are held back and a 40 ms timer copies the worker's percentage into the gauge. The worker posts
 * a numbered event when it finishes, and only the event whose number matches the latest load is
 * used. "Search" may wait for that result before it writes the request into the engine and ends
 * the modal run with 1.
 */
#include "gui/viewer/search_dialog.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "core/system.h"
#include "gui/message_box.h"
#include "gui/viewer/viewer_logic.h"
#include "store/file_system.h"
#include "store/playback.h"

namespace {
wxString U(const std::string& s) { return wxString::FromUTF8(s); }

// The playback argument is not used here; the days come from the global file system, and none come
// back when it does not exist.
std::vector<dvrRecordDate> StoreDays(dvrPlayback&) {
  std::vector<dvrRecordDate> out;
  dvrFileSystem* fs = g_fileSystem;
  if (!fs) return out;
  // Only the first n slots that ListRecordedDays reports are copied, so days past kDayListCapacity
  // are never seen.
  std::vector<dvrDateSlot> slots(kDayListCapacity);
  const int n = fs->ListRecordedDays(slots.data(), static_cast<int>(slots.size()));
  for (int i = 0; i < n; ++i) out.push_back(slots[i].date);
  return out;
}
// The calendar's source of days when no remote source is given; SetDayLister swaps it.
std::vector<dvrRecordDate> (*g_dayLister)(dvrPlayback&) = StoreDays;
// Empty unless SetLoadProgressHook sets it; each load copies it when the load starts.
std::function<void(int, const std::atomic<bool>&)> g_loadProgressHook;

wxDEFINE_EVENT(kEvtDayLoaded, wxThreadEvent);

const wxColour kChartBack(191, 191, 191), kRecorded(255, 51, 51), kUnder(77, 255, 77);
}  // namespace

void dvrSearchDialog::SetLoadProgressHook(std::function<void(int, const std::atomic<bool>&)> hook) {
  g_loadProgressHook = std::move(hook);
}

void dvrSearchDialog::SetDayLister(std::vector<dvrRecordDate> (*lister)(dvrPlayback&)) {
  // A null lister restores the local store as the source.
  g_dayLister = lister ? lister : StoreDays;
}

wxIMPLEMENT_DYNAMIC_CLASS(dvrSearchDialog, wxDialog);

dvrSearchDialog::dvrSearchDialog(wxWindow* parent, dvrPlayback* playback, const std::vector<dvrSearchCamera>& cameras,
                                 std::function<std::vector<dvrRecordDate>()> remoteDays)
    : wxDialog(parent, wxID_ANY, U(Tr("Search")), wxDefaultPosition, wxSize(780, 400),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      playback_(playback),
      cameras_(cameras),
      timer_(this, kChartTimer),
      progressTimer_(this, kProgressTimer),
      remoteDays_(std::move(remoteDays)) {
  // The dialog begins from the day searched last, today before any search.
  wxDateTime start = wxDateTime::Today();
  // The engine's last search counts only if it names a real date, so a day past the month's end,
  // such as February 30, falls back to today.
  const bool searched = playback_->searchYear >= 1900 && playback_->searchMonth >= 1 && playback_->searchMonth <= 12 &&
                        playback_->searchDay >= 1 &&
                        playback_->searchDay <= static_cast<uint32_t>(wxDateTime::GetNumberOfDays(
                                                    static_cast<wxDateTime::Month>(playback_->searchMonth - 1),
                                                    static_cast<int>(playback_->searchYear)));
  if (searched)
    start.Set(static_cast<wxDateTime::wxDateTime_t>(playback_->searchDay),
              static_cast<wxDateTime::Month>(playback_->searchMonth - 1), static_cast<int>(playback_->searchYear));
  calendar_ = new wxGenericCalendarCtrl(this, wxID_ANY, start, wxPoint(8, 8), wxDefaultSize,
                                        wxCAL_MONDAY_FIRST | wxCAL_SHOW_HOLIDAYS, "CalendarCtrl");
  calendar_->SetToolTip(U(Tr("First, select a date by clicking on this calendar.\nAfter that, select a more specific moment of time from the right-hand side.")));
  {
    wxClientDC dc(this);
    // Each hour column is two characters wide but never narrower than 18 px, so a character width
    // of 8 gives 18 and a chart 25 × 18 = 450 px wide.
    w_ = std::max(18, 2 * dc.GetCharWidth());
  }
  // This runs before the chart exists; Redraw inside it does nothing while ready_ is still 0.
  MarkRecordedDays();
  const int k = GetCharHeight();
  chart_ = new wxWindow(this, wxID_ANY, wxPoint(285, 8), wxSize(25 * w_, kChartHeight));
  chart_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  chart_->Bind(wxEVT_PAINT, &dvrSearchDialog::OnPaintChart, this);
  chart_->Bind(wxEVT_MOTION, &dvrSearchDialog::OnChartMouse, this);
  chart_->Bind(wxEVT_LEFT_DOWN, &dvrSearchDialog::OnChartMouse, this);
  chart_->Bind(wxEVT_LEAVE_WINDOW, &dvrSearchDialog::OnChartMouse, this);
  for (int h = 0; h < 24; ++h) {
    // Hour buttons carry the ids kFirstHourButton + h, so OnHourButton gets the hour back from the
    // id.
    auto* b = new wxButton(this, kFirstHourButton + h, wxString::Format("%02d", h), wxPoint(285 + ChartCellLeft(h, w_), 210),
                           wxSize(w_, k + 1), wxBU_EXACTFIT);
    b->SetMinSize(wxSize(w_, k + 1));
    b->SetSize(wxSize(w_, std::max(k + 1, b->GetBestSize().y)));
  }
  const int labels[6] = {0, 12, 24, 36, 48, 59};
  // Minute labels on the chart's left edge, one every 40 px.
  for (int j = 0; j < 6; ++j) new wxStaticText(this, wxID_ANY, wxString::Format("%d", labels[j]), wxPoint(265, 40 * j + 2));
  const int rowY = 215 + std::max(k + 1, 30);
  new wxStaticText(this, wxID_ANY, U(Tr("Date")), wxPoint(280, rowY + 3));
  auto field = [&](int x, int y, int w, const wxString& text) {
    auto* t = new wxTextCtrl(this, wxID_ANY, text, wxPoint(x, y), wxSize(w, -1));
    return t;
  };
  // An engine field of 0 leaves its text box empty rather than showing zeros.
  fields_[0] = field(330, rowY, 70, playback_->searchYear > 0 ? wxString::Format("%04u", playback_->searchYear) : "");
  fields_[1] = field(405, rowY, 50, playback_->searchMonth > 0 ? wxString::Format("%02u", playback_->searchMonth) : "");
  fields_[2] = field(460, rowY, 50, playback_->searchDay > 0 ? wxString::Format("%02u", playback_->searchDay) : "");
  const int timeY = rowY + fields_[0]->GetSize().y + 6;
  new wxStaticText(this, wxID_ANY, U(Tr("Time")), wxPoint(280, timeY + 3));
  fields_[3] = field(405, timeY, 50, "");
  new wxStaticText(this, wxID_ANY, ":", wxPoint(456, timeY + 3));
  fields_[4] = field(460, timeY, 50, "");
  search_ = new wxButton(this, kSearchButton, U(Tr("Search")), wxPoint(530, rowY), wxSize(100, 30));
  // Search stays disabled until a day has loaded with frames.
  search_->Enable(false);
  // The progress of a day load: below the time row, hidden while no load runs.
  const int progressY = timeY + fields_[3]->GetSize().y + 8;
  indexing_ = new wxStaticText(this, wxID_ANY, U(Tr("Indexing...")), wxPoint(280, progressY + 3));
  gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(380, progressY), wxSize(250, -1));
  abort_ = new wxButton(this, wxID_ANY, U(Tr("Abort")), wxPoint(640, progressY), wxSize(100, -1));
  ShowLoading(false);
  const int listY = calendar_->GetRect().GetBottom() + 10;
  cameraList_ = new wxCheckListBox(this, kCameraList, wxPoint(8, listY), wxSize(250, 200));
  cameraList_->SetToolTip(U(Tr("Select the cameras that are included in search.")));
  // Every window is hidden first, then only the cameras listed here, at most kMaxCameras of them,
  // are checked and shown, each with its board input.
  std::fill(std::begin(playback_->windowShown), std::end(playback_->windowShown), 0u);
  const size_t n = std::min<size_t>(cameras_.size(), dvrPlayback::kMaxCameras);
  playback_->searchCameraCount = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    cameraList_->Append(U(cameras_[i].name));
    cameraList_->Check(static_cast<unsigned>(i));
    playback_->windowShown[i] = 1;
    playback_->windowInput[i] = static_cast<uint32_t>(cameras_[i].input);
  }
  // The dialog grows to hold its controls at the toolkit's sizes.
  int right = 780, bottom = 400;
  for (wxWindow* c : GetChildren()) {
    right = std::max(right, c->GetRect().GetRight() + 10);
    bottom = std::max(bottom, c->GetRect().GetBottom() + 10);
  }
  // The client size only grows: the larger of the current size and the children's extent plus a 10
  // px margin.
  SetClientSize(std::max(GetClientSize().x, right), std::max(GetClientSize().y, bottom));
  Bind(wxEVT_BUTTON, &dvrSearchDialog::OnSearch, this, kSearchButton);
  Bind(wxEVT_BUTTON, &dvrSearchDialog::OnHourButton, this, kFirstHourButton, kFirstHourButton + 23);
  calendar_->Bind(wxEVT_CALENDAR_SEL_CHANGED, &dvrSearchDialog::OnDateSelected, this);
  cameraList_->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent&) { Redraw(); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Redraw(); }, kChartTimer);
  // The worker writes loadPercent_; this 40 ms tick is the only place the GUI thread reads it,
  // clamped to 0–100.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { gauge_->SetValue(std::clamp(loadPercent_.load(), 0, 100)); },
       kProgressTimer);
  Bind(kEvtDayLoaded, &dvrSearchDialog::OnLoadDone, this);
  // Raised once it is up: a window manager that maps the viewer after the dialog stacks the viewer
  // on top, and a modal dialog behind its parent cannot be reached.
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    event.Skip();
    // CallAfter puts the raise after the show has been handled.
    if (event.IsShown()) CallAfter([this] { Raise(); });
  });
  abort_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AbortLoad(); });
  // From here on Redraw and SetHourField act; SelectDay below needs both.
  ready_ = 1;
  // That day's hours are shown at once, as a click on it would show them.
  SelectDay(start.GetYear(), static_cast<int>(start.GetMonth()), start.GetDay());
  if (searched) {
    // Restored after SelectDay because SelectDay leaves the time fields alone; the values are
    // capped at 23 and 59.
    fields_[3]->ChangeValue(wxString::Format("%02u", std::min(playback_->searchHour, 23u)));
    fields_[4]->ChangeValue(wxString::Format("%02u", std::min(playback_->searchMinute, 59u)));
  }
  // One repaint half a second after opening, through the chart timer.
  timer_.StartOnce(500);
  // A viewer opened a moment ago may not have its maximized size yet: then the screen's centre.
  if (parent && parent->GetSize().x >= GetSize().x && parent->GetSize().y >= GetSize().y)
    CentreOnParent();
  else
    CentreOnScreen();
}

dvrSearchDialog::~dvrSearchDialog() {
  // The worker is stopped first, so it no longer writes loadResult_ or loadPercent_ or posts to
  // this dialog once the members are gone.
  loader_.Stop();
  progressTimer_.Stop();
  timer_.Stop();
}

// Returns 1 when the source has any days and 0 otherwise. Only days of the month the calendar
// shows are marked, so SelectDay calls this again for each newly picked day.
int dvrSearchDialog::MarkRecordedDays() {
  // Held for as long as the days are being fetched.
  dvrBusyHold busy;
  const std::vector<dvrRecordDate> days = remoteDays_ ? remoteDays_() : g_dayLister(*playback_);
  // Marks only this source's days: a source without any leaves none from another.
  for (int d = 1; d <= 31; ++d) calendar_->SetAttr(d, new wxCalendarDateAttr(*wxBLACK, *wxWHITE));
  if (days.empty()) {
    calendar_->Refresh();
    return 0;
  }
  const wxDateTime shown = calendar_->GetDate();
  for (int d : RecordedDaysOfMonth(days, shown.GetYear(), static_cast<int>(shown.GetMonth())))
    calendar_->SetAttr(d, new wxCalendarDateAttr(*wxWHITE, *wxBLACK, wxNullColour, wxNullFont, wxCAL_BORDER_SQUARE));
  Redraw();
  calendar_->Refresh();
  return 1;
}

bool dvrSearchDialog::LoadedIs(int year, int month0, int day) const {
  return dayLoaded_ && loadedYear_ == year && loadedMonth_ == month0 && loadedDay_ == day;
}

// Order matters here. The old load is cancelled before the loaded* fields are reused, and loading_
// is set before the worker starts, so OnLoadDone and OnPaintChart never see a half-started load.
void dvrSearchDialog::SelectDay(int year, int month0, int day) {
  AbortLoad();
  MarkRecordedDays();
  fields_[0]->ChangeValue(wxString::Format("%d", year));
  fields_[1]->ChangeValue(wxString::Format("%02d", month0 + 1));
  fields_[2]->ChangeValue(wxString::Format("%02d", day));
  dvrRecordDate date;
  // The engine takes the year as an offset from 1900 and the month as 0–11.
  date.year = static_cast<uint16_t>(year - 1900);
  date.month = static_cast<uint8_t>(month0);
  date.day = static_cast<uint8_t>(day);
  loadedYear_ = year;
  loadedMonth_ = month0;
  loadedDay_ = day;
  // From here until the result arrives the engine is the worker's: no chart drawing, no "Search".
  loading_ = true;
  loadBusy_.emplace();
  ShowLoading(true);
  // Each load gets a new number; OnLoadDone drops any result whose number no longer matches.
  const int number = ++loadNumber_;
  // The hook is captured by value, so a later SetLoadProgressHook does not affect a load that is
  // already running.
  loader_.Start([this, date, number, hook = g_loadProgressHook](const std::atomic<bool>& stop) {
    std::function<void(int)> onProgress;
    // The references to hook and stop stay valid because onProgress is used only inside this call.
    if (hook) onProgress = [&hook, &stop](int percent) { hook(percent, stop); };
    // Written on the worker and read by OnLoadDone only after loader_.Stop has joined the worker.
    loadResult_ = RunDayLoad(*playback_, date, stop, loadPercent_, onProgress);
    if (stop.load()) return;  // cancelled: whoever stopped it has taken over
    auto* done = new wxThreadEvent(kEvtDayLoaded);
    done->SetInt(number);
    // Queued to the GUI thread; the dialog handles it in OnLoadDone.
    wxQueueEvent(this, done);
  });
}

void dvrSearchDialog::AbortLoad() {
  if (!loading_) return;
  loader_.Stop();
  // Example: load 3 posts its event just before the stop; loadNumber_ becomes 4 and OnLoadDone
  // ignores the event carrying 3.
  ++loadNumber_;  // a result already posted is stale
  loading_ = false;
  // A Search that was waiting for this load is dropped as well.
  searchAfterLoad_ = false;
  loadBusy_.reset();
  // The load ended with no day, or ran to its end just before the stop: either way none counts.
  dayLoaded_ = 0;
  std::fill(std::begin(hourShares_), std::end(hourShares_), 0);
  ShowLoading(false);
  search_->Enable(false);
  Redraw();
}

void dvrSearchDialog::OnLoadDone(wxThreadEvent& event) {
  // Either no load is expected or the event belongs to a superseded load.
  if (!loading_ || event.GetInt() != loadNumber_) return;
  loader_.Stop();  // the job has returned; this only joins it
  loading_ = false;
  loadBusy_.reset();
  ShowLoading(false);
  // Only a result of exactly 1 counts as a loaded day; anything else leaves Search disabled.
  dayLoaded_ = loadResult_.loaded == 1;
  std::copy(std::begin(loadResult_.hourShares), std::end(loadResult_.hourShares), hourShares_);
  search_->Enable(dayLoaded_ != 0);
  Redraw();
  // A Search that was pressed during the load finishes now, or reports that there is nothing to
  // play.
  if (searchAfterLoad_) {
    searchAfterLoad_ = false;
    if (dayLoaded_)
      FinishSearch();
    else
      ShowMessageBox(this, Tr("There are no recordings on that day."), wxOK | wxICON_INFORMATION);
  }
}

void dvrSearchDialog::ShowLoading(bool on) {
  indexing_->Show(on);
  gauge_->Show(on);
  abort_->Show(on);
  // When the row is shown, Search is disabled and the gauge restarts at 0. When it is hidden, the
  // caller decides whether Search is enabled again.
  if (on) {
    search_->Enable(false);
    gauge_->SetValue(0);
    progressTimer_.Start(40);
  } else {
    progressTimer_.Stop();
  }
}

void dvrSearchDialog::OnDateSelected(wxCalendarEvent& event) {
  const wxDateTime d = event.GetDate();
  SelectDay(d.GetYear(), static_cast<int>(d.GetMonth()), d.GetDay());
}

void dvrSearchDialog::SetHourField(int hour) {
  // Ignored during construction and for hours outside 0–23.
  if (!ready_ || hour < 0 || hour > 23) return;
  fields_[3]->ChangeValue(wxString::Format("%02d", hour));
  // Choosing an hour resets the minute to the start of that hour.
  fields_[4]->ChangeValue("00");
}

// Example: the button with id kFirstHourButton + 7 sets the hour to 07 and the minute to 00.
void dvrSearchDialog::OnHourButton(wxCommandEvent& event) { SetHourField(event.GetId() - kFirstHourButton); }

void dvrSearchDialog::OnChartMouse(wxMouseEvent& event) {
  if (event.GetEventType() == wxEVT_LEAVE_WINDOW) {
    // Leaving the chart hides the crosshair on the next paint.
    pointerInside_ = 0;
  } else {
    pointerInside_ = 1;
    px_ = event.GetX();
    py_ = event.GetY();
    if (event.GetEventType() == wxEVT_LEFT_DOWN) {
      int hour = -1, minute = -1;
      if (ChartCellAt(px_, py_, w_, hour, minute)) {
        SetHourField(hour);
        // SetHourField has just written 00; the minute of the clicked cell replaces it.
        fields_[4]->ChangeValue(wxString::Format("%02d", minute));
      }
    }
  }
  Redraw();
}

void dvrSearchDialog::Redraw() {
  if (ready_ && chart_) chart_->Refresh(false);
}

void dvrSearchDialog::OnPaintChart(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(chart_);
  const int W = 25 * w_;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kChartBack));
  dc.DrawRectangle(0, 0, W, kChartHeight);
  // Only the background is drawn while the engine belongs to the worker.
  if (loading_) return;  // the worker fills the counts meanwhile
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(0, 0, 4, kChartHeight);
  dc.SetPen(*wxBLACK_PEN);
  // Ten ticks on the left strip, 20 px apart, with every other tick longer.
  for (int i = 0; i < 10; ++i) dc.DrawLine(0, 20 * i, i % 2 == 0 ? 12 : 8, 20 * i);
  dc.SetPen(wxPen(wxColour(115, 115, 115)));
  for (int h = 0; h < 24; ++h) dc.DrawLine(ChartCellLeft(h, w_) - 2, 0, ChartCellLeft(h, w_) - 2, kChartHeight);
  for (int i = 0; i < 20; ++i) dc.DrawLine(14, 10 * i, W, 10 * i);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kRecorded));
  const int n = std::min<int>(static_cast<int>(cameras_.size()), dvrPlayback::kMaxCameras);
  std::vector<int> inputs;
  // Only checked cameras count, so unchecking one removes its minutes at the next repaint.
  for (int i = 0; i < n; ++i)
    if (cameraList_->IsChecked(static_cast<unsigned>(i))) inputs.push_back(cameras_[i].input);
  // One bit per minute of the day, at index 60 × hour + minute.
  const std::bitset<24 * 60> cells = ChartCells(*playback_, inputs);
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; ++m)
      if (cells[static_cast<size_t>(60 * h + m)])
        dc.DrawRectangle(ChartCellLeft(h, w_), ChartCellTop(m), 12, ChartCellBottom(m) - ChartCellTop(m));
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, W, kChartHeight);
  if (pointerInside_) {
    dc.SetPen(wxPen(wxColour(0, 200, 0)));
    dc.DrawLine(px_, 0, px_, kChartHeight);
    dc.DrawLine(0, py_, W, py_);
    int hour = -1, minute = -1;
    // The cell under the pointer is drawn in green on top of the recorded cells.
    if (ChartCellAt(px_, py_, w_, hour, minute)) {
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(kUnder));
      dc.DrawRectangle(ChartCellLeft(hour, w_), ChartCellTop(minute), 12, ChartCellBottom(minute) - ChartCellTop(minute));
    }
  }
}

void dvrSearchDialog::OnSearch(wxCommandEvent&) {
  int v[5];
  bool ok[5];
  for (int i = 0; i < 5; ++i) v[i] = ReadLeadingNumber(fields_[i]->GetValue().ToStdString(), &ok[i]);
  // Empty time fields mean the start of the day; anything else must be a time.
  const bool timeEmpty = fields_[3]->IsEmpty() && fields_[4]->IsEmpty();
  // A single empty field, an unreadable field, or a value outside 0–23 or 0–59 is refused.
  if (!timeEmpty && (!ok[3] || !ok[4] || v[3] > 23 || v[4] > 59)) {
    ShowMessageBox(this, Tr("Please give the time as hour 0-23 and minute 0-59."), wxOK | wxICON_WARNING);
    return;
  }
  if (timeEmpty) v[3] = v[4] = 0;
  // Saved before the date is checked, because FinishSearch may run later from OnLoadDone and reads
  // the request from here.
  std::copy(v, v + 5, request_);
  if (!ok[0] || !ok[1] || !ok[2] || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) {
    ShowMessageBox(this, Tr("Please give the date as year, month 1-12 and day 1-31."), wxOK | wxICON_WARNING);
    return;
  }
  const auto month = static_cast<wxDateTime::Month>(v[1] - 1);
  const int days = wxDateTime::GetNumberOfDays(month, v[0]);
  // Example: 2023, 02, 30 passes the 1–31 check, but February 2023 has 28 days, so it is refused
  // here.
  if (v[2] > days) {
    ShowMessageBox(this,
                   wxString::Format(U(Tr("%s %d has %d days. Please give a day of that month.")),
                                    wxDateTime::GetMonthName(month), v[0], days)
                       .utf8_string(),
                   wxOK | wxICON_WARNING);
    return;
  }
  // A typed date is the day played: it is loaded first when it is not the one loaded, and the
  // search goes on when its result arrives.
  if (loading_ && loadedYear_ == v[0] && loadedMonth_ == v[1] - 1 && loadedDay_ == v[2]) {
    searchAfterLoad_ = true;
    return;
  }
  if (!LoadedIs(v[0], v[1] - 1, v[2])) {
    // The calendar is moved to the typed day before its load starts, so the calendar and the
    // fields agree.
    calendar_->SetDate(wxDateTime(v[2], static_cast<wxDateTime::Month>(v[1] - 1), v[0]));
    SelectDay(v[0], v[1] - 1, v[2]);
    searchAfterLoad_ = true;
    return;
  }
  FinishSearch();
}

void dvrSearchDialog::FinishSearch() {
  const int* v = request_;
  playback_->searchYear = static_cast<uint32_t>(v[0]);
  playback_->searchMonth = static_cast<uint32_t>(v[1]);
  playback_->searchDay = static_cast<uint32_t>(v[2]);
  playback_->searchHour = static_cast<uint32_t>(v[3]);
  playback_->searchMinute = static_cast<uint32_t>(v[4]);
  // The request has no use for this field; it is always cleared.
  playback_->searchSpare = 0;
  std::fill(std::begin(playback_->windowShown), std::end(playback_->windowShown), 0u);
  // The windows shown follow the check boxes at the moment Search completes, capped at
  // kMaxCameras.
  for (unsigned i = 0; i < cameraList_->GetCount() && i < dvrPlayback::kMaxCameras; ++i)
    playback_->windowShown[i] = cameraList_->IsChecked(i) ? 1 : 0;
  EndModal(1);
}
