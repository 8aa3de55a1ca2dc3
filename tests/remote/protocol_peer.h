// A peer that speaks the remote protocol to a server board on 127.0.0.1, one request at a time.
// Shared by the server tests and the server benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "remote/protocol.h"

namespace dvrtest {

// Each request method sends a header and reads a status or parameter block, and it returns false
// as soon as a send or receive moves fewer bytes than asked. After such a false the stream may
// have stopped partway through a message, so later requests on the same peer cannot be relied on.
class ProtocolPeer {
 public:
  // Filled by Live. ok stays false when the server answers with no picture, and bytes then holds
  // nothing.
  struct Picture {
    bool ok = false;
    uint32_t width = 0, height = 0, format = 0, tag = 0, keyFrame = 0;
    std::vector<uint8_t> bytes;
  };

  // source: the loopback address the peer speaks from (127.0.0.x), or the system's choice.
  explicit ProtocolPeer(uint16_t port, int timeoutMs = 30000, const char* source = nullptr, int connectMs = 5000)
      : socket_(std::make_unique<dvrTcpSocket>()) {
    socket_->SetTimeout(timeoutMs);
    // Binding before Connect fixes the source address. If the bind fails, connected_ stays false
    // and no connection is tried.
    if (source && !BindTo(socket_->GetHandle(), source)) return;
    connected_ = socket_->Connect(dvrHostAddress("127.0.0.1", port), connectMs) == 0;
  }
  // The port is left at zero, so the system picks one. Returns false for text inet_pton cannot
  // parse or when bind fails. LoginFlood uses this on its own non-blocking sockets too.
  static bool BindTo(int fd, const char* source) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    return inet_pton(AF_INET, source, &at.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  }
  bool Connected() const { return connected_; }
  dvrSocket& Socket() { return *socket_; }

  // True only when the whole count moved; SendAll's and ReceiveAll's int results are compared with
  // n.
  bool Send(const void* data, size_t n) { return socket_->SendAll(data, n) == static_cast<int>(n); }
  bool Receive(void* data, size_t n) { return socket_->ReceiveAll(data, n) == static_cast<int>(n); }
  bool Header(uint32_t code, uint32_t arg = 0) {
    const auto b = dvrProtocol::Encode(dvrProtocol::RequestHeader{code, arg});
    return Send(b.data(), b.size());
  }
  bool Status(dvrProtocol::StatusReply& s) {
    dvrProtocol::StatusBytes b{};
    if (!Receive(b.data(), b.size())) return false;
    s = dvrProtocol::DecodeStatus(b.data());
    return true;
  }
  // Header and the status {1, ""}.
  bool Request(uint32_t code, uint32_t arg = 0) {
    // A status whose ok is anything but 1 makes this false, and its text is dropped.
    dvrProtocol::StatusReply s;
    return Header(code, arg) && Status(s) && s.ok == 1;
  }
  bool Params(const dvrProtocol::ParamBlock& p) {
    const auto b = dvrProtocol::Encode(p);
    return Send(b.data(), b.size());
  }
  bool ReadParams(dvrProtocol::ParamBlock& p) {
    dvrProtocol::ParamBytes b{};
    if (!Receive(b.data(), b.size())) return false;
    p = dvrProtocol::DecodeParam(b.data());
    return true;
  }
  // The second status of a login; its text in refusal.
  bool Login(const std::string& user, const std::string& password, uint32_t keyFrameRate = 25,
             uint32_t quality = 60, std::string* refusal = nullptr) {
    // A login takes two statuses: the first answers the header and the second answers the block.
    // refusal is set only once the second status arrives.
    if (!Request(dvrProtocol::kLogin, dvrProtocol::kLoginArg)) return false;
    dvrProtocol::LoginRequest l;
    dvrProtocol::SetField(l.username, user);
    dvrProtocol::SetField(l.password, password);
    l.keyframerate = keyFrameRate;
    l.quality = quality;
    const auto b = dvrProtocol::Encode(l);
    dvrProtocol::StatusReply s;
    if (!Send(b.data(), b.size()) || !Status(s)) return false;
    if (refusal) *refusal = dvrProtocol::FieldText(s.text);
    return s.ok == 1;
  }
  // How a login ended: logged in, refused (its text in refusal), or no answer at all.
  enum class Answer { kIn, kRefused, kNone };
  Answer LoginAnswer(const std::string& user, const std::string& password, std::string* refusal = nullptr) {
    dvrProtocol::StatusReply s;
    // Unlike Login, a refusal at the first status is reported as kRefused with its text.
    // keyframerate and quality keep LoginRequest's defaults.
    if (!Header(dvrProtocol::kLogin, dvrProtocol::kLoginArg) || !Status(s)) return Answer::kNone;
    if (s.ok != 1) {
      if (refusal) *refusal = dvrProtocol::FieldText(s.text);
      return Answer::kRefused;
    }
    dvrProtocol::LoginRequest l;
    dvrProtocol::SetField(l.username, user);
    dvrProtocol::SetField(l.password, password);
    const auto b = dvrProtocol::Encode(l);
    if (!Send(b.data(), b.size()) || !Status(s)) return Answer::kNone;
    if (refusal) *refusal = dvrProtocol::FieldText(s.text);
    return s.ok == 1 ? Answer::kIn : Answer::kRefused;
  }
  bool Live(const std::string& id, Picture& p) {
    p = Picture{};
    if (!Request(dvrProtocol::kLiveImage)) return false;
    dvrProtocol::CameraRecord r;
    dvrProtocol::SetField(r.id, id);
    const auto b = dvrProtocol::Encode(r);
    dvrProtocol::ParamBlock w;
    if (!Send(b.data(), b.size()) || !ReadParams(w)) return false;
    // word[0] other than 1 means no picture. Returning true with p.ok false keeps that case apart
    // from a broken connection.
    if (w.word[0] != 1) return true;
    // The peer's byte count is checked against kMaxLivePicture before the resize, so it cannot
    // drive a larger allocation.
    if (w.word[1] > dvrProtocol::kMaxLivePicture) return false;
    p.ok = true;
    p.width = w.word[2];
    p.height = w.word[3];
    p.format = w.word[4];
    p.tag = w.word[5];
    p.keyFrame = w.word[6];
    p.bytes.resize(w.word[1]);
    return Receive(p.bytes.data(), p.bytes.size());
  }
  bool Command(const std::string& line) {
    if (!Request(dvrProtocol::kCommand)) return false;
    // The length counts the trailing NUL, and the NUL is sent too: "openwindow live0" is 16
    // characters, so 17 bytes.
    return Params(dvrProtocol::Params(static_cast<uint32_t>(line.size() + 1))) && Send(line.c_str(), line.size() + 1);
  }
  // Recorded days: the count, or -1.
  int Days() {
    dvrProtocol::ParamBlock w;
    // word[2] is the size of one day record and must be 8. The days are read and discarded to keep
    // the stream in step, and only their count is returned.
    if (!Request(dvrProtocol::kRecordedDays) || !ReadParams(w) || w.word[0] != 1 || w.word[2] != 8 ||
        w.word[1] > dvrProtocol::kMaxDays)
      return -1;
    std::vector<uint8_t> days(w.word[1] * 8);
    return Receive(days.data(), days.size()) ? static_cast<int>(w.word[1]) : -1;
  }
  // True when the server has closed the connection (a receive meets its end).
  bool Closed() {
    uint8_t b;
    // The five-second timeout stays in force for every later call on this peer.
    socket_->SetTimeout(5000);
    return socket_->ReceiveBlock(&b, 1, true) == dvrTransfer::kClosed;
  }
  // Sends the header only, without waiting for a reply.
  void Disconnect() { Header(dvrProtocol::kDisconnect); }

 private:
  std::unique_ptr<dvrTcpSocket> socket_;
  bool connected_ = false;
};

}  // namespace dvrtest
