/*
 * Runs a settings command line and, when it is refused, shows the user the last line the recorder
 * logged on the calling thread while it ran. dvrRefusalReason listens to the log only between its
 * construction and destruction, so ExecuteOrTell scopes one around the command.
 */
#include "gui/setup/refusal.h"

#include <wx/defs.h>

#include <cstdio>
#include <thread>

#include "core/system.h"
#include "gui/message_box.h"
#include "platform/log.h"
#include "platform/text.h"

dvrRefusalReason::dvrRefusalReason() : state_(std::make_shared<State>()) {
  // The lambda holds its own reference to the shared state, so it never writes through this
  // object.
  id_ = dvr::AddLogListener([state = state_, me = std::this_thread::get_id()](const std::string& line) {
    if (std::this_thread::get_id() != me) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->last = line;
  });
}

dvrRefusalReason::~dvrRefusalReason() { dvr::RemoveLogListener(id_); }

std::string dvrRefusalReason::Last() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->last;
}

int ExecuteOrTell(wxWindow* parent, const std::string& line) {
  std::string why;
  int result;
  {
    dvrRefusalReason reason;
    result = ExecuteCommand(line);
    why = reason.Last();
  }
  // A nonzero result is accepted and returned at once; only zero leads to the message box.
  if (result) return result;
  // The word logs its reason in the program's language: it is shown as it stands.
  if (why.empty()) {
    char text[600];
    snprintf(text, sizeof text, Tr("The recorder refused \"%s\".").c_str(), dvr::EscapeControl(dvr::CutUtf8(line, 256)).c_str());
    why = text;
  }
  ShowMessageBox(parent, why, wxOK);
  return result;
}
