/*
 * Builds the AVI export's proposed file name, makes sure a chosen path ends in ".avi", and runs
 * the save dialog, or a test's replacement for it once SetAviPathDialog has set one.
 */
#include "gui/export/avi_export.h"

#include <wx/filedlg.h>

#include <cstdio>

#include "core/system.h"
#include "gui/export/still_names.h"
#include "platform/text.h"
#include "store/records.h"

namespace {
// Empty until a test sets it, and empty again once an empty function is set; while empty, the
// toolkit's dialog is used.
dvrAviPathDialog g_pathDialog;
}  // namespace

std::string AviDefaultName(const std::string& title, const dvrRecordDate* playedDay) {
  std::string name = title;
  if (playedDay) {
    char day[32];
    // The year counts from 1900 and the month from 0, so year 124, month 2, day 5 gives "
    // 2024-03-05".
    snprintf(day, sizeof day, " %04d-%02d-%02d", playedDay->year + 1900, playedDay->month + 1, playedDay->day);
    name += day;
  }
  return SafeFileNamePart(name) + ".avi";
}

std::string AviPathWithExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last component is checked, and it must be longer than ".avi" itself, so a bare ".avi"
  // becomes ".avi.avi".
  if (name.size() > 4 && dvr::EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".avi")) return path;
  return path + ".avi";
}

void SetAviPathDialog(dvrAviPathDialog dialog) { g_pathDialog = std::move(dialog); }

std::string ChooseAviPath(wxWindow* parent, const std::string& directory, const std::string& name) {
  if (g_pathDialog) return g_pathDialog(parent, directory, name);
  wxFileDialog dlg(parent, wxString::FromUTF8(Tr("Save image")), wxString::FromUTF8(directory),
                   wxString::FromUTF8(name), wxString::FromUTF8(Tr("AVI files (*.avi)|*.avi")), wxFD_SAVE);
  // A cancel or an empty file name both give "".
  if (dlg.ShowModal() != wxID_OK || dlg.GetFilename().empty()) return {};
  return (dlg.GetDirectory() + "/" + dlg.GetFilename()).utf8_string();
}
