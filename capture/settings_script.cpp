/*
 * Writes the settings file as a command script that rebuilds the devices when run.
 * BuildSettingsScript concatenates commented headings, the global setting table, then an addcard
 * line per board, an addcamera line per camera and an adduser line per user, each followed by its
 * table's text, and a closing locale line. Headings pass through FormatCommentBlock, so a
 * translated heading can only ever yield comment lines. SaveSettings writes that text atomically,
 * and SaveSettingsWord is the interpreter handler bound by BindSaveSettings.
 */
#include "capture/settings_script.h"

#include <wx/intl.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "core/users.h"
#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/log.h"
#include "platform/text.h"

static_assert(dvrSettingTable::kObjectMax >= dvrCamera::kIdMax, "set lines name a camera by its whole identifier");

namespace {

// Characters that may open a line unchanged: line ends, form feed, NUL and '#'; a leading blank is
// overwritten like any other character.
bool Exempt(char c) { return c == '\0' || c == '\n' || c == '\f' || c == '\r' || c == '#'; }

// Length of the UTF-8 character starting at text[i] (1 for a stray byte).
size_t CharLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length, but only continuation bytes actually present count: C3 A9
  // gives 2, while a lone C3 at the end gives 1.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t len = 1;
  while (len < n && i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
  return len;
}

void AppendComment(std::string& out, std::string_view source) {
  std::string block;
  FormatCommentBlock(block, source);
  out += block;
}

// The first "%s" of a (translated) pattern replaced by the value; nothing else is interpreted, so
// a catalogue entry can never act as a format of its own.
std::string FillIn(std::string pattern, std::string_view value) {
  size_t at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

std::string LanguageName() {
  // Language id 0, or one wx cannot describe, is written as "default".
  if (g_languageId == 0) return "default";
  const wxLanguageInfo* info = wxLocale::GetLanguageInfo(g_languageId);
  if (!info || info->CanonicalName.empty()) return "default";
  return info->CanonicalName.utf8_string();
}

bool IsClientBoard(dvrBoard* board) { return board && dvr::EqualsNoCase(board->GetTypeName(), "Client"); }

}  // namespace

void FormatCommentBlock(std::string& dest, std::string_view source) {
  size_t nul = source.find('\0');
  // Text after a NUL is dropped.
  if (nul != std::string_view::npos) source = source.substr(0, nul);
  dest.clear();
  dest.reserve(source.size() + 2);
  bool lineStart = true;
  for (size_t i = 0; i < source.size();) {
    char c = source[i];
    // Example: "Hello\n#x" becomes "#ello\n#x"; the first character is replaced, not prefixed.
    if (lineStart && !Exempt(c)) {
      dest += '#';
      i += CharLength(source, i);
      lineStart = false;
      continue;
    }
    dest += c;
    lineStart = c == '\n';
    ++i;
  }
  // An empty source gives "\n", so every block ends its line before the next text.
  if (dest.empty() || (dest.back() != '\n' && dest.back() != '\r' && dest.back() != '\f')) dest += '\n';
}

std::string BuildSettingsScript(dvrDeviceRegistry& registry) {
  std::string out;
  std::string table;
  AppendComment(out, FillIn(Tr("###### Configuration file for %s\n"
                               "# Written automatically by the program, please do not\n"
                               "# alter unless you really know what you're doing.\n"
                               "# In emergencies, contact your nearest support.\n\n"),
                            Tr("Vantor DVR")));

  AppendComment(out, Tr("# Global settings\n"));
  if (dvrSettingTable* g = g_globalSettings) {
    g->Write(table);
    out += table;
  }
  out += "\n\n\n";

  AppendComment(out, Tr("# Capturing board settings\n"));
  for (const auto& board : registry.GetBoards()) {
    out += "addcard ";
    out += board->GetTypeName();
    out += ' ';
    out += board->GetName();
    out += '\n';
    board->GetSettings()->Write(table);
    out += table;
    out += "\n\n\n\n";
  }

  // Cameras of a network client board come from the other recorder, not from this file.
  AppendComment(out, Tr("# Camera settings\n"));
  for (const auto& camera : registry.GetCameras()) {
    dvrBoard* board = camera->GetBoard();
    // Cameras with no board are left out as well.
    if (!board || IsClientBoard(board)) continue;
    // Masks are stored into the camera's table before the table is written.
    camera->SaveMasks();
    dvrSettingTable* t = camera->GetSettings();
    // The fields follow AddCamera's order: board, input, identifier, frame rate.
    out += "addcamera " + board->GetName() + " " + dvr::FormatInt(camera->GetInput().input.load()) + " " +
           camera->GetId() + " " + dvr::FormatInt(t->GetInt("framerate")) + "\n";
    t->Write(table);
    out += table;
    out += "\n\n\n\n";
  }

  AppendComment(out, Tr("# User settings\n"));
  for (const auto& user : registry.GetUsers()) {
    out += "adduser " + user->GetName() + "\n";
    user->GetSettings().Write(table);
    out += table;
    out += "\n\n";
  }

  AppendComment(out, Tr("# Locale setting (defines eg. what language to use)\n"));
  out += "set locale " + LanguageName() + " a b c\n";
  return out;
}

int SaveSettings(dvrDeviceRegistry& registry, const std::string& fileName) {
  // An empty name is refused before any path is mapped.
  if (fileName.empty()) {
    dvr::LogWrite(Tr("Settings not saved: no file name."));
    return 0;
  }
  const std::string path = dvr::MapDrivePath(fileName);
  const std::string text = BuildSettingsScript(registry);
  std::string error;
  if (!dvr::ReplaceFileAtomically(path, text, 0600, &error)) {
    dvr::Logf(Tr("Settings not saved to %s: %s").c_str(), dvr::EscapeControl(fileName).c_str(),
              dvr::EscapeControl(error).c_str());
    return 0;
  }
  return 1;
}

int SaveSettingsWord(const dvrCommandArgs& args) {
  dvrDeviceRegistry* r = g_registry;
  // Without a registry there is nothing to write.
  if (!r) {
    dvr::LogWrite(Tr("Settings not saved: there are no devices."));
    return 0;
  }
  return SaveSettings(*r, args.P(0));
}

void BindSaveSettings(dvrCommandInterpreter& interpreter) { interpreter.Bind(dvrWord::SaveSettings, SaveSettingsWord); }
