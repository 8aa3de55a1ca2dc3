// The recorder's small main frame: four icons that open the other windows, the menus Recorder,
// Language, Remote and Help, and the 40 ms main timer that drives everything periodic.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "gui/gui_manager.h"

class wxImageList;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxMenuBar;
class wxStaticBitmap;
class wxStatusBar;

class dvrMainWindow : public wxFrame, public dvrManagedWindow {
 public:
  static constexpr int kInterval = 40;
  static constexpr int kLanguageIdBase = 256;
  static constexpr int kLanguageIdEnd = 512;
  static constexpr int kRemoteIdBase = 20480;
  static constexpr int kRemoteIdEnd = 24576;
  static constexpr int kAboutId = 768;
  static constexpr int kHeight = 130;
  static constexpr int kBrandingWidth = 200;

  dvrMainWindow();
  ~dvrMainWindow() override;

  wxTopLevelWindow* GetFrame() override { return this; }
  // A main window destroyed later stops its timer at once.
  bool Destroy() override;

  // One tick of the main timer: a pending stop signal becomes "quit"; the title is set when it
  // changed; "refresh"; the GUI manager's tick.
  void MainTick();
  // The title the tick sets: "Vantor DVR - <recorder> - <user>".
  static wxString MakeTitle();
  // Where the frame belongs: the bottom centre of the work area.
  wxPoint BottomCentre() const;

  wxListCtrl* GetList() const { return list_; }
  wxMenu* GetRemoteMenu() const { return remoteMenu_; }
  wxMenu* GetLanguageMenu() const { return languageMenu_; }
  wxTimer* GetTimer() const { return timer_; }
  wxStaticBitmap* GetBranding() const { return branding_; }
  wxMenuBar* GetMenuBarOfWindow() const { return menuBar_; }
  int GetLogoutId() const { return logoutId_; }
  int GetQuitId() const { return quitId_; }

  // The remote item's text for board index i.
  static std::string RemoteItemText(int index, const std::string& name, const std::string& host);

 private:
  void BuildRemoteMenu();
  // The Remote items the board list gives now (id and text), and each one's board name.
  static std::vector<std::pair<int, std::string>> RemoteItems(std::vector<std::string>* names);
  // Puts the Language menu's radio mark on the language in use.
  void MarkLanguage();
  void OnTimer(wxTimerEvent& event);
  void OnActivated(wxListEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnLogout(wxCommandEvent& event);
  void OnLanguage(wxCommandEvent& event);
  void OnRemote(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnCloseRequest(wxCloseEvent& event);

  wxTimer* timer_ = nullptr;
  int interval_ = kInterval;
  wxListCtrl* list_ = nullptr;
  wxImageList* icons_ = nullptr;
  wxStaticBitmap* branding_ = nullptr;
  wxMenu* remoteMenu_ = nullptr;
  wxMenu* languageMenu_ = nullptr;
  wxMenuBar* menuBar_ = nullptr;
  wxStatusBar* statusBar_ = nullptr;
  int logoutId_ = 0;
  int quitId_ = 0;
  int timerId_ = 0;
  // Remote items by id: the name of the board each was made for (indexes shift on deletion).
  std::map<int, std::string> remoteBoards_;
  std::vector<std::pair<int, std::string>> remoteItems_;
  wxString title_;
  wxPoint place_;
  int placeTicks_ = 25;
  int width_ = 400;  // the frame's width, decorations included
  int markedLanguage_ = -1;

  wxDECLARE_DYNAMIC_CLASS(dvrMainWindow);
};
