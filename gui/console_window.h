// The console: a view of the console buffer (the log lines) above an entry whose Enter runs the
// typed text as one command line.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <wx/frame.h>

#include "gui/gui_manager.h"

class wxTextCtrl;

// The process-wide console buffer: the newest text, at most kMax bytes, written from any thread.
// Positions count every byte ever appended, so a reader that fell behind by more than the buffer
// holds learns it and gets the newest text.
class dvrConsoleBuffer {
 public:
  static constexpr size_t kMax = 64 * 1024;

  void Append(std::string_view text);
  // Empties the buffer and sets the shown position to its end.
  void Clear();
  // The text after position `from` that is still held (from a line start when older text was
  // dropped) and the end position.
  std::string ReadSince(uint64_t from, uint64_t& end) const;
  uint64_t End() const;
  // The position up to which a console has shown the buffer.
  uint64_t Shown() const;
  void SetShown(uint64_t position);

 private:
  mutable std::mutex mutex_;
  std::string text_;   // the last kMax bytes at most
  uint64_t end_ = 0;   // bytes ever appended
  uint64_t shown_ = 0;
};
dvrConsoleBuffer& ConsoleBuffer();

// The newest part of a text, at most max bytes, cut at a UTF-8 character boundary; NewestLines
// also begins with a whole line when the kept part holds a line break.
std::string_view NewestUtf8(std::string_view text, size_t max);
std::string_view NewestLines(std::string_view text, size_t max);
// The text as UTF-8, line by line: a line that is not UTF-8 is read as Latin-1.
std::string ConsoleUtf8(std::string_view text);

class dvrConsoleWindow : public wxFrame, public dvrManagedWindow {
 public:
  dvrConsoleWindow();
  ~dvrConsoleWindow() override;

  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override { AppendLog(); }

  // Adds the buffer's text beyond the shown position to the view (the view keeps at most the
  // buffer's bound) and moves the shown position to the end.
  void AppendLog();

  wxTextCtrl* GetView() const { return view_; }
  wxTextCtrl* GetEntry() const { return entry_; }

 private:
  void OnCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxTextCtrl* view_ = nullptr;
  wxTextCtrl* entry_ = nullptr;
  size_t viewBytes_ = 0;

  wxDECLARE_DYNAMIC_CLASS(dvrConsoleWindow);
};
