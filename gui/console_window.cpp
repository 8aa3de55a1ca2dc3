#include "gui/console_window.h"

#include <algorithm>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/interpreter.h"
#include "core/system.h"

// ---------------------------------------------------------------------------------------------
// The buffer

std::string ConsoleUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (!wxString::FromUTF8(line.data(), line.size()).empty() || line.empty()) {
      out.append(line);
      continue;
    }
    // Not UTF-8: each byte is its Latin-1 character.
    for (unsigned char c : line) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
  return out;
}

std::string_view NewestUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t start = text.size() - max;
  // Never begin inside a character: skip continuation bytes.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

std::string_view NewestLines(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  std::string_view tail = NewestUtf8(text, max);
  // Begin with a whole line when the cut left one inside the kept part.
  size_t cut = text.size() - tail.size();
  if (cut > 0 && text[cut - 1] != '\n') {
    size_t nl = tail.find('\n');
    if (nl != std::string_view::npos && nl + 1 < tail.size()) tail.remove_prefix(nl + 1);
  }
  return tail;
}

void dvrConsoleBuffer::Append(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  end_ += text.size();
  if (text.size() >= kMax) {
    text_.assign(NewestLines(text, kMax));
    return;
  }
  // Drop the oldest text a quarter of the buffer at a time, so a run of short lines does not
  // move the whole buffer on every line.
  if (text_.size() + text.size() > kMax) {
    size_t drop = std::max(text_.size() + text.size() - kMax, kMax / 4);
    drop = std::min(drop, text_.size());
    text_.assign(NewestLines(text_, text_.size() - drop));
  }
  text_.append(text);
}

void dvrConsoleBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.clear();
  shown_ = end_;
}

std::string dvrConsoleBuffer::ReadSince(uint64_t from, uint64_t& end) const {
  std::lock_guard<std::mutex> lock(mutex_);
  end = end_;
  if (from >= end_) return {};
  uint64_t wanted = end_ - from;
  if (wanted >= text_.size()) return text_;  // older text was dropped: the newest is all there is
  std::string_view tail(text_);
  return std::string(tail.substr(text_.size() - static_cast<size_t>(wanted)));
}

uint64_t dvrConsoleBuffer::End() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

uint64_t dvrConsoleBuffer::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

void dvrConsoleBuffer::SetShown(uint64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_ = position;
}

dvrConsoleBuffer& ConsoleBuffer() {
  static dvrConsoleBuffer buffer;
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// The window

wxIMPLEMENT_DYNAMIC_CLASS(dvrConsoleWindow, wxFrame);

dvrConsoleWindow::dvrConsoleWindow()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(Tr("Console")), wxPoint(20, 20), wxSize(610, 250),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX) {
  view_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(600, 200),
                         wxTE_MULTILINE | wxTE_READONLY);
  auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(Tr("Command")), wxPoint(3, 207));
  // The entry starts after the label when the label's font is wider than the classic one.
  const int entryX = std::max(60, label->GetPosition().x + label->GetSize().x + 4);
  entry_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(entryX, 204), wxSize(600 - entryX, 20),
                          wxTE_PROCESS_ENTER);
  // GTK entries are taller than the classic layout: grow the frame to hold the entry.
  int entryBottom = entry_->GetPosition().y + entry_->GetSize().y;
  wxSize client = GetClientSize();
  if (client.y < entryBottom + 2) SetClientSize(client.x, entryBottom + 2);
  entry_->SetToolTip(
      wxString::FromUTF8(Tr("Enter the command here. For full list of commands, type \"help\".")));
  entry_->Bind(wxEVT_TEXT_ENTER, &dvrConsoleWindow::OnCommand, this);
  Bind(wxEVT_CLOSE_WINDOW, &dvrConsoleWindow::OnClose, this);
  Show();
  entry_->SetFocus();
}

dvrConsoleWindow::~dvrConsoleWindow() {
  if (g_guiManager) g_guiManager->Forget(this);
}

void dvrConsoleWindow::OnCommand(wxCommandEvent&) {
  if (!g_interpreter) return;
  std::string line = entry_->GetValue().utf8_string();
  entry_->ChangeValue(wxEmptyString);
  ExecuteCommand(line);
}

void dvrConsoleWindow::AppendLog() {
  dvrConsoleBuffer& buffer = ConsoleBuffer();
  uint64_t end = 0;
  // One line that is not UTF-8 must not blank the rest: the view's text is UTF-8 throughout.
  std::string text = ConsoleUtf8(buffer.ReadSince(buffer.Shown(), end));
  buffer.SetShown(end);
  if (text.empty()) return;
  // The view keeps at most what the buffer holds: the newest text.
  if (viewBytes_ + text.size() > dvrConsoleBuffer::kMax) {
    wxString kept = view_->GetValue();
    std::string all = kept.utf8_string() + text;
    // Trimmed a quarter below the bound, so the next ticks append instead of rewriting.
    size_t target = std::max(text.size(), dvrConsoleBuffer::kMax * 3 / 4);
    std::string_view newest = NewestLines(all, std::min(target, dvrConsoleBuffer::kMax));
    view_->ChangeValue(wxString::FromUTF8(newest.data(), newest.size()));
    viewBytes_ = newest.size();
  } else {
    view_->AppendText(wxString::FromUTF8(text));
    viewBytes_ += text.size();
  }
  view_->ShowPosition(view_->GetLastPosition());
}

void dvrConsoleWindow::OnClose(wxCloseEvent&) { Destroy(); }
