/*
 * Serves one logged-in connection on its own thread. Entry sends the login's second status, then
 * loops: it waits for a request header, ends on a bad code, and passes the header to Dispatch.
 * Dispatch confirms each known request with a status before its handler reads the arguments and
 * writes the reply. Live pictures come from the board's live channels, each with a cursor per
 * served camera. Recordings are read from the global file system, and remote playback uses a
 * dvrPlayback that the first day index request creates and that the other playback requests need.
 * Forwarded command lines are filtered and queued on the board for the GUI thread. A handler's 0
 * ends the loop, after which OnExit releases everything and the thread leaves the board's table.
 */
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/users.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/tcp_socket.h"
#include "platform/text.h"
#include "remote/server_board.h"
#include "store/file_system.h"
#include "store/playback.h"

using namespace dvrProtocol;

namespace {

// Set by Entry for the thread's whole life and cleared when it ends, so ConnectionRegistry called
// from code run by this connection finds the connection's registry.
thread_local dvrDeviceRegistry* t_registry = nullptr;

std::string Esc(std::string_view s) { return dvr::EscapeControl(s); }

// Nanoseconds of a CPU clock, for example 2 s and 5 ns give 2000000005; 0 when the clock cannot be
// read.
int64_t ThreadCpuNs(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The address without its user:password part.
std::string StripUrlCredentials(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

// Lines a client forwards: "set camera <id> <key> <type> <value>" and "dome <id> ...". Null when
// the line may run, else why not.
const char* Refusal(std::string_view line, std::string& word) {
  // A carriage return or line feed refuses the whole line, so one forwarded line cannot carry a
  // second one. "word" receives the command word for the log; for a refused camera key it also
  // gets the camera id and key. "set" needs exactly five arguments starting with "camera" and a
  // key that PeerKeyRefusal allows; "dome" needs a non-empty first argument.
  const char* const kOnly = "peers may send only camera settings and dome lines";
  if (line.find_first_of("\r\n") != std::string_view::npos) return kOnly;
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(line, a);
  word = a.command;
  if (dvr::EqualsNoCase(a.command, "set")) {
    if (a.count != 5 || !dvr::EqualsNoCase(a.P(0), "camera")) return kOnly;
    const char* why = PeerKeyRefusal(a.P(2));
    if (!why) return nullptr;
    word += std::string(" camera ") + a.P(1) + " " + a.P(2);
    return why;
  }
  if (dvr::EqualsNoCase(a.command, "dome")) return a.count >= 1 && a.P(0)[0] != 0 ? nullptr : kOnly;
  return kOnly;
}

// Unsigned comparisons, so a huge drive or page from a peer fails here instead of turning negative
// in the int casts; a null store is never in range.
bool InStore(const dvrFileSystem* fs, uint32_t drive, uint32_t page) {
  return fs && drive < static_cast<uint32_t>(fs->GetDriveCount()) &&
         page < static_cast<uint32_t>(fs->GetPageCount(static_cast<int>(drive)));
}

}  // namespace

// Threads that are not serving a connection fall back to the global registry.
dvrDeviceRegistry* ConnectionRegistry() { return t_registry ? t_registry : g_registry; }

dvrServerThread::dvrServerThread(dvrServerBoard* board, dvrDeviceRegistry* registry, std::unique_ptr<dvrSocket> socket,
                                 std::shared_ptr<dvrUser> user, int keyFrameRate, int quality)
    : board_(board),
      registry_(registry),
      socket_(std::move(socket)),
      user_(std::move(user)),
      keyFrameRate_(keyFrameRate),
      quality_(quality),
      peerLog_(1000, 1, &board->PeerLog().Budget()) {
  // The timeouts are copied once, so a later SetTimeouts leaves this connection as it is. served_
  // fixes the camera ids now, and the live channels are only fetched on the first live request for
  // each one.
  peer_ = PeerName(socket_.get());
  timeouts_ = board_->GetTimeouts();
  if (registry_) {
    for (auto& c : registry_->GetCameras()) served_.push_back({c->GetId(), nullptr, {}});
  }
}

std::string dvrServerThread::PeerName(const dvrSocket* socket) {
  const std::string address = socket ? socket->PeerAddress() : "";
  return address.empty() ? "an unknown address" : address;
}

dvrServerThread::~dvrServerThread() {
  // Stops and joins first, so the thread never runs on a destroyed object.
  RequestStop();
  Join();
}

void dvrServerThread::Start() {
  started_ = true;
  thread_ = std::thread([this] { Entry(); });
}

void dvrServerThread::RequestStop() {
  // The flag is set before notifying under stopMutex_, so a Pause either sees it or is woken.
  // Cancel breaks a blocked socket transfer and WakeQueued frees a wait in QueueCommand.
  stop_ = true;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopped_.notify_all();
  }
  if (socket_) socket_->Cancel();
  board_->WakeQueued();
}

void dvrServerThread::Join() {
  // The lock serialises Join with CpuNs and with a second Join.
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

int64_t dvrServerThread::CpuNs() const {
  // After Entry stored its own CPU time (finalCpuNs_ stays -1 until then), that figure is
  // returned.
  const int64_t final = finalCpuNs_.load();
  if (final >= 0) return final;
  auto* self = const_cast<dvrServerThread*>(this);
  // Join holds this lock too, so the thread's handle is never read after it was joined.
  std::unique_lock<std::mutex> lock(self->joinMutex_, std::try_to_lock);
  // When Join holds the lock or the thread is not joinable (never started, or joined), the handle
  // is not touched.
  if (!lock.owns_lock() || !self->thread_.joinable()) return std::max<int64_t>(finalCpuNs_.load(), 0);
  clockid_t clock;
  if (pthread_getcpuclockid(self->thread_.native_handle(), &clock) != 0) return 0;
  return ThreadCpuNs(clock);
}

bool dvrServerThread::Pause(int ms) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  // Returns after ms or as soon as stop_ is set; the result is read again outside the wait, so a
  // stop is reported even if it came at the very end.
  stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_;
}

// dvrWrite and dvrRead give 1 for a complete transfer; anything else counts as a failure.
bool dvrServerThread::Write(const void* data, size_t n) { return dvrWrite(*socket_, data, n) == 1; }
bool dvrServerThread::Read(void* data, size_t n) { return dvrRead(*socket_, data, n) == 1; }

bool dvrServerThread::WriteParams(const ParamBlock& p) {
  const ParamBytes b = Encode(p);
  return Write(b.data(), b.size());
}

// On a failed read p is left unchanged and the caller ends the connection.
bool dvrServerThread::ReadParams(ParamBlock& p) {
  ParamBytes b{};
  if (!Read(b.data(), b.size())) return false;
  p = DecodeParam(b.data());
  return true;
}

int dvrServerThread::SendOk() {
  const StatusBytes b = Encode(MakeStatus(true));
  return Write(b.data(), b.size()) ? 1 : 0;
}

int dvrServerThread::SendError(std::string_view text) {
  const StatusBytes b = Encode(MakeStatus(false, text));
  return Write(b.data(), b.size()) ? 1 : 0;
}

// ---- The loop ----

void dvrServerThread::LogLimited(const std::string& message) { peerLog_.Write(message); }

uint8_t* dvrServerThread::Image() {
  // Grown once to the reply words plus kImageBufferSize, so words and a picture or frame block
  // leave in a single Write; the buffer is kept for the connection's life.
  if (image_.empty()) image_.resize(kParamSize + kImageBufferSize);
  return image_.data();
}

void dvrServerThread::Entry() {
  pthread_setname_np(pthread_self(), "dvr-connection");
  t_registry = registry_;
  // The login's second status: its check is done.
  bool serving = !stop_ && SendOk();
  while (serving && !stop_) {
    // No time limit while idle: a negative result ends the loop, 0 goes round again and looks at
    // stop_.
    const int ready = socket_->WaitReadable(-1);
    if (ready < 0) break;
    if (ready == 0) continue;
    // Each block of a request must come within the block time-out.
    socket_->SetTimeout(timeouts_.blockMs);
    HeaderBytes hb{};
    // Anything but a complete header ends the connection; only a closed peer is logged.
    const dvrTransfer got = socket_->ReceiveBlock(hb.data(), hb.size(), true);
    if (got != dvrTransfer::kDone) {
      if (got == dvrTransfer::kClosed) dvr::LogWrite("dvrRead: IsDisconnected.");
      break;
    }
    const RequestHeader header = DecodeHeader(hb.data());
    // Codes outside the protocol's range end the connection, while in-range codes without a
    // handler are ignored by Dispatch.
    if (header.code < kMinCode || header.code > kMaxCode) break;
    // What a logged-in peer's request makes the recorder log (a store that fails to load a day,
    // say) is the peer's, as often as it asks.
    dvr::LogBudget::Scope peerLines(board_->PeerLog().Budget());
    if (!Dispatch(header)) break;
  }
  // OnExit closes the socket before the final CPU time is taken. RemoveConnection comes last,
  // after every use of the connection's own state.
  OnExit();
  finalCpuNs_ = ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID);
  t_registry = nullptr;
  board_->RemoveConnection(this);
}

void dvrServerThread::OnExit() {
  // Clearing served_ drops this connection's references to its live channels.
  served_.clear();
  if (const unsigned n = peerLog_.TakeLeftOut())
    board_->PeerLog().Write("[SERVER] " + std::to_string(n) + " more lines about the connection from " + peer_ +
                            " were left out of the log.");
  // Connecting and closing again costs a peer nothing: such accepts are logged a few a second,
  // and each connection's end with its accept.
  if (acceptLogged_) dvr::LogWrite("[SERVER] Connection lost!");
  // The playback's cameras are closed before the playback object goes.
  if (playback_) {
    playback_->CloseCameras();
    playback_.reset();
  }
  user_.reset();
  socket_->Close();
}

int dvrServerThread::Dispatch(const RequestHeader& h) {
  // A login sends its own statuses, so it is handled before the shared OK. Listed codes get OK and
  // then their handler, for example kSeek with arg 10 gives OK followed by HandleSeek(10). Other
  // codes get no reply and keep the connection.
  if (!registry_) return 0;
  switch (h.code) {
    case kDisconnect:
      dvr::LogWrite("[SERVER] Client disconnecting!");
      return 0;
    case kLogin: return HandleLogin(h.arg);
    case kCameraList:
    case kCameraSettings:
    case kLiveImage:
    case kCommand:
    case kRecordedDays:
    case kDayIndex:
    case kPlaybackList:
    case kIndexRecord:
    case kGetPosition:
    case kSetPosition:
    case kPlaybackControl:
    case kSeek:
    case kFrameData:
    case kSeekHourMinute: break;
    default: return 1;  // unknown codes are ignored
  }
  if (!SendOk()) return 0;
  switch (h.code) {
    case kCameraList: return HandleCameraList();
    case kCameraSettings: return HandleCameraSettings();
    case kLiveImage: return HandleLiveImage();
    case kCommand: return HandleCommand();
    case kRecordedDays: return HandleRecordedDays();
    case kDayIndex: return HandleDayIndex();
    case kPlaybackList: return HandlePlaybackItems();
    case kIndexRecord: return HandleIndexRecord();
    case kGetPosition: return HandleGetPosition();
    case kSetPosition: return HandleSetPosition();
    case kPlaybackControl: return HandlePlaybackControl(h.arg);
    case kSeek: return HandleSeek(h.arg);
    case kFrameData: return HandleFrameData();
    case kSeekHourMinute: return HandleSeekHourMinute();
    default: return 1;
  }
}

// ---- Login ----

int dvrServerThread::HandleLogin(uint32_t arg) {
  // A login again on a connection that has logged in: checked here, as the first one was.
  if (arg != kLoginArg) {
    // A login with the wrong argument is answered with the versions text and ends the connection.
    SendError(kTextVersions);
    return 0;
  }
  if (!SendOk()) return 0;
  LoginBytes bytes{};
  if (!Read(bytes.data(), bytes.size())) {
    // The raw login bytes hold the password and are wiped even when the read fails.
    Wipe(bytes.data(), bytes.size());
    return 0;
  }
  LoginRequest request = DecodeLogin(bytes.data());
  Wipe(bytes.data(), bytes.size());
  const std::string name = FieldText(request.username);
  std::string password = FieldText(request.password);
  // Both values are clamped into their protocol ranges rather than refused.
  const int keyFrameRate =
      static_cast<int>(std::clamp<uint32_t>(request.keyframerate, kMinKeyFrameRate, kMaxKeyFrameRate));
  const int quality = static_cast<int>(std::clamp<uint32_t>(request.quality, kMinQuality, kMaxQuality));
  Wipe(&request, sizeof request);
  dvrLoginGuard& guard = board_->LoginGuard();
  bool full = false;
  dvrLoginVerdict verdict;
  // Only when the login guard lets the attempt begin is the password checked. Otherwise the peer
  // is refused as an unknown user, and the log says whether the guard's table was full or this
  // address had too many failures.
  if (guard.Begin(peer_, dvr::MonotonicMs(), &full)) {
    verdict = board_->CheckLogin(peer_, name, password);
  } else {
    verdict.refusal = kTextNoUser;
    board_->PeerLog().Refusal(peer_, "[SERVER] Refused the login of user \"" + name + "\" from " + peer_ + ": " +
                                         (full ? "too many addresses are counting failed logins"
                                               : "too many failed logins from this address") +
                                         ".");
  }
  Wipe(password.data(), password.size());
  if (verdict.refusal) {
    // A refusal comes late, so guessing over the network is slow.
    if (Pause(guard.GetLimits().replyDelayMs)) SendError(verdict.refusal);
    // The connection ends on any refusal; a stop during the delay sends nothing at all.
    return 0;
  }
  // The new user and rates replace the old ones. Live channels already fetched keep the rates they
  // were fetched with.
  user_ = std::move(verdict.user);
  keyFrameRate_ = keyFrameRate;
  quality_ = quality;
  dvr::Logf("[SERVER] User \"%s\" logged in from %s.", Esc(name).c_str(), peer_.c_str());
  return SendOk();
}

// ---- Cameras ----

std::string dvrServerThread::SettingsScript(dvrCamera& camera) {
  // Settings are written under the placeholder id "tmpID" and each line is tokenised. Lines of the
  // form "set <a> <b> url <c> <address>" are rebuilt with the credentials stripped from the
  // address; other lines pass unchanged.
  std::string script;
  camera.WriteSettingsAs(script, "tmpID");
  // A camera address may carry its password: peers get it without the user part.
  std::string out;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(line, a);
    if (dvr::EqualsNoCase(a.command, "set") && a.count == 5 && std::string_view(a.P(2)) == "url") {
      line = std::string("set ") + a.P(0) + " " + a.P(1) + " url " + a.P(3) + " " + StripUrlCredentials(a.P(4));
    }
    out += line;
    if (end < script.size()) out += '\n';
    start = end + 1;
  }
  // The client's buffer holds the script and its NUL: a longer one loses its last lines.
  if (out.size() > kMaxScriptBytes - 1) {
    const size_t cut = out.rfind('\n', kMaxScriptBytes - 2);
    out.resize(cut == std::string::npos ? 0 : cut + 1);
  }
  return out;
}

// The reply is the count (capped at kMaxCameras), then for each camera its record, its script size
// and its script with the NUL. Width, height and format are read under the buffers' lock and stay
// zero while the buffers are not allocated.
int dvrServerThread::HandleCameraList() {
  std::vector<std::shared_ptr<dvrCamera>> cameras = registry_->GetCameras();
  if (cameras.size() > kMaxCameras) cameras.resize(kMaxCameras);
  if (!WriteParams(Params(static_cast<uint32_t>(cameras.size())))) return 0;
  for (auto& c : cameras) {
    CameraRecord r;
    SetField(r.id, c->GetId());
    SetField(r.name, c->GetSettings()->GetString("name"));
    if (std::shared_ptr<dvrImageBuffers> b = c->GetImageRef()) {
      std::lock_guard<std::recursive_mutex> lock(b->Mutex());
      if (b->IsAllocated()) {
        r.width = static_cast<uint32_t>(b->GetWidth());
        r.height = static_cast<uint32_t>(b->GetHeight());
        r.format = static_cast<uint32_t>(b->GetFormat());
      }
    }
    const CameraBytes rb = Encode(r);
    const std::string script = SettingsScript(*c);
    if (!Write(rb.data(), rb.size()) || !WriteParams(Params(static_cast<uint32_t>(script.size()))) ||
        !Write(script.c_str(), script.size() + 1))
      return 0;
  }
  return 1;
}

// An empty or unknown id ends the connection after the OK, with no reply.
int dvrServerThread::HandleCameraSettings() {
  CameraBytes rb{};
  if (!Read(rb.data(), rb.size())) return 0;
  const std::string id = FieldText(DecodeCamera(rb.data()).id);
  std::shared_ptr<dvrCamera> camera = id.empty() ? nullptr : registry_->FindCamera(id);
  if (!camera) return 0;
  const std::string script = SettingsScript(*camera);
  return WriteParams(Params(static_cast<uint32_t>(script.size()))) && Write(script.c_str(), script.size() + 1);
}

// An exact id wins; otherwise the first served id containing the text in served_ order is taken.
// For example "am1" against "cam10", "cam1" finds "cam10".
dvrServerThread::Served* dvrServerThread::FindServed(const std::string& id) {
  if (id.empty()) return nullptr;
  for (auto& s : served_)
    if (s.id == id) return &s;
  for (auto& s : served_)
    if (s.id.find(id) != std::string::npos) return &s;
  return nullptr;
}

int dvrServerThread::HandleLiveImage() {
  CameraBytes rb{};
  if (!Read(rb.data(), rb.size())) return 0;
  Served* served = FindServed(FieldText(DecodeCamera(rb.data()).id));
  // The camera is looked up by the served id exactly; a camera no longer registered gets a reply
  // of 0.
  std::shared_ptr<dvrCamera> camera = served ? registry_->Cameras().FindExact(served->id) : nullptr;
  if (!camera) return WriteParams(Params(0)) ? 1 : 0;
  // A new channel is fetched when there is none or it serves another camera object, and the cursor
  // restarts with it.
  if (!served->channel || !served->channel->Serves(camera)) {
    served->channel = board_->LiveChannels().Get(camera, served->id, keyFrameRate_, quality_);
    served->cursor = {};
  }
  // Waits up to liveWaitMs for a picture newer than the cursor, or until stop_ is set.
  std::shared_ptr<const dvrLivePicture> p = served->channel->Next(*camera, served->cursor, timeouts_.liveWaitMs, stop_);
  camera.reset();
  // A stop ends the connection with no reply.
  if (stop_) return 0;
  // No picture, or one larger than the client accepts, is answered with 0 and keeps the
  // connection.
  if (!p || p->bytes.size() > kMaxLivePicture) return WriteParams(Params(0)) ? 1 : 0;
  // The reply words and the picture leave in one transfer.
  const uint32_t size = static_cast<uint32_t>(p->bytes.size());
  const ParamBytes words = Encode(Params(1, size, p->width, p->height, p->format, static_cast<uint32_t>(p->tag),
                                         static_cast<uint32_t>(p->keyFrame)));
  uint8_t* image = Image();
  std::memcpy(image, words.data(), kParamSize);
  std::memcpy(image + kParamSize, p->bytes.data(), size);
  return Write(image, kParamSize + size);
}

// ---- Command lines ----

int dvrServerThread::HandleCommand() {
  ParamBlock p;
  if (!ReadParams(p)) return 0;
  // The length comes from the peer and is checked before any bytes are read.
  const uint64_t len = p.word[0];
  // The line, its NUL and one more terminator fit the buffer; anything longer ends the connection.
  if (len > kMaxCommandBytes || len + 1 > kServerCommandBuffer) {
    dvr::Logf("[SERVER] A command of %llu bytes from %s is too long.", static_cast<unsigned long long>(len),
              peer_.c_str());
    return 0;
  }
  // Zero-filled, and a NUL is placed after the read bytes, so the line ends at the first NUL the
  // peer sent.
  std::vector<char> buffer(kServerCommandBuffer, 0);
  if (!Read(buffer.data(), static_cast<size_t>(len))) return 0;
  buffer[len] = 0;
  std::string line(buffer.data());
  Wipe(buffer.data(), buffer.size());
  std::string word;
  // An empty line is accepted and nothing is queued.
  if (line.empty()) return 1;
  const char* why = Refusal(line, word);
  if (why) {
    // The line itself may hold a secret: only its word (and a refused camera key) is logged.
    LogLimited("[SERVER] Refused a command line (\"" + Esc(dvr::CutUtf8(word, 127)) + "\") from " + peer_ + ": " + why +
               ".");
    Wipe(line.data(), line.size());
  }
  // A refused line waits its turn like an accepted one, so no peer is read faster than the tick.
  const bool queued = board_->QueueCommand(this, why ? std::string() : line, stop_, !why);
  Wipe(line.data(), line.size());
  // QueueCommand gives false only when stopped, which ends the connection.
  return queued ? 1 : 0;
}

// ---- Recordings ----

int dvrServerThread::HandleRecordedDays() {
  dvrDateSlot days[kMaxDays];
  const dvrFileSystem* fs = g_fileSystem;
  // No store means no days. The count is clamped to 0 through kMaxDays, so a negative or oversized
  // result never sizes the buffer.
  int count = fs ? fs->ListRecordedDays(days, static_cast<int>(kMaxDays)) : 0;
  count = std::clamp(count, 0, static_cast<int>(kMaxDays));
  std::vector<uint8_t> out(static_cast<size_t>(count) * kDateSlotElement);
  for (int i = 0; i < count; ++i) EncodeDateSlot(days[i], out.data() + i * kDateSlotElement);
  return WriteParams(Params(1, static_cast<uint32_t>(count), kDateSlotElement)) && Write(out.data(), out.size());
}

int dvrServerThread::HandleDayIndex() {
  ParamBlock p;
  if (!ReadParams(p)) return 0;
  // Made by the first day index request; the other playback requests end the connection until it
  // exists.
  if (!playback_) playback_ = std::make_unique<dvrPlayback>(4);
  // A date no frame can carry finds nothing: the tables stay zero.
  dvrRecordDate date{0xFFFF, 0xFF, 0xFF};
  // Only years up to 0xFFFF, months 0 through 11 and days 1 through 31 are taken; any other date
  // keeps the sentinel.
  if (p.word[0] <= 0xFFFF && p.word[1] <= 11 && p.word[2] >= 1 && p.word[2] <= 31) {
    date.year = static_cast<uint16_t>(p.word[0]);
    date.month = static_cast<uint8_t>(p.word[1]);
    date.day = static_cast<uint8_t>(p.word[2]);
  }
  // The store counts by board input; a client numbers the cameras as the camera list gives them,
  // so entry i is the counts of the list's camera i.
  std::vector<std::shared_ptr<dvrCamera>> cameras = registry_->GetCameras();
  if (cameras.size() > kMaxInputCounts) cameras.resize(kMaxInputCounts);
  const uint32_t n = static_cast<uint32_t>(cameras.size());
  playback_->LoadDay(date);
  std::vector<uint8_t> counts(static_cast<size_t>(n) * kDayCountsElement);
  const dvrDayCounts none{};
  for (uint32_t i = 0; i < n; ++i) {
    // A camera whose input is outside the playback's range gets zero counts.
    const int input = cameras[i]->GetInput().input.load();
    const bool stored = input >= 0 && input < dvrPlayback::kMaxCameras;
    EncodeDayCounts(stored ? playback_->inputCounts[input] : none, counts.data() + i * kDayCountsElement);
  }
  uint8_t day[kDayCountsSize];
  EncodeDayCounts(playback_->dayCounts, day);
  // The reply is the day block's size and the block, then the element size with the camera count
  // and the per-camera counts. Last come the day's head and its minute table, taken from their
  // offsets in the encoded day counts.
  return WriteParams(Params(kDayBlockSize)) && Write(playback_->dayBlock.Bytes(), kDayBlockSize) &&
         WriteParams(Params(kDayCountsElement, n)) && Write(counts.data(), counts.size()) &&
         Write(day, kDayCountsHeadSize) && Write(day + kMinuteTableOffset, kMinuteTableSize);
}

int dvrServerThread::HandlePlaybackItems() {
  if (!playback_) return 0;
  // The playback's list is capped at kMaxPlaybackItems entries.
  const uint32_t count = std::min<uint32_t>(playback_->listCount, kMaxPlaybackItems);
  std::vector<uint8_t> out(count * kPositionElement);
  for (uint32_t i = 0; i < count; ++i) EncodePositionEntry(playback_->positionList[i], out.data() + i * kPositionElement);
  return WriteParams(Params(count, kPositionElement)) && Write(out.data(), out.size());
}

int dvrServerThread::HandleIndexRecord() {
  ParamBlock p;
  if (!ReadParams(p)) return 0;
  const dvrFileSystem* fs = g_fileSystem;
  dvrIndexRecord r;
  // The drive and page must exist, the image index must fall below the page's image count and the
  // read must succeed; otherwise the reply is (0, 0). The short-circuit checks the store for null
  // before calling GetPageImages.
  const bool ok = InStore(fs, p.word[0], p.word[1]) &&
                  p.word[2] < fs->GetPageImages(static_cast<int>(p.word[0]), static_cast<int>(p.word[1])) &&
                  fs->ReadIndexRecord(r, static_cast<int>(p.word[0]), static_cast<int>(p.word[1]), p.word[2]);
  if (!ok) return WriteParams(Params(0, 0)) ? 1 : 0;
  uint8_t bytes[kIndexRecordSize];
  EncodeIndexRecord(r, bytes);
  return WriteParams(Params(1, kIndexRecordElement)) && Write(bytes, sizeof bytes);
}

int dvrServerThread::HandleFrameData() {
  ParamBlock p;
  if (!ReadParams(p)) return 0;
  const dvrFileSystem* fs = g_fileSystem;
  uint32_t length = 0;
  uint8_t* block = Image() + kParamSize;
  // The block is read straight after the reply words' place in the buffer. Lengths of 0 or over
  // kMaxFrameBlock count as failures.
  const bool ok = InStore(fs, p.word[0], p.word[1]) && p.word[2] <= kPageDataLimit &&
                  fs->ReadFrameData(block, length, static_cast<int>(p.word[0]), static_cast<int>(p.word[1]),
                                    p.word[2], kMaxFrameBlock) &&
                  length >= 1 && length <= kMaxFrameBlock;
  if (!ok) return WriteParams(Params(0, 0)) ? 1 : 0;
  const ParamBytes words = Encode(Params(1, length));
  std::memcpy(Image(), words.data(), kParamSize);
  return Write(Image(), kParamSize + length);
}

// ---- Remote playback ----

int dvrServerThread::HandleGetPosition() {
  // Each playback request ends the connection when no day index was requested first.
  if (!playback_) return 0;
  const PositionBytes b = Encode(playback_->current);
  return Write(b.data(), b.size()) ? 1 : 0;
}

int dvrServerThread::HandleSetPosition() {
  if (!playback_) return 0;
  PositionBytes b{};
  if (!Read(b.data(), b.size())) return 0;
  // A position outside the store is refused and the current one stays.
  playback_->SetCurrent(DecodePosition(b.data()).position);
  return 1;
}

int dvrServerThread::HandlePlaybackControl(uint32_t code) {
  if (!playback_) return 0;
  // Codes above INT32_MAX are ignored but still answered 1.
  if (code <= static_cast<uint32_t>(INT32_MAX)) playback_->ApplyControl(static_cast<int>(code));
  return 1;
}

int dvrServerThread::HandleSeek(uint32_t frames) {
  if (!playback_) return 0;
  // Taken as signed, so for example 0xFFFFFFFF seeks by -1.
  playback_->Seek(static_cast<int32_t>(frames));
  return 1;
}

int dvrServerThread::HandleSeekHourMinute() {
  if (!playback_) return 0;
  ParamBlock p;
  if (!ReadParams(p)) return 0;
  // An hour over 23 or a minute over 59 is ignored, and the connection goes on.
  if (p.word[0] <= 23 && p.word[1] <= 59) {
    playback_->SeekHour(static_cast<int>(p.word[0]));
    playback_->SeekMinute(static_cast<int>(p.word[1]));
  }
  return 1;
}
