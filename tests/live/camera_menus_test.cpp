// The live view's menus as data and the dome lines they issue.
#include "gui/live/camera_menus.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Depth-first search through nested submenus; on a match, path holds the ids of the submenus above
// it, each pushed before descending and popped when that branch holds nothing. Separators never
// match, and nullptr means the id is nowhere.
const dvrMenuNode* FindId(const std::vector<dvrMenuNode>& menu, int id, std::vector<int>* path = nullptr) {
  for (const dvrMenuNode& n : menu) {
    if (n.kind != dvrMenuNode::Separator && n.id == id) return &n;
    if (n.kind == dvrMenuNode::Submenu) {
      if (path) path->push_back(n.id);
      if (const dvrMenuNode* f = FindId(n.children, id, path)) return f;
      if (path) path->pop_back();
    }
  }
  return nullptr;
}

TEST(CameraMenus, ContextMenuByDomeType) {
  const std::map<int, std::string> named = {{3, "Gate"}, {20, "Yard"}};
  // An absent name comes back empty, which the menu shows as "(unnamed n)".
  auto names = [&](int n) {
    auto it = named.find(n);
    return it == named.end() ? std::string() : it->second;
  };
  // dometype 0: the still picture only.
  const auto plain = BuildCameraContextMenu(0, names);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].id, kSaveImageId);

  // With a dome, presets 1 to 8 sit at the top, 9 to 32 under dome control and 33 to 256 one
  // submenu deeper, as the rows check.
  const auto dome = BuildCameraContextMenu(1, names);
  struct Where {
    int preset;
    std::vector<int> path;  // submenus from the top
    std::string text;
  } const rows[] = {
      {1, {}, "(unnamed 1)"},
      {3, {}, "Gate"},
      {5, {}, "(unnamed 5)"},
      {8, {}, "(unnamed 8)"},
      {9, {kDomeControlMenuId}, "(unnamed 9)"},
      {20, {kDomeControlMenuId}, "Yard"},
      {32, {kDomeControlMenuId}, "(unnamed 32)"},
      {33, {kDomeControlMenuId, kMorePresetsMenuId}, "(unnamed 33)"},
      {100, {kDomeControlMenuId, kMorePresetsMenuId}, "(unnamed 100)"},
      {256, {kDomeControlMenuId, kMorePresetsMenuId}, "(unnamed 256)"},
  };
  for (const Where& w : rows) {
    std::vector<int> path;
    // A preset's item id is kPresetMenuBase plus its number.
    const dvrMenuNode* n = FindId(dome, kPresetMenuBase + w.preset, &path);
    ASSERT_NE(n, nullptr) << w.preset;
    EXPECT_EQ(path, w.path) << w.preset;
    EXPECT_EQ(n->text, w.text);
  }
  std::vector<int> path;
  ASSERT_NE(FindId(dome, kSetDomeTextId, &path), nullptr);
  EXPECT_EQ(path, (std::vector<int>{kDomeControlMenuId, kOtherFunctionsMenuId}));
  EXPECT_NE(FindId(dome, kMouseHelpId), nullptr);
  EXPECT_NE(FindId(dome, kSaveDomePresetId), nullptr);
  // The dome menu opens with a separator and still ends with the save-picture item.
  EXPECT_EQ(dome.back().id, kSaveImageId);
  EXPECT_EQ(dome.front().kind, dvrMenuNode::Separator);
}

TEST(CameraMenus, PresetSaveChoices) {
  const auto choices = PresetSaveChoices([](int n) { return n == 2 ? std::string("Door") : std::string(); });
  // Always 32 choices, numbered from 1, each showing the preset's name or "(empty)".
  ASSERT_EQ(choices.size(), 32u);
  EXPECT_EQ(choices[0], "1 (empty)");
  EXPECT_EQ(choices[1], "2 Door");
  EXPECT_EQ(choices[31], "32 (empty)");
}

TEST(CameraMenus, CamerasMenuAndWindowCombo) {
  const auto menu = BuildCamerasMenu({"Gate", "Yard"});
  ASSERT_EQ(menu.size(), 4u);
  // Camera items take ids from 256 upward in list order, followed by a separator and the
  // all-cameras item.
  EXPECT_EQ(menu[0].id, 256);
  EXPECT_EQ(menu[0].text, "Gate");
  EXPECT_EQ(menu[0].help, "Open camera Gate");
  EXPECT_EQ(menu[1].id, 257);
  EXPECT_EQ(menu[2].kind, dvrMenuNode::Separator);
  EXPECT_EQ(menu[3].id, kAllCamerasId);
  EXPECT_EQ(menu[3].text, "&All cameras");
  // A 600-character name is cut to 511 characters.
  EXPECT_EQ(BuildCamerasMenu({std::string(600, 'n')})[0].text.size(), 511u);

  EXPECT_EQ(WindowComboEntry(0, "Gate"), "1 Gate");
  // The entry numbers the window from 1 and cuts its name to 63 characters.
  EXPECT_EQ(WindowComboEntry(3, std::string(80, 'y')), "4 " + std::string(63, 'y'));
}

TEST(CameraMenus, DomeLines) {
  EXPECT_EQ(GotoPresetLine("cam1", 1), "dome cam1 preset goto 1");
  EXPECT_EQ(GotoPresetLine("cam1", 255), "dome cam1 preset goto 255");
  // Outside 1..255 no line comes back, as the empty strings for 0 and 256 show.
  EXPECT_EQ(GotoPresetLine("cam1", 256), "");
  EXPECT_EQ(GotoPresetLine("cam1", 0), "");
  EXPECT_EQ(StorePresetLine("cam1", 3), "dome cam1 preset store 3");

  // Empty text clears the dome's text instead of setting characters.
  EXPECT_EQ(DomeTextLines("cam1", ""), (std::vector<std::string>{"dome cam1 text clear"}));
  // A space leaves the character word empty; the dome word sends it as a space.
  EXPECT_EQ(DomeTextLines("cam1", "a b"),
            (std::vector<std::string>{"dome cam1 text set 0 a", "dome cam1 text set 1  ", "dome cam1 text set 2 b"}));
  // Only the first 40 characters go out, indexed 0 to 39.
  const auto long45 = DomeTextLines("cam1", std::string(45, 'z'));
  ASSERT_EQ(long45.size(), 40u);
  EXPECT_EQ(long45.back(), "dome cam1 text set 39 z");
}

}  // namespace
