// The questions the core asks the person at the screen: login, message, yes/no. The GUI manager
// implements them; until it exists every question is refused.
#pragma once
#include <cstddef>
#include <string>

// What a login question gives back. The password field is wiped when the entry goes.
struct dvrLoginEntry {
  static constexpr size_t kNameMax = 31;
  static constexpr size_t kPasswordMax = 31;
  char name[kNameMax + 1] = {};
  char password[kPasswordMax + 1] = {};

  dvrLoginEntry() = default;
  dvrLoginEntry(const dvrLoginEntry&) = delete;
  dvrLoginEntry& operator=(const dvrLoginEntry&) = delete;
  ~dvrLoginEntry() { Wipe(); }
  // Copies both texts, each cut to its field at a UTF-8 character boundary.
  void Fill(const std::string& user, const std::string& pass);
  void Wipe();
};

class dvrPrompt {
 public:
  virtual ~dvrPrompt() = default;
  // Asks for a user name and a password. 1 with both filled; 0 when a question was cancelled or
  // an entry is empty.
  virtual int LoginDialog(void* parent, dvrLoginEntry& entry) = 0;
  // A message with an OK button; the text is already translated.
  virtual void ShowMessage(void* parent, const std::string& text) = 0;
  // 1 for Yes, 0 for No or a closed question; the text is already translated.
  virtual int AskYesNo(void* parent, const std::string& text) = 0;
};

// Without a GUI: no login is possible, messages go to the log, every question is answered No.
class dvrRefusingPrompt : public dvrPrompt {
 public:
  int LoginDialog(void* parent, dvrLoginEntry& entry) override;
  void ShowMessage(void* parent, const std::string& text) override;
  int AskYesNo(void* parent, const std::string& text) override;
};

// The prompt in use: the one set last, or the refusing one. SetPrompt(nullptr) restores the
// refusing one; the caller keeps ownership and unsets it before destroying it.
dvrPrompt& CurrentPrompt();
void SetPrompt(dvrPrompt* prompt);

// Overwrites memory that held a secret so the compiler cannot drop the write.
void WipeSecret(void* data, size_t size);
void WipeSecret(std::string& text);
