// The settings window: the program's global settings, the boards, cameras and users with their
// setting panels, and the motion tuning of the selected camera on a live preview.
#pragma once
#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/gui_manager.h"
#include "gui/setup/setup_plan.h"

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxImageList;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxBookCtrlEvent;
class wxPanel;
class wxSlider;
class wxStaticText;
class dvrBoard;
class dvrCamera;
class dvrCameraPanel;
class dvrSettingPanel;
class dvrUser;

class dvrSetupWindow : public wxFrame, public dvrManagedWindow {
 public:
  enum Page { kProgramPage = 0, kHardwarePage = 1, kCameraPage = 2, kUserPage = 3 };
  static constexpr int kMotionHeight = 288, kPreviewWidth = 352;

  dvrSetupWindow();
  ~dvrSetupWindow() override;

  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override;

  // 1: the full-height notebook; 0: the shortened one with the motion panel and the preview.
  void SetNotebookFull(int full);
  void StartAutoAdjust();
  void StopAutoAdjust();

  // For tests and the window's own checks.
  wxNotebook* GetNotebook() const { return notebook_; }
  wxListCtrl* GetBoardsList() const { return boardsList_; }
  wxListCtrl* GetCamerasList() const { return camerasList_; }
  wxListCtrl* GetUsersList() const { return usersList_; }
  wxBitmapButton* GetAddButton(int page) const;
  wxBitmapButton* GetDeleteButton(int page) const;
  wxButton* GetRestartButton() const { return restart_; }
  dvrSettingPanel* GetProgramPanel() const { return programPanel_; }
  dvrSettingPanel* GetBoardPanel() const { return boardPanel_; }
  dvrSettingPanel* GetCameraPanel() const { return cameraPanel_; }
  dvrSettingPanel* GetUserPanel() const { return userPanel_; }
  wxPanel* GetMotionPanel() const { return motionPanel_; }
  dvrCameraPanel* GetPreview() const { return preview_; }
  wxSlider* GetMotionSlider(int k) const;  // 0 sens1, 1 sens2, 2 edge, 3 tol
  wxSlider* GetBrushSlider() const { return brushSlider_; }
  wxCheckBox* GetShowMotionBox() const { return showMotion_; }
  wxCheckBox* GetMaskingBox() const { return maskingBox_; }
  wxButton* GetAdjustButton() const { return adjustButton_; }
  wxStaticText* GetAdjustingMark() const { return adjustingMark_; }
  std::shared_ptr<dvrCamera> GetSelectedCamera() const { return selectedCamera_.lock(); }
  std::shared_ptr<dvrBoard> GetSelectedBoard() const { return selectedBoard_.lock(); }
  std::shared_ptr<dvrUser> GetSelectedUser() const { return selectedUser_.lock(); }
  const dvrAutoAdjust& GetAdjustment() const { return adjust_; }

  // The list handlers by row (what a click on a row does).
  void SelectBoard(long row);
  void SelectCamera(long row);
  void SelectUser(long row);
  // Paints with the brush at a canvas position (mode 1 masks, 0 clears); the stroke's end saves.
  void PaintMask(int x, int y, int mode);
  void EndStroke();

 private:
  void FitPanel(dvrSettingPanel* panel);
  int GrowFrame(int want);
  void BuildHardwarePage();
  void BuildCameraPage();
  void BuildUserPage();
  void FillBoards();
  void FillCameras();
  // A page's list as wide as its widest row, the frame grown by as much, its buttons beside it.
  void FitList(int page, wxListCtrl* list);
  void FillUsers();
  wxListCtrl* MakeList(wxWindow* page, wxListCtrl* old, wxWindowID id);
  void DropCameraSelection();
  void DropBoardSelection();
  void DropUserSelection();
  void DestroyPanel(dvrSettingPanel*& panel);
  // Where a page's setting panel goes: the classic place, moved and cut to fit beside the
  // buttons and inside the page.
  wxRect PanelRect(int page, const wxRect& classic) const;
  // Drops selections and rows whose objects left the registry; refills the lists then.
  void CheckRegistry();
  void BuildMotionPanel();
  void DestroyMotionPanel();
  void SetSliders(const dvrMotionValues& v);
  dvrMotionValues SliderValues() const;
  // Ends a running adjustment and gives its camera back the values it had before.
  void AbandonAutoAdjust();
  void ClearAdjustingMark();
  void SendMotionValue(const std::shared_ptr<dvrCamera>& camera, int k, int value);
  void AdjustStep();
  // A connect asked for with a client board's Connect button: its failure is told once it ends.
  void WatchConnect(const std::shared_ptr<dvrBoard>& board);
  void CheckConnect();
  bool Alive(const wxWeakRef<dvrSetupWindow>& self) const { return self.get() != nullptr; }

  void OnPageChanging(wxBookCtrlEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  void OnBoardSelected(wxListEvent& event);
  void OnCameraSelected(wxListEvent& event);
  void OnUserSelected(wxListEvent& event);
  void OnAddBoard(wxCommandEvent& event);
  void OnDeleteBoard(wxCommandEvent& event);
  void OnRestart(wxCommandEvent& event);
  void OnAddCamera(wxCommandEvent& event);
  void OnDeleteCamera(wxCommandEvent& event);
  void OnAddUser(wxCommandEvent& event);
  void OnDeleteUser(wxCommandEvent& event);
  void OnMotionScroll(wxScrollEvent& event);
  void OnShowMotion(wxCommandEvent& event);
  void OnMotionMasking(wxCommandEvent& event);
  void OnAutoAdjust(wxCommandEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnSaveSettings(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  int periodic_ = 0;
  int ready_ = 0;
  wxNotebook* notebook_ = nullptr;
  wxPanel* pages_[4] = {};
  dvrSettingPanel* programPanel_ = nullptr;
  dvrSettingPanel* boardPanel_ = nullptr;
  dvrSettingPanel* cameraPanel_ = nullptr;
  dvrSettingPanel* userPanel_ = nullptr;
  wxListCtrl* boardsList_ = nullptr;
  wxListCtrl* camerasList_ = nullptr;
  wxListCtrl* usersList_ = nullptr;
  wxBitmapButton* add_[4] = {};
  wxBitmapButton* delete_[4] = {};
  wxButton* restart_ = nullptr;
  wxImageList* cameraIcons_ = nullptr;
  int listGrow_[4] = {};  // by page: how much wider than the classic list its list became
  // Rows hold their objects weakly: an add or delete elsewhere never makes a row pick another.
  std::vector<std::weak_ptr<dvrBoard>> boardRows_;
  std::vector<std::weak_ptr<dvrCamera>> cameraRows_;
  std::vector<std::weak_ptr<dvrUser>> userRows_;
  std::weak_ptr<dvrBoard> selectedBoard_;
  std::weak_ptr<dvrCamera> selectedCamera_;
  std::weak_ptr<dvrUser> selectedUser_;

  wxPanel* motionPanel_ = nullptr;
  dvrCameraPanel* preview_ = nullptr;
  wxSlider* motion_[4] = {};
  wxSlider* brushSlider_ = nullptr;
  wxButton* adjustButton_ = nullptr;
  wxStaticText* adjustingMark_ = nullptr;
  wxCheckBox* showMotion_ = nullptr;
  wxCheckBox* maskingBox_ = nullptr;
  int masking_ = 0;
  bool stroke_ = false;
  dvrAutoAdjust adjust_;
  std::weak_ptr<dvrCamera> adjustCamera_;

  std::weak_ptr<dvrBoard> connectBoard_;
  uint64_t connectEnded_ = 0;  // the board's ended connects when its Connect was pressed

  wxWindowID ids_[24] = {};
  std::string lastTitle_;
};

// Registers the settings window's kind with the GUI manager.
void RegisterSetupWindow();
