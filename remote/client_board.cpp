/*
 * Implements a board whose cameras are served by a remote server over two TCP connections.
 * Connecting runs on a worker thread: StartConnect starts ConnectWork, which calls RunConnect.
 * RunConnect opens a control connection, logs in, reads the camera list with each camera's
 * settings script, then opens and logs in a data connection, and the result is parked in outcome_
 * under outcomeMutex_. Poll on the GUI thread takes that outcome, registers the cameras and hands
 * the data socket to a receiver thread; it also tears the board down once a link is marked lost.
 * Requests on the control connection run under requestMutex_, and every transport failure only
 * calls MarkLost, leaving Close to Poll.
 */
#include "remote/client_board.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "capture/lists.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/secret_key.h"
#include "platform/tcp_socket.h"
#include "platform/text.h"

using namespace dvrProtocol;

namespace {

// Both arguments pass through EscapeControl, so text sent by the server cannot put control
// characters in the log. The format is translated first; when it has fewer %s, the extra arguments
// go unused.
void LogClient(const char* format, const std::string& a = "", const std::string& b = "") {
  dvr::Logf(Tr(format).c_str(), dvr::EscapeControl(a).c_str(), dvr::EscapeControl(b).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The board

dvrClientBoard::dvrClientBoard() {
  dvrSettingTable* t = GetSettings();
  t->SetObjectName("temporary");
  t->AddSetting("name", Tr("Server name"), "", kSetText, kFlagSaveString);
  t->AddSetting("ident", Tr("Server identifier"), "", kSetText, kFlagSaveString);
  t->AddSetting("host", Tr("Server host"), "", kSetText, kFlagSaveString);
  t->AddSetting("port", Tr("Server port"), "", kSetText, kFlagSaveInt);
  t->AddSetting("username", Tr("Username"), "", kSetText, kFlagSaveString);
  t->AddSetting("password", Tr("Password"), "", kSetText, kFlagSaveString | kFlagMasked);
  // The two buttons are actions handled in SetSetting when an int value is set on them; they are
  // never saved.
  t->AddSetting("connect", Tr("Connect"), "", kSetButton, kFlagNeverSave | kFlagSaveInt);
  t->AddSetting("disconnect", Tr("Disconnect"), "", kSetButton, kFlagNeverSave | kFlagSaveInt);
  t->AddSetting("lastmsg", Tr("Last message"), "", kSetText, kFlagNeverSave | kFlagSaveString | kFlagReadOnly);
  t->AddSetting("showident", Tr("Show identifier"), "", kSetCheck, kFlagSaveInt);
  t->AddRangeSetting("keyframerate", Tr("Keyframe rate"),
                     Tr("This selection affects the required bandwidth and image speed, bigger number means faster "
                        "images."),
                     kSetRange, kFlagSaveInt, kMinKeyFrameRate, kMaxKeyFrameRate);
  t->SetInt("keyframerate", kDefaultKeyFrameRate);
  t->AddRangeSetting("quality", Tr("Image quality"), Tr("Overall image quality for recompression"), kSetRange,
                     kFlagSaveInt, kMinQuality, kMaxQuality);
  t->SetInt("quality", kDefaultQuality);
  t->AddSetting("bwlimit", Tr("Max. Bandwidth (kbps)"), Tr("Limits the bandwidth usage if > 0"), kSetText,
                kFlagSaveInt);
  t->AddSetting("autoconnect", Tr("Autoconnect"), "", kSetCheck, kFlagSaveInt);
  // SetSetting queues an autoconnect only once this flag is set.
  constructed_ = true;
}

dvrClientBoard::~dvrClientBoard() {
  // The worker is joined first, so no connect can hand over a socket during teardown. The receiver
  // is stopped next, and a disconnect header is then sent with SetTimeout(1000) bounding the send.
  JoinWorker();
  StopReceiver();
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (control_) {
    RequestHeader h{kDisconnect, 0};
    const HeaderBytes b = Encode(h);
    control_->SetTimeout(1000);
    control_->SendBlock(b.data(), b.size());
    control_->Close();
  }
}

void dvrClientBoard::SetLastMessage(const std::string& text) { GetSettings()->SetString("lastmsg", text); }

// Only a flag: Close takes requestMutex_ itself, which the request paths already hold, so the
// teardown is left to Poll.
void dvrClientBoard::MarkLost() { lost_ = true; }

void dvrClientBoard::SetTimeouts(const dvrClientTimeouts& t) {
  // The worker reads these in OpenConnection, hence their own mutex.
  std::lock_guard<std::mutex> lock(timeoutsMutex_);
  timeouts_ = t;
}

dvrClientTimeouts dvrClientBoard::GetTimeouts() const {
  std::lock_guard<std::mutex> lock(timeoutsMutex_);
  return timeouts_;
}

int dvrClientBoard::SetSetting(const dvrCommandArgs& args) {
  // For a set line, P(2) is the key, P(3) the type and P(4) the value.
  const std::string key = args.P(2);
  if (key == "password" && dvr::EqualsNoCase(args.P(3), "string")) {
    // Kept only encoded: a clear value (an older file, the settings panel) is encoded here.
    const std::string value = args.P(4);
    // An empty value means no password, and an already encoded value is stored as is, so it is
    // never encoded twice.
    if (value.empty() || dvr::IsEncodedSecret(value)) {
      GetSettings()->SetString("password", value);
      return 1;
    }
    std::string encoded, why;
    // When encoding fails, the password is cleared rather than kept in clear, and 0 reports the
    // failure.
    if (!dvr::EncodeSecret(value, encoded, why)) {
      dvr::Logf(Tr("[CLIENT] The password of board %s cannot be kept: %s.").c_str(),
                dvr::EscapeControl(GetName()).c_str(), why.c_str());
      GetSettings()->SetString("password", "");
      return 0;
    }
    GetSettings()->SetString("password", encoded);
    return 1;
  }
  // lastmsg is read-only: set lines for it are accepted and ignored.
  if (key == "lastmsg") return 1;
  dvrBoard::SetSetting(args);
  // The base class stores the value first; the actions below run only for int-typed set lines.
  if (!dvr::EqualsNoCase(args.P(3), "int")) return 1;
  if (key == "connect") {
    // A connect still being applied is replaced by this one, whose end is the one awaited.
    if (connected_) Close(false);
    return StartConnect();
  }
  if (key == "disconnect") return Disconnect();
  if (key == "autoconnect" && GetSettings()->GetInt("autoconnect") == 1 && constructed_) {
    // Acts after the script: Poll connects, so capture is never started mid-script.
    autoconnectPending_ = true;
  }
  return 1;
}

bool dvrClientBoard::LoginPassword(std::string& clear) {
  const std::string stored = GetSettings()->GetString("password");
  // An empty stored value is a valid empty password. A value that cannot be decoded makes a login
  // impossible and is logged.
  if (stored.empty()) {
    clear.clear();
    return true;
  }
  std::string why;
  if (!dvr::DecodeSecret(stored, clear, why)) {
    dvr::Logf(Tr("[CLIENT] The password of board %s cannot be read: %s.").c_str(),
              dvr::EscapeControl(GetName()).c_str(), why.c_str());
    return false;
  }
  return true;
}

// ---- Connect ----

int dvrClientBoard::StartConnect() {
  // A second call while a connect runs returns 0 and leaves that connect to finish.
  if (connecting_.exchange(true)) return 0;
  // This joins the previous worker, which has already finished since connecting_ was false. The
  // cancel_ it sets is cleared on the next line, before the new worker starts.
  JoinWorker();
  cancel_ = false;
  lost_ = false;
  {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    // A stale outcome that Poll has not yet taken is discarded.
    outcome_.reset();
  }
  worker_ = std::thread([this] { ConnectWork(); });
  return 1;
}

void dvrClientBoard::JoinWorker() {
  // Setting cancel_ and cancelling every pending socket unblocks a worker stuck in a connect or a
  // transfer. The join is skipped on the worker's own thread, where std::thread::join would throw.
  cancel_ = true;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    for (dvrSocket* s : pending_) s->Cancel();
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool dvrClientBoard::ConnectAndWait() {
  if (connected_ && !lost_) return true;
  StartConnect();
  std::unique_lock<std::mutex> lock(outcomeMutex_);
  // The predicate is checked under outcomeMutex_, which ConnectWork holds while it clears
  // connecting_ and notifies, so the wake-up cannot be missed. If a connect was already running,
  // this waits for that one.
  outcomeDone_.wait(lock, [this] { return !connecting_.load(); });
  return connected_ && !lost_;
}

std::unique_ptr<dvrSocket> dvrClientBoard::OpenConnection(Outcome& out) {
  // The socket is listed in pending_ before it connects, so JoinWorker can cancel it from another
  // thread. A failed socket is removed again; a connected one stays listed until ConnectWork
  // clears the list.
  auto s = std::make_unique<dvrTcpSocket>();
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.push_back(s.get());
  }
  const dvrClientTimeouts t = GetTimeouts();
  s->SetTimeout(t.blockMs);
  // A negative port setting becomes 0.
  const uint32_t port = static_cast<uint32_t>(std::max(0, GetSettings()->GetInt("port")));
  dvrHostAddress address(GetSettings()->GetString("host"), port);
  // cancel_ is checked first, so a Close during the previous step stops the connect here.
  if (cancel_ || s->Connect(address, t.connectMs) != 0) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.erase(std::find(pending_.begin(), pending_.end(), s.get()));
    return nullptr;
  }
  return s;
}

void dvrClientBoard::ConnectWork() {
  auto out = std::make_unique<Outcome>();
  out->ok = RunConnect(*out);
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Once the connect is over, JoinWorker no longer cancels these sockets.
    pending_.clear();
  }
  if (out->ok) {
    // The control connection serves requests at once (the remote viewer); the cameras and the
    // receiver wait for Poll on the GUI thread.
    std::lock_guard<std::mutex> lock(requestMutex_);
    control_ = std::move(out->control);
    ++connection_;
    connected_ = true;
  }
  // connecting_ is cleared and notified under this lock to pair with the wait in ConnectAndWait.
  std::lock_guard<std::mutex> lock(outcomeMutex_);
  outcome_ = std::move(out);
  connecting_ = false;
  outcomeDone_.notify_all();
}

bool dvrClientBoard::RunConnect(Outcome& out) {
  const std::string host = GetSettings()->GetString("host");
  // On each failure, whatever was opened is closed and the first message set is kept, so a refusal
  // from Login wins over the generic texts.
  out.control = OpenConnection(out);
  if (!out.control) {
    LogClient("[CLIENT] Host %s could not be contacted.", host);
    out.message = Tr("Host could not be contacted.");
    return false;
  }
  LogClient("[CLIENT] Opened connection to %s:%s", host, std::to_string(GetSettings()->GetInt("port")));
  if (!Login(*out.control, &out)) {
    out.control->Close();
    LogClient("[CLIENT] Login failed!");
    if (out.message.empty()) out.message = Tr("Login failed!");
    return false;
  }
  LogClient("[CLIENT] Login successful!");
  LogClient("[CLIENT] Receiving information..");
  if (!LoadCameraList(*out.control, out)) {
    LogClient("[CLIENT] Connection failed!");
    if (out.message.empty()) out.message = Tr("Connection failed!");
    out.control->Close();
    return false;
  }
  // The data connection logs in on its own; ApplyOutcome later gives it to the receiver thread.
  out.data = OpenConnection(out);
  if (!out.data || !Login(*out.data, &out)) {
    LogClient("[CLIENT] Connection failed!");
    if (out.message.empty()) out.message = Tr("Connection failed!");
    if (out.data) out.data->Close();
    out.control->Close();
    return false;
  }
  return true;
}

bool dvrClientBoard::SendOn(dvrSocket& s, const void* data, size_t n) {
  // Only a complete transfer (kDone) counts as success, here and in ReceiveOn.
  if (s.SendBlock(data, n) == dvrTransfer::kDone) return true;
  return false;
}

bool dvrClientBoard::ReceiveOn(dvrSocket& s, void* data, size_t n) {
  return s.ReceiveBlock(data, n, true) == dvrTransfer::kDone;
}

bool dvrClientBoard::ReadStatus(dvrSocket& s, std::string* refusal) {
  StatusBytes b{};
  if (!ReceiveOn(s, b.data(), b.size())) return false;
  StatusReply r = DecodeStatus(b.data());
  // A refusal is logged and shown translated in lastmsg, while the untranslated text goes to
  // refusal for the caller.
  if (r.ok == 0) {
    const std::string text = FieldText(r.text);
    dvr::Logf(Tr("[CLIENT] %s").c_str(), dvr::EscapeControl(text).c_str());
    SetLastMessage(TranslatedRefusal(text));
    if (refusal) *refusal = text;
    return false;
  }
  return true;
}

bool dvrClientBoard::RequestOn(dvrSocket& s, uint32_t code, uint32_t arg, std::string* refusal) {
  const HeaderBytes h = Encode(RequestHeader{code, arg});
  return SendOn(s, h.data(), h.size()) && ReadStatus(s, refusal);
}

bool dvrClientBoard::Login(dvrSocket& s, Outcome* out) {
  std::string password;
  if (!LoginPassword(password)) {
    if (out) out->message = Tr("The password cannot be read.");
    return false;
  }
  LoginRequest l;
  SetField(l.username, GetSettings()->GetString("username"));
  SetField(l.password, password);
  // The clear password exists only in password, l and b, and each is wiped once it has been copied
  // on.
  Wipe(password.data(), password.size());
  // keyframerate and quality are clamped into the protocol ranges, whatever the settings hold.
  l.keyframerate = static_cast<uint32_t>(
      std::clamp(GetSettings()->GetInt("keyframerate"), int32_t{kMinKeyFrameRate}, int32_t{kMaxKeyFrameRate}));
  l.quality =
      static_cast<uint32_t>(std::clamp(GetSettings()->GetInt("quality"), int32_t{kMinQuality}, int32_t{kMaxQuality}));
  LoginBytes b = Encode(l);
  Wipe(&l, sizeof l);
  std::string refusal;
  // First the login header and its status, then the login block and a second status; && stops at
  // the first failure.
  const bool ok =
      RequestOn(s, kLogin, kLoginArg, &refusal) && SendOn(s, b.data(), b.size()) && ReadStatus(s, &refusal);
  Wipe(b.data(), b.size());
  // lastmsg holds the refusal that ReadStatus has just set, if there was one.
  if (!ok && out && out->message.empty()) out->message = GetSettings()->GetString("lastmsg");
  if (!ok && out && out->refusal.empty()) out->refusal = refusal;
  return ok;
}

bool dvrClientBoard::LoadCameraList(dvrSocket& s, Outcome& out) {
  if (!RequestOn(s, kCameraList, 0)) return false;
  ParamBytes pb{};
  if (!ReceiveOn(s, pb.data(), pb.size())) return false;
  const uint32_t count = DecodeParam(pb.data()).word[0];
  // The count is bounded before anything is received or allocated for it.
  if (count > kMaxCameras) {
    dvr::Logf(Tr("[CLIENT] The server announced %u cameras; at most %u are served.").c_str(), count, kMaxCameras);
    out.message = Tr("Connection failed!");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    CameraBytes cb{};
    // Each camera arrives as a camera record, a param block holding the script length, and then
    // len+1 script bytes.
    if (!ReceiveOn(s, cb.data(), cb.size()) || !ReceiveOn(s, pb.data(), pb.size())) return false;
    RemoteCamera rc;
    rc.record = DecodeCamera(cb.data());
    const uint64_t len = DecodeParam(pb.data()).word[0];
    // One byte beyond len is received as the terminator, hence len + 1. len is 64-bit, so adding 1
    // to a 32-bit word cannot wrap.
    if (len + 1 > kMaxScriptBytes) {
      dvr::Logf(Tr("[CLIENT] The server announced a settings script of %llu bytes.").c_str(),
                static_cast<unsigned long long>(len));
      return false;
    }
    std::vector<char> script(static_cast<size_t>(len) + 1);
    if (!ReceiveOn(s, script.data(), script.size())) return false;
    // The last byte is overwritten with 0, so the script ends even without a NUL from the server;
    // assign stops at the first NUL.
    script.back() = 0;
    rc.script.assign(script.data());
    out.cameras.push_back(std::move(rc));
  }
  return true;
}

// ---- Poll (GUI thread) ----

void dvrClientBoard::Poll() {
  std::unique_ptr<Outcome> out;
  {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    // The outcome is moved out under the lock, so each connect's result is applied exactly once.
    out = std::move(outcome_);
  }
  if (out) {
    ApplyOutcome(*out);
    lastOk_ = out->ok;
    cancelled_ = false;
    // lastOk_, cancelled_, refusal_ and ended_ record how the latest connect ended; ended_ counts
    // the endings, and Close also increments it for a cancel.
    refusal_ = out->ok ? std::string() : out->refusal;
    ++ended_;
  }
  if (connected_ && (lost_ || (receiver_ && receiver_->HasGivenUp()))) {
    // One line for the loss: the failed calls that led here said nothing.
    LogClient("[CLIENT] The connection to %s:%s was lost.", GetSettings()->GetString("host"),
              std::to_string(GetSettings()->GetInt("port")));
    // Passing lost=true suppresses the "Disconnecting!" line; the disconnect header is skipped
    // because lost_ is set.
    Close(true, true);
    SetLastMessage(Tr("Connection failed!"));
  }
  if (autoconnectPending_ && !connecting_) {
    autoconnectPending_ = false;
    // An autoconnect on a board that already has a connection or a receiver is dropped.
    if (!connected_ && !receiver_) StartConnect();
  }
}

std::string dvrClientBoard::LocalIdentifier(const std::string& ident, const std::string& remoteId,
                                            const std::function<bool(const std::string&)>& taken) {
  // A tab must be checked separately, because HasControlChar lets it through.
  if (remoteId.empty() || remoteId.find(' ') != std::string::npos || dvr::HasControlChar(remoteId) ||
      remoteId.find('\t') != std::string::npos) {
    dvr::Logf(Tr("[CLIENT] A remote camera with the identifier \"%s\" cannot be shown.").c_str(),
              dvr::EscapeControl(remoteId).c_str());
    return "";
  }
  // With ident "srv" and remoteId "cam12345", the result is "srv_2345". If that is taken,
  // "srv_2_2345", "srv_3_2345" and so on are tried up to n=999, and "" is returned if all are
  // taken.
  const std::string tail = remoteId.size() > 4 ? remoteId.substr(remoteId.size() - 4) : remoteId;
  std::string id = ident + "_" + tail;
  for (int n = 2; taken(id) && n < 1000; ++n) id = ident + "_" + std::to_string(n) + "_" + tail;
  return taken(id) ? "" : id;
}

std::vector<std::string> dvrClientBoard::AcceptedScriptLines(const std::string& script, const dvrSettingTable& table) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < script.size()) {
    // Splitting on either \r or \n makes a CRLF pair yield an empty line, which the checks below
    // discard.
    size_t end = script.find_first_of("\r\n", start);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(start, end - start);
    start = end + 1;
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(line, a);
    // Only "set camera tmpID <key> ..." lines with at least five arguments pass. The command is
    // matched without regard to case, and the other tokens exactly.
    if (!dvr::EqualsNoCase(a.command, "set") || a.count < 5 || std::string_view(a.P(0)) != "camera" ||
        std::string_view(a.P(1)) != "tmpID")
      continue;
    const std::string key = a.P(2);
    // resolution, format and vcam are never taken from the server, nor is any key that the local
    // camera table lacks.
    if (key == "resolution" || key == "format" || key == "vcam" || table.FindKey(key) < 0) continue;
    lines.push_back(line);
  }
  return lines;
}

void dvrClientBoard::ApplyOutcome(Outcome& out) {
  if (!out.ok) {
    if (!out.message.empty()) SetLastMessage(out.message);
    return;
  }
  // Why an earlier connect failed no longer holds.
  SetLastMessage("");
  dvrDeviceRegistry* r = g_registry;
  if (!r) return;
  // Cameras from any earlier connection of this board are removed first.
  r->RemoveBoardCameras(this);
  remoteCount_ = static_cast<int>(out.cameras.size());
  const std::string ident = GetSettings()->GetString("ident");
  const bool capturing = r->IsCapturing() != 0;
  for (size_t i = 0; i < out.cameras.size(); ++i) {
    const RemoteCamera& rc = out.cameras[i];
    const std::string remoteId = FieldText(rc.record.id);
    const std::string id =
        LocalIdentifier(ident, remoteId, [r](const std::string& s) { return r->Cameras().FindExact(s) != nullptr; });
    if (id.empty()) continue;
    dvrCommandArgs add;
    // The line is addcamera <board name> <position in the received list> <local id>.
    add.count = 3;
    dvr::CopyField(add.command, "addcamera");
    dvr::CopyField(add.param[0], GetName());
    dvr::CopyField(add.param[1], std::to_string(i));
    dvr::CopyField(add.param[2], id);
    if (!r->AddCamera(add)) continue;
    // A camera of another model under that id is skipped.
    auto camera = std::dynamic_pointer_cast<dvrClientCamera>(r->Cameras().FindExact(id));
    if (!camera) continue;
    for (const std::string& line : AcceptedScriptLines(rc.script, *camera->GetSettings())) {
      dvrCommandArgs a;
      dvrCommandInterpreter::Tokenize(line, a);
      camera->SetSetting(a);
    }
    const std::string name = FieldText(rc.record.name);
    camera->GetSettings()->SendStringByKey(
        "name", GetSettings()->GetInt("showident") ? "[" + ident + "]  " + name : name);
    camera->SetRemoteId(remoteId);
    camera->SetActive(1);
    // Only the new cameras start: local recording goes on undisturbed.
    if (capturing) {
      camera->Setup();
      camera->StartCapture();
    }
  }
  // The old receiver and its subscriptions are cleared before the data socket is handed on.
  StopReceiver();
  receiver_ = std::make_unique<dvrClientThread>(this, std::move(out.data));
  // receiving_ is set before Start, so Subscribe accepts slots as soon as the thread runs.
  receiving_ = true;
  receiver_->Start();
}

// ---- Disconnect ----

void dvrClientBoard::StopReceiver() {
  // The entries in subs_ are kept but released, under the lock shared by every client board.
  receiving_ = false;
  if (receiver_) receiver_->Stop();
  receiver_.reset();
  std::lock_guard<std::mutex> lock(SubscriptionLock());
  for (auto& s : subs_) {
    s.slot = nullptr;
    s.id.clear();
  }
}

int dvrClientBoard::Disconnect() { return Close(true); }

int dvrClientBoard::Close(bool endsConnect, bool lost) {
  // This is read before JoinWorker, because the join can end the connect. A worker that published
  // outcome_ meanwhile counts as dropped as well.
  const bool wasConnecting = connecting_.load();
  JoinWorker();
  bool dropped = wasConnecting;
  {
    // A connect that finished meanwhile is dropped.
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    dropped = dropped || outcome_;
    outcome_.reset();
  }
  connecting_ = false;
  // Only with endsConnect is the cut-short connect reported as ended, with its message and an
  // increment of ended_.
  if (dropped && endsConnect) {
    // It has ended, without cameras: whoever waits for it is told at once.
    LogClient("[CLIENT] The connection was cancelled before it was made.");
    SetLastMessage(Tr("The connection was cancelled before it was made."));
    lastOk_ = false;
    cancelled_ = true;
    refusal_.clear();
    ++ended_;
  }
  // A board that is not connected returns 0 here, even when a connect was just cancelled.
  if (!connected_) return 0;
  if (!lost) LogClient("[CLIENT] Disconnecting!");
  StopReceiver();
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (control_) {
      // The lost_ member, not the lost argument, decides whether the disconnect header is sent.
      if (!lost_) {
        const HeaderBytes h = Encode(RequestHeader{kDisconnect, 0});
        control_->SendBlock(h.data(), h.size());
      }
      control_->Close();
      control_.reset();
    }
    connected_ = false;
  }
  if (g_registry) g_registry->RemoveBoardCameras(this);
  remoteCount_ = 0;
  // lost_ is cleared last, so the next connect starts clean.
  lost_ = false;
  return 1;
}

// ---- Requests on the control connection ----

bool dvrClientBoard::Request(uint32_t code, uint32_t arg) {
  // No implicit connect: a board that is not connected, or was lost, fails at once.
  if (!control_ || !connected_ || lost_) return false;
  // Callers hold requestMutex_. This sends one header and reads one status reply.
  const HeaderBytes h = Encode(RequestHeader{code, arg});
  if (!SendOn(*control_, h.data(), h.size())) {
    MarkLost();
    return false;
  }
  StatusBytes b{};
  if (!ReceiveOn(*control_, b.data(), b.size())) {
    MarkLost();
    return false;
  }
  StatusReply r = DecodeStatus(b.data());
  // A refusal leaves the stream in step, so unlike a transfer failure it does not mark the link
  // lost.
  if (r.ok == 0) {
    const std::string text = FieldText(r.text);
    dvr::Logf(Tr("[CLIENT] %s").c_str(), dvr::EscapeControl(text).c_str());
    SetLastMessage(TranslatedRefusal(text));
    return false;
  }
  return true;
}

bool dvrClientBoard::ReadParams(ParamBlock& p) {
  ParamBytes b{};
  if (!control_ || !ReceiveOn(*control_, b.data(), b.size())) {
    MarkLost();
    return false;
  }
  p = DecodeParam(b.data());
  return true;
}

bool dvrClientBoard::WriteParams(const ParamBlock& p) {
  const ParamBytes b = Encode(p);
  if (!control_ || !SendOn(*control_, b.data(), b.size())) {
    MarkLost();
    return false;
  }
  return true;
}

// An announced size that cannot be taken leaves the rest of the reply unreadable in step, so the
// link is given up.
int dvrClientBoard::OutOfStep(const char* what) {
  dvr::Logf(Tr("[CLIENT] The server's reply to %s is out of bounds: the connection is given up.").c_str(), what);
  MarkLost();
  return 0;
}

int dvrClientBoard::VersionMismatch() {
  LogClient("[CLIENT] Version mismatch!");
  // The rest of the reply cannot be read in step.
  MarkLost();
  return 0;
}

int dvrClientBoard::SendCommand(const std::string& line) {
  // The length includes the terminating NUL, which is sent too.
  if (line.size() + 1 > kMaxCommandBytes) return 0;
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (connecting_ && !connected_) return 0;
  if (!Request(kCommand)) return 0;
  if (!WriteParams(Params(static_cast<uint32_t>(line.size() + 1)))) return 0;
  if (!SendOn(*control_, line.c_str(), line.size() + 1)) {
    MarkLost();
    return 0;
  }
  return 1;
}

int dvrClientBoard::ReadIndexRecord(dvrIndexRecord& record, int drive, int page, uint32_t frame) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  ParamBlock p;
  if (!Request(kIndexRecord) ||
      !WriteParams(Params(static_cast<uint32_t>(drive), static_cast<uint32_t>(page), frame)) || !ReadParams(p))
    return 0;
  // word[0] of 0 means there is no record, and the link stays up. word[1] must match the local
  // record size.
  if (p.word[0] == 0) return 0;
  if (p.word[1] != kIndexRecordElement) return VersionMismatch();
  uint8_t b[kIndexRecordSize];
  if (!ReceiveOn(*control_, b, sizeof b)) {
    MarkLost();
    return 0;
  }
  record = DecodeIndexRecord(b);
  return 1;
}

int dvrClientBoard::ReadFrameData(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset,
                                  size_t capacity) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  ParamBlock p;
  if (!Request(kFrameData) ||
      !WriteParams(Params(static_cast<uint32_t>(drive), static_cast<uint32_t>(page), offset)) || !ReadParams(p))
    return 0;
  if (p.word[0] == 0) return 0;
  const uint32_t n = p.word[1];
  // n is bounded by both the protocol maximum and the caller's capacity before anything is
  // received into buffer; length is written only on success.
  if (n > kMaxFrameBlock || n > capacity) return OutOfStep("a frame block request");
  if (!ReceiveOn(*control_, buffer, n)) {
    MarkLost();
    return 0;
  }
  length = n;
  return 1;
}

int dvrClientBoard::LoadDayIndex(const dvrRecordDate& date, dvrDayBlock& block, dvrDayCounts& counts,
                                 dvrDayCounts* inputCounts) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  ParamBlock p;
  if (!Request(kDayIndex) || !WriteParams(Params(date.year, date.month, date.day)) || !ReadParams(p)) return 0;
  // The reply is a param block with the day block size, then the block, then a param block with
  // the counts element size and the count n. These are followed by n per-input records and then
  // the totals in two parts.
  if (p.word[0] != kDayBlockSize) return VersionMismatch();
  if (!ReceiveOn(*control_, block.Bytes(), dvrDayBlock::kSize) || !ReadParams(p)) {
    MarkLost();
    return 0;
  }
  if (p.word[0] != kDayCountsElement) return VersionMismatch();
  const uint32_t n = p.word[1];
  if (n > kMaxInputCounts) return OutOfStep("a day index request");
  std::vector<uint8_t> bytes(kDayCountsSize);
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReceiveOn(*control_, bytes.data(), bytes.size())) {
      MarkLost();
      return 0;
    }
    // inputCounts may be null; the records are still received to stay in step.
    if (inputCounts) DecodeDayCounts(bytes.data(), inputCounts[i]);
  }
  // Zeroing makes the bytes between the head and the minute table decode as 0.
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!ReceiveOn(*control_, bytes.data(), kDayCountsHeadSize) ||
      !ReceiveOn(*control_, bytes.data() + kMinuteTableOffset, kMinuteTableSize)) {
    MarkLost();
    return 0;
  }
  DecodeDayCounts(bytes.data(), counts);
  return 1;
}

int dvrClientBoard::ListRecordedDays(dvrDateSlot* days, int& count) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  ParamBlock p;
  count = 0;
  if (!Request(kRecordedDays) || !ReadParams(p)) return 0;
  // word[1] is the number of slots and word[2] the element size; days needs room for kMaxDays
  // entries.
  if (p.word[2] != kDateSlotElement) return VersionMismatch();
  if (p.word[1] > kMaxDays) return OutOfStep("a recorded days request");
  std::vector<uint8_t> b(static_cast<size_t>(p.word[1]) * kDateSlotElement);
  if (!ReceiveOn(*control_, b.data(), b.size())) {
    MarkLost();
    return 0;
  }
  for (uint32_t i = 0; i < p.word[1]; ++i) days[i] = DecodeDateSlot(b.data() + i * kDateSlotElement);
  count = static_cast<int>(p.word[1]);
  return 1;
}

int dvrClientBoard::PlaybackCommand(int code) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  return Request(kPlaybackControl, static_cast<uint32_t>(code)) ? 1 : 0;
}

int dvrClientBoard::ListPlaybackItems(dvrPositionEntry* list, uint32_t& count) {
  // The two steps take requestMutex_ separately, so another request can come between them.
  return PlaybackCommand(kControlReadNext) ? ReadPlaybackList(list, count) : 0;
}

int dvrClientBoard::ReadPlaybackList(dvrPositionEntry* list, uint32_t& count) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  ParamBlock p;
  count = 0;
  if (!Request(kPlaybackList) || !ReadParams(p)) return 0;
  if (p.word[1] != kPositionElement) return VersionMismatch();
  // list needs room for kMaxPlaybackItems entries.
  if (p.word[0] > kMaxPlaybackItems) return OutOfStep("a playback list request");
  for (uint32_t i = 0; i < p.word[0]; ++i) {
    PositionBytes b{};
    if (!ReceiveOn(*control_, b.data(), b.size())) {
      MarkLost();
      return 0;
    }
    list[i] = DecodePosition(b.data());
  }
  count = p.word[0];
  return 1;
}

int dvrClientBoard::SendPlaybackPosition(const dvrPositionEntry& entry) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (!Request(kSetPosition)) return 0;
  const PositionBytes b = Encode(entry);
  if (!SendOn(*control_, b.data(), b.size())) {
    MarkLost();
    return 0;
  }
  return 1;
}

int dvrClientBoard::ReceivePlaybackPosition(dvrPositionEntry& entry) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (!Request(kGetPosition)) return 0;
  PositionBytes b{};
  if (!ReceiveOn(*control_, b.data(), b.size())) {
    MarkLost();
    return 0;
  }
  entry = DecodePosition(b.data());
  return 1;
}

int dvrClientBoard::SeekHourMinute(int hour, int minute) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  return (Request(kSeekHourMinute) &&
          WriteParams(Params(static_cast<uint32_t>(hour), static_cast<uint32_t>(minute))))
             ? 1
             : 0;
}

std::mutex& dvrClientBoard::SubscriptionLock() {
  // A function-local static, so one mutex and one condition variable serve every client board.
  static std::mutex m;
  return m;
}

std::condition_variable& dvrClientBoard::SlotFreed() {
  static std::condition_variable freed;
  return freed;
}

void dvrClientBoard::NotifySlotFreed() {
  // Taken and let go: a receiver that found nothing to fetch is either waiting already or has
  // not yet looked, so the wake-up cannot fall between its look and its wait.
  { std::lock_guard<std::mutex> lock(SubscriptionLock()); }
  SlotFreed().notify_all();
}

int dvrClientBoard::Subscribe(const char* id, dvrImageSlot* slot) {
  if (!connected_ || !receiving_ || !slot || !id || !*id) return 0;
  {
    std::lock_guard<std::mutex> lock(SubscriptionLock());
    bool added = false;
    // A slot can be subscribed only once. The id is cut at a UTF-8 boundary to fit the camera id
    // field, and 0 is returned when no entry is free.
    for (auto& s : subs_)
      if (s.slot == slot) return 0;
    for (auto& s : subs_) {
      if (!s.slot) {
        s.id = dvr::CutUtf8(id, kCameraIdField - 1);
        s.slot = slot;
        added = true;
        break;
      }
    }
    if (!added) return 0;
  }
  // Waking after the lock is released lets a waiting receiver pick up the new slot.
  SlotFreed().notify_all();
  return 1;
}

int dvrClientBoard::Unsubscribe(dvrImageSlot* slot) {
  std::lock_guard<std::mutex> lock(SubscriptionLock());
  // Every entry holding slot is cleared; an unknown slot is not an error.
  for (auto& s : subs_) {
    if (s.slot == slot) {
      s.slot = nullptr;
      s.id.clear();
    }
  }
  return 1;
}

int dvrClientBoard::SubscriptionCount() const {
  std::lock_guard<std::mutex> lock(SubscriptionLock());
  int n = 0;
  for (auto& s : subs_) n += s.slot ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------------------------

void RegisterClientBoard() {
  RegisterBoardFamily(kFamilyClient, [] { return std::make_shared<dvrClientBoard>(); });
  RegisterCameraModel(kModelClient, [](std::shared_ptr<dvrBoard> board, int frameRate) -> std::shared_ptr<dvrCamera> {
    return std::make_shared<dvrClientCamera>(std::move(board), frameRate);
  });
}

bool ConnectClientBoardForViewer(const std::shared_ptr<dvrBoard>& board) {
  // A board that is not a client board gives false; otherwise the call blocks until a connect has
  // ended.
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  return client && client->ConnectAndWait();
}
