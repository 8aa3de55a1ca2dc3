/*
 * Wipes secrets from memory and supplies the prompt the core asks its questions through.
 * CurrentPrompt returns the prompt last passed to SetPrompt, or else the refusing one. The pointer
 * is atomic, so it can be set and read from different threads.
 */
#include "core/prompt.h"

#include <openssl/crypto.h>

#include <atomic>

#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

void WipeSecret(void* data, size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void WipeSecret(std::string& text) {
  // The whole capacity: a shortened string keeps old characters past its end.
  if (text.capacity()) {
    // Resizing to the capacity exposes the old bytes past the end, so they are wiped too.
    text.resize(text.capacity());
    WipeSecret(text.data(), text.size());
  }
  text.clear();
}

void dvrLoginEntry::Fill(const std::string& user, const std::string& pass) {
  dvr::CopyField(name, user);
  dvr::CopyField(password, pass);
}

void dvrLoginEntry::Wipe() {
  WipeSecret(name, sizeof name);
  WipeSecret(password, sizeof password);
}

int dvrRefusingPrompt::LoginDialog(void*, dvrLoginEntry& entry) {
  // The entry is emptied so no earlier contents remain, and 0 reads like a cancelled login.
  entry.Wipe();
  dvr::LogWrite(Tr("Login is not possible without a window."));
  return 0;
}

void dvrRefusingPrompt::ShowMessage(void*, const std::string& text) { dvr::LogWrite(dvr::EscapeControl(text)); }

int dvrRefusingPrompt::AskYesNo(void*, const std::string&) { return 0; }

namespace {
dvrRefusingPrompt g_refusing;
std::atomic<dvrPrompt*> g_prompt{nullptr};
}  // namespace

dvrPrompt& CurrentPrompt() {
  dvrPrompt* p = g_prompt.load();
  return p ? *p : g_refusing;
}

void SetPrompt(dvrPrompt* prompt) { g_prompt = prompt; }
