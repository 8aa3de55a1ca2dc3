// Users with passwords and rights, the user list, the logged-in user and the rights check.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/setting_table.h"

struct dvrCommandArgs;
class dvrPrompt;

// One account. Its setting table has scope "user" and the account name as object name.
class dvrUser {
 public:
  static constexpr size_t kNameMax = 31;
  // One limit for every way a password comes in (settings panel, script, login question, peer).
  static constexpr size_t kPasswordMax = 31;

  dvrUser();
  dvrUser(const dvrUser&) = delete;
  dvrUser& operator=(const dvrUser&) = delete;

  // Keeps at most 31 bytes (cut at a character boundary) and names the table after it.
  int SetName(std::string_view name);
  std::string GetName() const;
  dvrSettingTable& GetSettings() { return settings_; }
  const dvrSettingTable& GetSettings() const { return settings_; }

  // A Set line of scope "user": parameter 3 key, 4 type, 5 value. A clear "pass" value is
  // replaced by its salted hash before it is stored. 1, or 0 for a refused value.
  int Set(const dvrCommandArgs& args);
  int32_t GetInt(std::string_view key) const;
  // A right is a check record whose key begins with "c_"; any other key is never held.
  bool HoldsRight(std::string_view right) const;
  // 1 when the stored "pass" value is a hash and the text (cut to 31 bytes) matches it.
  int CheckPassword(std::string_view clear) const;
  // The name shown on title bars: the "name" setting, or the account name when that is empty.
  std::string GetDisplayName() const;

 private:
  mutable std::mutex nameMutex_;
  char name_[kNameMax + 1] = {};
  dvrSettingTable settings_;
  int passIndex_ = -1;
};

// The registry's list of users and the logged-in user. Users are shared: a reader (a network
// thread, a window) holding one keeps it alive after it has been removed from the list.
// Names are unique ignoring case, and every lookup uses one rule: an exact match, else a match
// ignoring case.
class dvrUserList {
 public:
  static constexpr int kMaxUsers = 128;

  dvrUserList() = default;
  dvrUserList(const dvrUserList&) = delete;
  dvrUserList& operator=(const dvrUserList&) = delete;

  // 1 when appended; 0 (logged) when the list is full, the name is empty or not one word, or
  // a user of that name exists.
  int Add(std::string_view name);
  bool Exists(std::string_view name) const;
  std::shared_ptr<dvrUser> Find(std::string_view name) const;
  // Removes the user (the order of the rest stays); when it was logged in, nobody is afterwards.
  // 1, or 0 when there is no such user.
  int Remove(std::string_view name);
  // Removes every user; nobody is logged in afterwards. Always 1.
  int RemoveAll();
  // A snapshot of the users in list order.
  std::vector<std::shared_ptr<dvrUser>> GetUsers() const;
  int GetCount() const;

  // Set line of scope "user": the user found by the object name, else 0.
  int SetLine(const dvrCommandArgs& args);

  std::shared_ptr<dvrUser> GetCurrentUser() const;
  // Logs the user in when it is still in the list; 1 when it became the logged-in user.
  int SetCurrentUser(const std::shared_ptr<dvrUser>& user);
  // Nobody is logged in afterwards. Always 1.
  int Logout();

  // The rights check with its login loop, asking through the prompt. 1 when granted.
  int CheckRight(void* parent, std::string_view right, dvrPrompt& prompt);
  // The same through the prompt in use (CurrentPrompt).
  int CheckRight(void* parent, std::string_view right);
  // The logged-in user's display name; empty when nobody is logged in.
  std::string CurrentUserName() const;

 private:
  int IndexOf(std::string_view name) const;  // under mutex_

  mutable std::mutex mutex_;
  std::shared_ptr<dvrUser> users_[kMaxUsers];
  int count_ = 0;
  std::shared_ptr<dvrUser> current_;
};

// Points the core's rights-check and user-name hooks at a list (null empties them). The owner of
// the list calls it when the list comes and goes.
void InstallUserHooks(dvrUserList* list);
