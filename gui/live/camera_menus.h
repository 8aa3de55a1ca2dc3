// The menus of the live view as plain data: the camera window's right-click menu with the dome
// presets, the preset-saving choices, the "&Cameras" menu, the window combo's entries, and the
// "dome" lines the menus issue. The windows turn these into toolkit menus.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Right-click menu identifiers.
constexpr int kDomeControlMenuId = 768;
constexpr int kOtherFunctionsMenuId = 769;
constexpr int kPresetMenuBase = 1024;  // + preset 1..256
constexpr int kSetDomeTextId = 1792;
constexpr int kMouseHelpId = 2100;
constexpr int kSaveDomePresetId = 2101;
constexpr int kMorePresetsMenuId = 2102;
constexpr int kSaveImageId = 2103;
// "&Cameras" menu identifiers.
constexpr int kCameraMenuBase = 256;  // + camera index
constexpr int kAllCamerasId = 4000;

constexpr int kPresetCount = 256;
constexpr int kSavablePresets = 32;
constexpr int kDomeTextLength = 40;

struct dvrMenuNode {
  enum Kind { Item, Separator, Submenu };
  Kind kind = Item;
  int id = 0;
  std::string text;
  std::string help;
  std::vector<dvrMenuNode> children;
};

// The name of preset n, "" when it has none.
using dvrPresetNames = std::function<std::string(int preset)>;

// dometype 0: only "Save image...". Otherwise presets 1-8 in the menu itself, 9-32 under
// "Dome control", 33-256 under "More presets...".
std::vector<dvrMenuNode> BuildCameraContextMenu(int dometype, const dvrPresetNames& names);
// The 32 entries of the preset-saving dialog: "n name" or "n (empty)".
std::vector<std::string> PresetSaveChoices(const dvrPresetNames& names);

// One item per camera name (id 256 + i), a separator, "&All cameras".
std::vector<dvrMenuNode> BuildCamerasMenu(const std::vector<std::string>& cameraNames);
// "i + 1 name", the name cut to 63 bytes.
std::string WindowComboEntry(int index, const std::string& name);

// "dome <id> preset goto n" for n 1..255; "" for any other preset.
std::string GotoPresetLine(const std::string& camera, int preset);
std::string StorePresetLine(const std::string& camera, int preset);
// "text clear" for an empty text, else one "text set i c" per character of the first 40 (UTF-8;
// one that ISO-8859-1 lacks as '?').
std::vector<std::string> DomeTextLines(const std::string& camera, const std::string& text);
