/*
 * Builds the live view's menus and dome commands as plain data, so the windows only turn
 * dvrMenuNode trees into toolkit menus. Local helpers make item, separator and submenu nodes.
 * Preset items take their text from the caller's name callback and fall back to a numbered
 * placeholder. Shown texts are cut to byte limits with a UTF-8-aware cut. The dome functions
 * return the command lines to execute rather than running them.
 */
#include "gui/live/camera_menus.h"

#include <cstdarg>
#include <cstdio>

#include "core/system.h"
#include "platform/text.h"

namespace {

// Formats into a fixed 1024-byte buffer; vsnprintf cuts any longer result to what fits.
std::string Format(const std::string& format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  return buf;
}

std::string Cut(const std::string& text, size_t bytes) { return std::string(dvr::CutUtf8(text, bytes)); }

dvrMenuNode Item(int id, std::string text, std::string help = {}) {
  dvrMenuNode n;
  n.kind = dvrMenuNode::Item;
  n.id = id;
  n.text = std::move(text);
  n.help = std::move(help);
  return n;
}

dvrMenuNode Separator() {
  dvrMenuNode n;
  n.kind = dvrMenuNode::Separator;
  return n;
}

dvrMenuNode Submenu(int id, std::string text) {
  dvrMenuNode n;
  n.kind = dvrMenuNode::Submenu;
  n.id = id;
  n.text = std::move(text);
  return n;
}

// Preset n gets id kPresetMenuBase + n, so preset 5 is item 1029; an empty name becomes the
// translated "(unnamed n)".
dvrMenuNode PresetItem(int n, const dvrPresetNames& names) {
  std::string name = Cut(names(n), 255);
  if (name.empty()) name = Format(Tr("(unnamed %d)"), n);
  return Item(kPresetMenuBase + n, name);
}

}  // namespace

std::vector<dvrMenuNode> BuildCameraContextMenu(int dometype, const dvrPresetNames& names) {
  std::vector<dvrMenuNode> menu;
  // Dome type 0 leaves only the save-image item. Any other type puts presets 1 to 8 after a
  // separator, then the "Dome control" submenu holding presets 9 to 32 and the "More presets..."
  // submenu for the rest.
  if (dometype != 0) {
    dvrMenuNode other = Submenu(kOtherFunctionsMenuId, Tr("Other functions"));
    other.children.push_back(Item(kSetDomeTextId, Tr("Set text...")));
    dvrMenuNode dome = Submenu(kDomeControlMenuId, Tr("Dome control"));
    dome.children.push_back(Item(kMouseHelpId, Tr("Mouse help")));
    dome.children.push_back(Item(kSaveDomePresetId, Tr("Save dome preset...")));
    dome.children.push_back(std::move(other));
    dome.children.push_back(Separator());
    for (int n = 9; n <= 32; ++n) dome.children.push_back(PresetItem(n, names));
    dvrMenuNode more = Submenu(kMorePresetsMenuId, Tr("More presets..."));
    for (int n = 33; n <= kPresetCount; ++n) more.children.push_back(PresetItem(n, names));
    dome.children.push_back(std::move(more));
    menu.push_back(Separator());
    for (int n = 1; n <= 8; ++n) menu.push_back(PresetItem(n, names));
    menu.push_back(std::move(dome));
    menu.push_back(Separator());
  }
  menu.push_back(Item(kSaveImageId, Tr("Save image...")));
  return menu;
}

std::vector<std::string> PresetSaveChoices(const dvrPresetNames& names) {
  std::vector<std::string> out;
  for (int n = 1; n <= kSavablePresets; ++n) {
    const std::string name = names(n);
    // An empty name gives the translated "n (empty)", a named preset "n name"; either is cut to
    // 255 bytes.
    out.push_back(Cut(name.empty() ? Format(Tr("%d (empty)"), n) : Format("%d %s", n, name.c_str()), 255));
  }
  return out;
}

std::vector<dvrMenuNode> BuildCamerasMenu(const std::vector<std::string>& cameraNames) {
  std::vector<dvrMenuNode> menu;
  for (size_t i = 0; i < cameraNames.size(); ++i) {
    const std::string name = Cut(cameraNames[i], 511);
    menu.push_back(Item(kCameraMenuBase + static_cast<int>(i), name, Cut(Tr("Open camera") + " " + name, 511)));
  }
  menu.push_back(Separator());
  menu.push_back(Item(kAllCamerasId, Tr("&All cameras"), Tr("Open all cameras")));
  return menu;
}

std::string WindowComboEntry(int index, const std::string& name) {
  return std::to_string(index + 1) + " " + Cut(name, 63);
}

std::string GotoPresetLine(const std::string& camera, int preset) {
  if (preset < 1 || preset > 255) return {};
  return "dome " + camera + " preset goto " + std::to_string(preset);
}

std::string StorePresetLine(const std::string& camera, int preset) {
  return "dome " + camera + " preset store " + std::to_string(preset);
}

std::vector<std::string> DomeTextLines(const std::string& camera, const std::string& text) {
  // An empty text yields a single clear line instead of position lines.
  if (text.empty()) return {"dome " + camera + " text clear"};
  std::vector<std::string> out;
  // The dome shows ISO-8859-1: one position per character, '?' for one it cannot show.
  size_t length = 1;
  for (size_t at = 0; at < text.size() && out.size() < static_cast<size_t>(kDomeTextLength); at += length) {
    const char32_t c = dvr::NextCharacter(text, at, &length);
    // A character up to 0xFF keeps its own bytes and anything beyond is sent as '?'. Positions
    // come from out.size() and start at 0, so at most kDomeTextLength lines result.
    const std::string shown = c <= 0xFF ? std::string(text.substr(at, length)) : "?";
    out.push_back("dome " + camera + " text set " + std::to_string(out.size()) + " " + shown);
  }
  return out;
}
