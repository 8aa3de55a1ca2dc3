// The search dialog: a calendar marking the recorded days, a 24-hour chart of the recorded
// minutes, the moment as text and the cameras to include. "Search" writes the request into the
// engine and ends the modal run with 1.
#pragma once
#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class dvrPlayback;
class wxGenericCalendarCtrl;
class wxCalendarEvent;
class wxCheckListBox;
class wxTextCtrl;
class wxButton;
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

  dvrSearchDialog() = default;
  dvrSearchDialog(wxWindow* parent, dvrPlayback* playback, const std::vector<dvrSearchCamera>& cameras);
  ~dvrSearchDialog() override;

  int MarkRecordedDays();
  void SelectDay(int year, int month0, int day);
  void Redraw();

  wxGenericCalendarCtrl* GetCalendar() const { return calendar_; }
  wxWindow* GetChart() const { return chart_; }
  wxTextCtrl* GetField(int i) const { return fields_[i]; }  // year, month, day, hour, minute
  wxButton* GetSearchButton() const { return search_; }
  int GetColumnWidth() const { return w_; }
  // 1 once a day this dialog asked for has loaded with frames.
  int DayLoaded() const { return dayLoaded_; }
  // Replaces the recorded-days source (tests).
  static void SetDayLister(std::vector<dvrRecordDate> (*lister)(dvrPlayback&));
  // A remote recorder's days (the engine in mode 9); before the first MarkRecordedDays' use.
  void SetRemoteDays(std::function<std::vector<dvrRecordDate>()> days) { remoteDays_ = std::move(days); }

 private:
  void OnSearch(wxCommandEvent& event);
  void OnHourButton(wxCommandEvent& event);
  void OnDateSelected(wxCalendarEvent& event);
  void OnChartMouse(wxMouseEvent& event);
  void OnPaintChart(wxPaintEvent& event);
  void SetHourField(int hour);
  bool LoadedIs(int year, int month0, int day) const;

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
  std::function<std::vector<dvrRecordDate>()> remoteDays_;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrSearchDialog);
};
