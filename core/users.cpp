/*
 * Models a user as a setting table of scope "user" holding a display name, a password and one
 * saved check box per right. A list holds up to kMaxUsers users by shared pointer under one mutex.
 * A "set" line reaches a user through dvrUserList::SetLine, which finds the user by name;
 * dvrUser::Set then reads the line with ReadSetLine and hashes any clear-text password before
 * storing it. The list's CheckRight grants everything while the list is empty. Otherwise it
 * accepts the logged-in user's right, or loops over a login dialog until a user holding the right
 * logs in or the retry question is declined.
 */
#include "core/users.h"

#include <wx/translation.h>

#include "core/interpreter.h"
#include "core/prompt.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/password_hash.h"
#include "platform/text.h"

namespace {

// Refuses empty names, control characters, spaces and tabs. SetLine takes the user name from
// args.P(1), so a name must stay a single word.
bool IsOneWord(std::string_view name) {
  if (name.empty() || dvr::HasControlChar(name)) return false;
  for (char c : name)
    if (c == ' ' || c == '\t') return false;
  return true;
}

std::string Escaped(std::string_view text) { return dvr::EscapeControl(text); }

}  // namespace

// ---- dvrUser ----

dvrUser::dvrUser() {
  // The object name stays empty until SetName. The order of records matters: "pass" is the second
  // record, and passIndex_ depends on that.
  dvrSettingTable& t = settings_;
  t.SetScope("user");
  t.SetObjectName("");
  t.AddSetting("name", Tr("User name"),
               Tr("The name of the user as shown on titlebars, usually the full name (e.g. Jane Doe)."), kSetText,
               kFlagSaveString);
  // kFlagMasked keeps SendString from storing the password into the record.
  t.AddSetting("pass", Tr("Password"), Tr("Password for this user."), kSetText, kFlagSaveString | kFlagMasked);
  passIndex_ = t.GetCount() - 1;
  t.AddEntry("", Tr("Program parts"), kSetGroup, 0);
  struct Right {
    const char* key;
    const char* label;
    const char* help;
  };
  // Every right is a check box saved as an int. It starts at 0, so a new user holds no right.
  auto rights = [&t](std::initializer_list<Right> list) {
    for (const Right& r : list) t.AddSetting(r.key, Tr(r.label), Tr(r.help), kSetCheck, kFlagSaveInt);
  };
  rights({{"c_live", wxTRANSLATE("Live view"), wxTRANSLATE("The user may view live image.")},
          {"c_rec", wxTRANSLATE("Record viewing"), wxTRANSLATE("The user may view recordings.")},
          {"c_setup", wxTRANSLATE("Settings"), wxTRANSLATE("The user may change (some) settings; see below also.")},
          {"c_gallery", wxTRANSLATE("Gallery"), wxTRANSLATE("The usermay browse the gallery.")},
          {"c_remote", wxTRANSLATE("Remote access"),
           wxTRANSLATE("The user may connect to this computer through network.")}});
  t.AddEntry("", Tr("Settings"), kSetGroup, 0);
  rights({{"c_brdsetup", wxTRANSLATE("Add/Remove hardware  *"),
           wxTRANSLATE("The user may add or remove devices (boards, etc.)")},
          {"c_brdadjust", wxTRANSLATE("Adjust hardware"),
           wxTRANSLATE("The user may adjust hardware settings (eg. video standard).")},
          {"c_camsetup", wxTRANSLATE("Add/Remove cameras  *"), wxTRANSLATE("The user may add or remove cameras.")},
          {"c_camadjust", wxTRANSLATE("Adjust cameras"),
           wxTRANSLATE("The user may adjust camera settings (contrast, brightness, etc.)")},
          {"c_iosetup", wxTRANSLATE("I/O settings"), wxTRANSLATE("The user may adjust I/O settings.")},
          {"c_users", wxTRANSLATE("User control  *"),
           wxTRANSLATE("The user may add or remove users, or modify existing ones.")}});
  t.AddEntry("", Tr("Tasks"), kSetGroup, 0);
  rights({{"c_img", wxTRANSLATE("Save image"),
           wxTRANSLATE("The user may save still images from the live view, or the recordings.")},
          {"c_avi", wxTRANSLATE("Save AVI video"), wxTRANSLATE("The user may save AVI video clips.")},
          {"c_quit", wxTRANSLATE("Quit program  *"),
           wxTRANSLATE("The user may quit the program, and thus stop recording.")}});
  t.AddEntry("",
             Tr("Note! The user rights marked with a * should be granted to only the system administrators."),
             kSetNote, kFlagNeverSave);
}

// The name is cut once, so the user's name and the table's object name always match. nameMutex_
// guards only name_, because the table locks its own fields.
int dvrUser::SetName(std::string_view name) {
  std::string_view cut = dvr::CutUtf8(name, kNameMax);
  {
    std::lock_guard<std::mutex> lock(nameMutex_);
    dvr::CopyField(name_, cut);
  }
  settings_.SetObjectName(cut);
  return 1;
}

std::string dvrUser::GetName() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return name_;
}

int dvrUser::Set(const dvrCommandArgs& args) {
  const std::string_view key = args.P(2);
  const std::string_view type = args.P(3);
  const std::string_view value = args.P(4);
  // An empty key would match the first group row, whose key is "", so it is accepted and ignored.
  if (key.empty()) return 1;
  dvrSetValue read;
  if (!ReadSetLine(settings_, key, type, value, read)) return 0;
  const int i = read.index;
  if (read.kind == dvrSetValue::String) {
    if (i != passIndex_) return settings_.SetStringAt(i, value) ? 1 : 0;
    // The key is matched ignoring case, so "PASS" reaches this record too and is hashed as well.
    if (value.empty() || dvr::IsPasswordHash(value)) return settings_.SetStringAt(i, value) ? 1 : 0;
    // Cut to kPasswordMax, as CheckPassword does, so both hash the same text.
    std::string hashed = dvr::HashPassword(dvr::CutUtf8(value, kPasswordMax));
    if (hashed.empty()) {
      dvr::Logf(Tr("Password of user %s not changed: it could not be hashed.").c_str(), Escaped(GetName()).c_str());
      return 0;
    }
    return settings_.SetStringAt(i, hashed) ? 1 : 0;
  }
  // Int and float values go through StoreSetValue; a password sent as int or float is not hashed.
  return StoreSetValue(settings_, read);
}

// Returns 0 for an empty key, so it never reads a group row.
int32_t dvrUser::GetInt(std::string_view key) const { return key.empty() ? 0 : settings_.GetInt(key); }

// Only keys of three or more characters starting with "c_" (any case) on check-box records count.
// "name" and "pass" never grant a right, and "C_LIVE" finds c_live.
bool dvrUser::HoldsRight(std::string_view right) const {
  if (right.size() < 3 || !dvr::EqualsNoCase(right.substr(0, 2), "c_")) return false;
  int i = settings_.FindKey(right);
  const dvrSettingRecord* r = i >= 0 ? settings_.GetRecord(i) : nullptr;
  return r && r->type == kSetCheck && settings_.GetIntAt(i) != 0;
}

int dvrUser::CheckPassword(std::string_view clear) const {
  std::string stored = settings_.GetStringAt(passIndex_);
  // A user with no stored password can never log in.
  if (stored.empty()) return 0;
  return dvr::VerifyPassword(dvr::CutUtf8(clear, kPasswordMax), stored) ? 1 : 0;
}

std::string dvrUser::GetDisplayName() const {
  std::string shown = settings_.GetString("name");
  return shown.empty() ? GetName() : shown;
}

// ---- dvrUserList ----

int dvrUserList::IndexOf(std::string_view name) const {
  // The caller must hold mutex_. An exact match is tried before a case-insensitive one, so when
  // both "Bob" and "bob" exist, "bob" finds "bob".
  if (name.empty()) return -1;
  for (int i = 0; i < count_; ++i)
    if (users_[i]->GetName() == name) return i;
  for (int i = 0; i < count_; ++i)
    if (dvr::EqualsNoCase(users_[i]->GetName(), name)) return i;
  return -1;
}

// The user is built before the lock is taken. Because IndexOf also matches ignoring case, "BOB" is
// refused while "bob" exists.
int dvrUserList::Add(std::string_view name) {
  std::string_view cut = dvr::CutUtf8(name, dvrUser::kNameMax);
  if (!IsOneWord(cut)) {
    dvr::Logf(Tr("User %s not added: a user name is one word.").c_str(), Escaped(name).c_str());
    return 0;
  }
  auto user = std::make_shared<dvrUser>();
  user->SetName(cut);
  std::lock_guard<std::mutex> lock(mutex_);
  if (IndexOf(cut) >= 0) {
    dvr::Logf(Tr("User %s not added: a user of that name exists.").c_str(), Escaped(cut).c_str());
    return 0;
  }
  if (count_ >= kMaxUsers) {
    dvr::Logf(Tr("User %s not added: the list holds %d users.").c_str(), Escaped(cut).c_str(), kMaxUsers);
    return 0;
  }
  users_[count_++] = std::move(user);
  return 1;
}

bool dvrUserList::Exists(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IndexOf(dvr::CutUtf8(name, dvrUser::kNameMax)) >= 0;
}

std::shared_ptr<dvrUser> dvrUserList::Find(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int i = IndexOf(name);
  return i >= 0 ? users_[i] : nullptr;
}

int dvrUserList::Remove(std::string_view name) {
  std::shared_ptr<dvrUser> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = IndexOf(name);
    if (i < 0) return 0;
    gone = std::move(users_[i]);
    // Later users shift down, so the list always occupies slots 0 to count_-1. A removed current
    // user is logged out.
    for (int j = i; j + 1 < count_; ++j) users_[j] = std::move(users_[j + 1]);
    users_[--count_].reset();
    if (current_ == gone) current_.reset();
  }
  return 1;  // the user itself goes when its last reader lets go, outside the lock
}

int dvrUserList::RemoveAll() {
  // The users move into a local array, so each is released after the lock is let go, as in Remove.
  std::shared_ptr<dvrUser> gone[kMaxUsers];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count_; ++i) gone[i] = std::move(users_[i]);
    count_ = 0;
    current_.reset();
  }
  return 1;
}

std::vector<std::shared_ptr<dvrUser>> dvrUserList::GetUsers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies the pointers, so the users stay alive while the caller holds the vector.
  return std::vector<std::shared_ptr<dvrUser>>(users_, users_ + count_);
}

int dvrUserList::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

int dvrUserList::SetLine(const dvrCommandArgs& args) {
  std::shared_ptr<dvrUser> user = Find(args.P(1));
  return user ? user->Set(args) : NamesNothing(args, dvrNamed::User, args.P(1));
}

std::shared_ptr<dvrUser> dvrUserList::GetCurrentUser() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

int dvrUserList::SetCurrentUser(const std::shared_ptr<dvrUser>& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (users_[i] == user) {
      current_ = user;
      return 1;
    }
  }
  return 0;  // removed while the login question was open
}

int dvrUserList::Logout() {
  std::shared_ptr<dvrUser> was;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving current_ into a local releases the user after the lock is let go.
    was = std::move(current_);
  }
  return 1;
}

std::string dvrUserList::CurrentUserName() const {
  std::shared_ptr<dvrUser> user = GetCurrentUser();
  return user ? user->GetDisplayName() : std::string();
}

int dvrUserList::CheckRight(void* parent, std::string_view right, dvrPrompt& prompt) {
  if (GetCount() == 0) return 1;  // a recorder without users is open to everybody
  if (auto user = GetCurrentUser(); user && user->HoldsRight(right)) return 1;
  for (;;) {
    std::string message = Tr("Login failed! Check your username and password.");
    {
      // entry lives only for one round. name is copied before Wipe so the log can still name the
      // user.
      dvrLoginEntry entry;
      int answered = prompt.LoginDialog(parent, entry);
      const std::string name = entry.name;
      // A cancelled dialog or an empty name or password checks nothing. A named attempt is still
      // logged as failed.
      if (answered && entry.name[0] && entry.password[0]) {
        std::shared_ptr<dvrUser> user = Find(entry.name);
        bool match = user && user->CheckPassword(entry.password);
        entry.Wipe();
        if (!match) {
          dvr::Logf(Tr("Login failed for user %s.").c_str(), Escaped(name).c_str());
        } else if (!user->HoldsRight(right)) {
          dvr::Logf(Tr("Login of user %s refused: no right %s.").c_str(), Escaped(name).c_str(),
                    Escaped(right).c_str());
          message = Tr("The user has no rights for this command.");
        } else if (SetCurrentUser(user)) {
          dvr::Logf(Tr("User %s logged in.").c_str(), Escaped(user->GetName()).c_str());
          return 1;
        } else {
          dvr::Logf(Tr("Login failed for user %s.").c_str(), Escaped(name).c_str());
        }
      } else if (!name.empty()) {
        dvr::Logf(Tr("Login failed for user %s.").c_str(), Escaped(name).c_str());
      }
    }
    prompt.ShowMessage(parent, message);
    // Declining a retry refuses the right with 0.
    if (!prompt.AskYesNo(parent, Tr("Retry login?"))) return 0;
  }
}

int dvrUserList::CheckRight(void* parent, std::string_view right) { return CheckRight(parent, right, CurrentPrompt()); }

// A null list clears both hooks, which restores the core's grant-everything check and its "Not
// logged in" name. A non-null list must outlive the hooks, because the lambdas keep only the raw
// pointer.
void InstallUserHooks(dvrUserList* list) {
  dvrSubsystemHooks& h = SubsystemHooks();
  if (!list) {
    h.checkRight = nullptr;
    h.currentUserName = nullptr;
    return;
  }
  h.checkRight = [list](void* parent, std::string_view right) { return list->CheckRight(parent, right); };
  h.currentUserName = [list]() { return list->CurrentUserName(); };
}
