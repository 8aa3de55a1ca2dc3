#include "app/gui_wiring.h"

#include "app/system/wiring.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "gui/setup/setup_window.h"
#include "gui/viewer/viewer_window.h"
#include "remote/client_board.h"
#include "store/records.h"

namespace {
// The record viewer's view of a client board. It holds the board for the viewer's life: the
// viewer's engine keeps it as its playback client, and a deleted board's requests fail at once
// instead of reaching freed memory. The server keeps a remote playback per connection, so the
// engine's requests go only over the connection the viewer was opened on: after a reconnect they
// fail at once and leave the new connection alone.
class ClientViewerBoard : public dvrViewerRemoteBoard, public dvrPlaybackClient {
 public:
  ClientViewerBoard(std::shared_ptr<dvrBoard> owner, dvrClientBoard* client)
      : owner_(std::move(owner)), client_(client), connection_(client->GetConnectionNumber()) {}
  bool IsConnected() override { return Current(); }
  std::string Name() override { return owner_->GetName(); }
  std::vector<dvrRecordDate> RecordedDays() override {
    static_assert(dvrProtocol::kMaxDays <= static_cast<uint32_t>(kDayListCapacity));
    std::vector<dvrDateSlot> slots(kDayListCapacity);
    int count = 0;
    std::vector<dvrRecordDate> days;
    if (!ListDays(slots.data(), count)) return days;
    for (int i = 0; i < count; ++i) days.push_back(slots[static_cast<size_t>(i)].date);
    return days;
  }
  dvrPlaybackClient* PlaybackClient() override { return this; }

  int LoadDayIndex(const dvrRecordDate& date, dvrDayBlock& block, dvrDayCounts& counts,
                   dvrDayCounts* inputCounts) override {
    return Current() ? client_->LoadDayIndex(date, block, counts, inputCounts) : 0;
  }
  int SeekTime(int hour, int minute) override { return Current() ? client_->SeekTime(hour, minute) : 0; }
  int SendPosition(const dvrPositionEntry& p) override { return Current() ? client_->SendPosition(p) : 0; }
  int ReceivePosition(dvrPositionEntry& p) override { return Current() ? client_->ReceivePosition(p) : 0; }
  int Control(int code) override { return Current() ? client_->Control(code) : 0; }
  int FetchPositionList(dvrPositionEntry* list, uint32_t& count) override {
    return Current() ? client_->FetchPositionList(list, count) : 0;
  }
  int FetchIndexRecord(const dvrStorePosition& position, dvrIndexRecord& record) override {
    return Current() ? client_->FetchIndexRecord(position, record) : 0;
  }
  int ListDays(dvrDateSlot* days, int& count) override {
    count = 0;
    return Current() ? client_->ListDays(days, count) : 0;
  }

 private:
  bool Current() const {
    return client_->IsConnected() && !client_->IsLost() && client_->GetConnectionNumber() == connection_;
  }
  std::shared_ptr<dvrBoard> owner_;
  dvrClientBoard* client_;
  const uint64_t connection_;
};

std::unique_ptr<dvrViewerRemoteBoard> MakeClientViewerBoard(const std::shared_ptr<dvrBoard>& board) {
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  if (!client) return nullptr;
  return std::make_unique<ClientViewerBoard>(board, client);
}
}  // namespace

void InstallGuiSubsystems() {
  dvrSubsystemHooks& h = SubsystemHooks();
  h.createGuiManager = [] {
    CreateGuiManager();
    if (!g_guiManager) return;
    g_guiManager->SetLocaleInstaller(InstallLanguage);
    g_guiManager->SetRemoteViewerSupport({ConnectClientBoardForViewer, [](const std::shared_ptr<dvrBoard>& board) {
                                            auto* client = dynamic_cast<dvrClientBoard*>(board.get());
                                            return client ? client->GetRefusal() : std::string();
                                          }});
  };
  h.destroyGuiManager = DestroyGuiManager;
  SetViewerRemoteAdapter(MakeClientViewerBoard);
  h.askYesNo = [](const std::string& question) {
    return g_guiManager && g_guiManager->AskYesNo(nullptr, question) == 1;
  };
  // A kind registered before (a test's stand-in) stays.
  if (!IsWindowKindRegistered(dvrWindowKind::Live))
    RegisterWindowKind(dvrWindowKind::Live, [](const dvrWindowRequest&) -> dvrManagedWindow* { return new dvrLiveWindow; });
  if (!IsWindowKindRegistered(dvrWindowKind::Setup)) RegisterSetupWindow();
  if (!IsWindowKindRegistered(dvrWindowKind::Viewer))
    RegisterWindowKind(dvrWindowKind::Viewer, [](const dvrWindowRequest& r) -> dvrManagedWindow* {
      return new dvrViewerWindow(r.source, MakeViewerRemoteBoard(r.board));
    });
}
