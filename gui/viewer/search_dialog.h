// The search dialog: a calendar marking the recorded days, a 24-hour chart of the recorded
// minutes, the moment as text and the cameras to include. "Search" writes the request into the
// engine and ends the modal run with 1.
#pragma once
#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/system.h"
#include "gui/viewer/viewer_worker.h"

class dvrPlayback;
class wxGenericCalendarCtrl;
class wxCalendarEvent;
class wxCheckListBox;
class wxTextCtrl;
class wxButton;
class wxGauge;
class wxStaticText;
class wxThreadEvent;
struct dvrRecordDate;

// One camera of the search list: the viewer's camera window i.
struct dvrSearchCamera {
  std::string name;
  int input = -1;  // its board input, -1 when it has none
};

// The recorded days, from the local store or a remote recorder.
using dvrDayLister = std::vector<dvrRecordDate> (*)(dvrPlayback& playback);

class dvrSearchDialog : public wxDialog {
 public:
  static constexpr int kSearchButton = 99, kCameraList = 97, kFirstHourButton = 100;
  static constexpr int kChartTimer = 130, kProgressTimer = 131;

  dvrSearchDialog() = default;
  // remoteDays: a remote recorder's days (the engine in mode 9); none: the local store's.
  dvrSearchDialog(wxWindow* parent, dvrPlayback* playback, const std::vector<dvrSearchCamera>& cameras,
                  std::function<std::vector<dvrRecordDate>()> remoteDays = {});
  ~dvrSearchDialog() override;

  int MarkRecordedDays();
  // Starts loading the day on the worker (a load still running is cancelled first); the progress
  // row shows "Indexing..." with Abort until the load's result arrives.
  void SelectDay(int year, int month0, int day);
  // Cancels a running load: no day is loaded.
  void AbortLoad();
  bool IsLoading() const { return loading_; }
  void Redraw();

  wxGenericCalendarCtrl* GetCalendar() const { return calendar_; }
  wxWindow* GetChart() const { return chart_; }
  wxTextCtrl* GetField(int i) const { return fields_[i]; }  // year, month, day, hour, minute
  wxButton* GetSearchButton() const { return search_; }
  wxButton* GetAbortButton() const { return abort_; }
  wxGauge* GetProgressGauge() const { return gauge_; }
  int GetColumnWidth() const { return w_; }
  // 1 once a day this dialog asked for has loaded with frames.
  int DayLoaded() const { return dayLoaded_; }
  // Replaces the recorded-days source (tests).
  static void SetDayLister(std::vector<dvrRecordDate> (*lister)(dvrPlayback&));
  // Runs on the load's worker after each progress step, with the load's stop flag (tests: a load
  // that lasts until it is stopped).
  static void SetLoadProgressHook(std::function<void(int percent, const std::atomic<bool>& stop)> hook);
  // Another source of days; the calendar marks that source's days at once.
  void SetRemoteDays(std::function<std::vector<dvrRecordDate>()> days) {
    remoteDays_ = std::move(days);
    if (calendar_) MarkRecordedDays();
  }

 private:
  void OnSearch(wxCommandEvent& event);
  void OnHourButton(wxCommandEvent& event);
  void OnDateSelected(wxCalendarEvent& event);
  void OnChartMouse(wxMouseEvent& event);
  void OnPaintChart(wxPaintEvent& event);
  void SetHourField(int hour);
  bool LoadedIs(int year, int month0, int day) const;
  void OnLoadDone(wxThreadEvent& event);
  void ShowLoading(bool on);
  void FinishSearch();

  wxGenericCalendarCtrl* calendar_ = nullptr;
  wxWindow* chart_ = nullptr;
  dvrPlayback* playback_ = nullptr;
  int pointerInside_ = 0, px_ = 0, py_ = 0;
  int ready_ = 0;
  int hourShares_[24] = {};
  wxTextCtrl* fields_[5] = {};
  wxCheckListBox* cameraList_ = nullptr;
  wxButton* search_ = nullptr;
  int w_ = 18;
  std::vector<dvrSearchCamera> cameras_;
  int dayLoaded_ = 0;
  int loadedYear_ = -1, loadedMonth_ = -1, loadedDay_ = -1;
  wxTimer timer_;
  wxTimer progressTimer_;
  std::function<std::vector<dvrRecordDate>()> remoteDays_;
  // The load on the worker: its progress, its result (read once the worker has been joined) and
  // the number of the load, so that the result of a cancelled one is ignored.
  wxStaticText* indexing_ = nullptr;
  wxGauge* gauge_ = nullptr;
  wxButton* abort_ = nullptr;
  bool loading_ = false;
  bool searchAfterLoad_ = false;
  int request_[5] = {};  // year, month, day, hour, minute of the "Search" pressed
  int loadNumber_ = 0;
  std::atomic<int> loadPercent_{0};
  dvrDayLoadResult loadResult_;
  std::optional<dvrBusyHold> loadBusy_;
  dvrViewerWorker loader_;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrSearchDialog);
};
