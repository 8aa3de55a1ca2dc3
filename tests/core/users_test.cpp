// Users: password storage and checking, the list's lookup rule and lifetime, the rights check.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/interpreter.h"
#include "core/prompt.h"
#include "core/system.h"
#include "core/users.h"
#include "platform/password_hash.h"
#include "tests/support/test_support.h"

namespace {

// Runs the interpreter's tokenizer so each test feeds Set exactly the parameters a parsed command
// line would give; param 4 (P(4)) ends up holding the value.
dvrCommandArgs SetArgs(const std::string& line) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(line, a);
  return a;
}

// Reads the raw "pass" setting rather than going through CheckPassword, so a test can see whether
// Set kept the value as given or stored a hash.
std::string StoredPass(const dvrUser& u) { return u.GetSettings().GetString("pass"); }

// A prompt that answers from a script and records what it was asked.
class ScriptedPrompt : public dvrPrompt {
 public:
  // One scripted reply to the login dialog: name and password are filled into the entry, and
  // answered becomes the dialog's return value.
  struct Login {
    int answered;
    std::string name;
    std::string password;
  };
  // Both queues are consumed front first, one entry per call; an empty queue makes the dialog or
  // question return 0, which the CheckRight cases rely on as cancel or no.
  std::deque<Login> logins;
  std::deque<int> answers;
  // Each prompt call appends a tag ("login", "message:<text>" or "ask:<text>"), so a case can
  // compare the exact sequence of dialogs shown.
  std::vector<std::string> events;

  // The call is recorded before the queue is checked, so even an unscripted login shows up in
  // events; with no script it returns 0 and leaves entry untouched.
  int LoginDialog(void*, dvrLoginEntry& entry) override {
    events.push_back("login");
    if (logins.empty()) return 0;
    Login l = logins.front();
    logins.pop_front();
    entry.Fill(l.name, l.password);
    return l.answered;
  }
  void ShowMessage(void*, const std::string& text) override { events.push_back("message:" + text); }
  int AskYesNo(void*, const std::string& text) override {
    events.push_back("ask:" + text);
    if (answers.empty()) return 0;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Events are compared as whole strings, so these texts must match the shown messages exactly,
// including the prefix.
const std::string kFailed = "message:Login failed! Check your username and password.";
const std::string kNoRight = "message:The user has no rights for this command.";
const std::string kRetry = "ask:Retry login?";

}  // namespace

TEST(PasswordHash, OnlyTheExactGrammarCountsAsAHash) {
  const std::string good = dvr::HashPassword("secret", 1000);
  ASSERT_TRUE(dvr::IsPasswordHash(good)) << good;
  // Pieces of the good hash, to build near misses from.
  size_t d3 = good.find('$', 15), d4 = good.find('$', d3 + 1);
  // Searching for '$' from offset 15 starts just past the 15-character "$pbkdf2-sha256$" prefix,
  // so d3 is the separator after the rounds field and d4 the one before the hash; salt lies
  // between them and hash follows d4.
  const std::string salt = good.substr(d3 + 1, d4 - d3 - 1), hash = good.substr(d4 + 1);
  struct Case {
    std::string text;
    bool isHash;
  };
  // Each near miss changes one part of the good hash. "01000" has the same value as the good
  // "1000" but a different spelling, and must still be refused; a too-large round count is refused
  // too.
  const Case cases[] = {
      {good, true},
      {"", false},
      {"secret", false},
      {"$pbkdf2-sha256$", false},
      {"$pbkdf2-sha512$1000$" + salt + "$" + hash, false},
      {"$pbkdf2-sha256$01000$" + salt + "$" + hash, false},    // leading zero
      {"$pbkdf2-sha256$0$" + salt + "$" + hash, false},        // no rounds
      {"$pbkdf2-sha256$99999999999$" + salt + "$" + hash, false},  // unbounded work
      {"$pbkdf2-sha256$-5$" + salt + "$" + hash, false},
      {"$pbkdf2-sha256$1000$" + salt + "$" + hash + "$", false},
      {"$pbkdf2-sha256$1000$" + salt + "$" + hash + " ", false},
      {"$pbkdf2-sha256$1000$" + salt.substr(0, 20) + "$" + hash, false},  // short salt
      {"$pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 40) + "AAA", false},
      {"$pbkdf2-sha256$1000$" + salt.substr(0, 21) + "B==$" + hash, false},  // non-canonical padding bits
      {"$pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 43) + "A", false},
      {"$pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 10) + "*" + hash.substr(11), false},
  };
  // The case text is streamed with a failure so the failing string is named in the output.
  for (const Case& c : cases) EXPECT_EQ(dvr::IsPasswordHash(c.text), c.isHash) << c.text;
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
  const std::string a = dvr::HashPassword("correct horse", 1000);
  const std::string b = dvr::HashPassword("correct horse", 1000);
  // Hashing the same password twice gives different strings; each still verifies, so the salt
  // travels inside the stored text.
  EXPECT_NE(a, b);  // fresh salt every time
  EXPECT_TRUE(dvr::VerifyPassword("correct horse", a));
  EXPECT_TRUE(dvr::VerifyPassword("correct horse", b));
  EXPECT_FALSE(dvr::VerifyPassword("correct hors", a));
  EXPECT_FALSE(dvr::VerifyPassword("", a));
  // A stored value outside the hash grammar never verifies, even when it equals the password
  // typed.
  EXPECT_FALSE(dvr::VerifyPassword("correct horse", "correct horse"));
  EXPECT_EQ(a.find("correct"), std::string::npos);
  // The default count is what new passwords get.
  const std::string d = dvr::HashPassword("x");
  // rfind with position 0 only matches at the start, so this is a prefix test on the algorithm and
  // default round count.
  EXPECT_EQ(d.rfind("$pbkdf2-sha256$" + std::to_string(dvr::kPasswordIterations) + "$", 0), 0u) << d;
}

TEST(UserPassword, SetLineStoresEmptyHashOrHashOfClearText) {
  const std::string readBack = dvr::HashPassword("fromfile", 1000);
  struct Case {
    const char* what;
    std::string line;
    std::string works;  // a password that must then check, or "" for none
    std::string fails;
    // True when Set must keep the value byte for byte (empty, or already a valid hash as when a
    // file is read back); false when it must hash the clear text.
    bool storedAsGiven;
  };
  const std::string longUtf8 = "abcdefghijklmnopqrstuvwxyz12\xc3\xa4\xc3\xb6";  // 28 + 2 + 2 bytes
  // The last case fails IsPasswordHash (one round, malformed salt and hash), so it is hashed like
  // any clear text and the whole string becomes the password.
  const Case cases[] = {
      {"empty", "set user bob pass string ", "", "", true},
      {"hash read back", "set user bob pass string " + readBack, "fromfile", "other", true},
      {"clear text", "set user bob pass string Sommer 2024!", "Sommer 2024!", "sommer 2024!", false},
      {"key in capitals", "set user bob PASS string hunter2", "hunter2", "hunter", false},
      // 31 bytes would split the last character: the cut keeps 30 bytes.
      {"long value cut at a character", "set user bob pass string " + longUtf8, longUtf8.substr(0, 30),
       longUtf8.substr(0, 28), false},
      {"looks like a hash but is not", "set user bob pass string $pbkdf2-sha256$1$x$y", "$pbkdf2-sha256$1$x$y", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvrUser u;
    u.SetName("bob");
    const dvrCommandArgs args = SetArgs(c.line);
    EXPECT_EQ(u.Set(args), 1);
    const std::string stored = StoredPass(u);
    if (c.storedAsGiven) {
      EXPECT_EQ(stored, args.P(4));
    } else {
      // For hashed values the stored text must be a valid hash and must not contain the clear text
      // anywhere.
      EXPECT_TRUE(dvr::IsPasswordHash(stored)) << stored;
      EXPECT_EQ(stored.find(args.P(4)), std::string::npos);
    }
    if (!c.works.empty()) {
      EXPECT_EQ(u.CheckPassword(c.works), 1);
    }
    if (!c.fails.empty()) {
      EXPECT_EQ(u.CheckPassword(c.fails), 0);
    }
    // An empty login password is refused in every case, including when nothing was stored.
    EXPECT_EQ(u.CheckPassword(""), 0);
  }
}

TEST(UserPassword, LoginTextLongerThanTheLimitChecksLikeItsCut) {
  dvrUser u;
  u.SetName("bob");
  const std::string longPass(40, 'k');
  // A 40-byte value is stored cut to 31 bytes; a 40-byte login is cut the same way, so both it and
  // the 31-byte form match while 30 bytes fails.
  ASSERT_EQ(u.Set(SetArgs("set user bob pass string " + longPass)), 1);
  // Panel, script, dialog and peer all cut at 31 bytes, so they agree on what the password is.
  EXPECT_EQ(u.CheckPassword(longPass), 1);
  EXPECT_EQ(u.CheckPassword(std::string(31, 'k')), 1);
  EXPECT_EQ(u.CheckPassword(std::string(30, 'k')), 0);
}

TEST(UserPassword, RefusedValuesLeaveThePreviousPassword) {
  dvrUser u;
  u.SetName("bob");
  ASSERT_EQ(u.Set(SetArgs("set user bob pass string first")), 1);
  dvrCommandArgs withTab = SetArgs("set user bob pass string x");
  // The value token is overwritten after tokenizing so the control byte reaches Set unaltered; Set
  // returns 0 and the earlier password "first" must still check.
  std::strcpy(withTab.param[4], "new\x01pass");
  EXPECT_EQ(u.Set(withTab), 0);
  EXPECT_EQ(u.CheckPassword("first"), 1);
}

TEST(UserSettings, SetLineTypesAndRights) {
  struct Case {
    std::string line;
    int result;
    std::string right;  // checked with HoldsRight afterwards
    bool held;
  };
  // "7" counts as holding the right because any nonzero value does; "99999999999" does not fit an
  // int and is refused; "pass" and "name" are accepted keys but HoldsRight is false for them even
  // at 1.
  const Case cases[] = {
      {"set user bob c_live int 1", 1, "c_live", true},
      {"set user bob C_LIVE int 7", 1, "c_live", true},
      {"set user bob c_live int 0", 1, "c_live", false},
      {"set user bob c_live int x", 0, "c_live", false},
      {"set user bob c_live int 99999999999", 0, "c_live", false},
      {"set user bob c_live bogus 1", 0, "c_live", false},  // no such type: refused, as by every owner
      {"set user bob c_nothing int 1", 0, "c_nothing", false},  // no such right: refused
      {"set user bob pass int 1", 1, "pass", false},            // not a right
      {"set user bob name int 1", 1, "name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dvrUser u;
    u.SetName("bob");
    EXPECT_EQ(u.Set(SetArgs(c.line)), c.result);
    EXPECT_EQ(u.HoldsRight(c.right), c.held);
  }
  dvrUser u;
  u.SetName("bob");
  // The tokenizer keeps the double space inside a string value, and the display name is that
  // value.
  EXPECT_EQ(u.Set(SetArgs("set user bob name string Jane  Doe")), 1);
  EXPECT_EQ(u.GetSettings().GetString("name"), "Jane  Doe");
  EXPECT_EQ(u.GetDisplayName(), "Jane  Doe");
}

TEST(UserSettings, TableWritesTheSavedKeysInOrderAndNeverTheNote) {
  dvrUser u;
  u.SetName("ann");
  u.Set(SetArgs("set user ann c_quit int 1"));
  std::string text;
  // Write appends one "set user" line per saved key in table order. The expected text has 16 lines
  // but GetCount is 20, so four counted entries are never written.
  u.GetSettings().Write(text);
  const std::string expected =
      "set user ann name string \n"
      "set user ann pass string \n"
      "set user ann c_live int 0\nset user ann c_rec int 0\nset user ann c_setup int 0\n"
      "set user ann c_gallery int 0\nset user ann c_remote int 0\nset user ann c_brdsetup int 0\n"
      "set user ann c_brdadjust int 0\nset user ann c_camsetup int 0\nset user ann c_camadjust int 0\n"
      "set user ann c_iosetup int 0\nset user ann c_users int 0\nset user ann c_img int 0\n"
      "set user ann c_avi int 0\nset user ann c_quit int 1\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(u.GetSettings().GetCount(), 20);
}

TEST(UserList, NamesAreUniqueIgnoringCaseAndEveryLookupAgrees) {
  dvrUserList list;
  ASSERT_EQ(list.Add("Bob"), 1);
  ASSERT_EQ(list.Add("bobby"), 1);
  struct Case {
    const char* name;
    const char* found;  // "" for none
  };
  // Find and Exists agree on every case: a whole-name match ignoring case only, with no prefix
  // match ("bo"), no trimming ("Bob "), and nothing found for the empty name. A hit returns the
  // capitals the name was added with.
  const Case cases[] = {{"Bob", "Bob"}, {"bob", "Bob"}, {"BOB", "Bob"}, {"bobby", "bobby"},
                        {"bo", ""},     {"", ""},       {"Bob ", ""}};
  for (const Case& c : cases) {
    auto u = list.Find(c.name);
    EXPECT_EQ(u ? u->GetName() : std::string(), c.found) << c.name;
    EXPECT_EQ(list.Exists(c.name), *c.found != '\0') << c.name;
  }
  // Adding a name that differs only in case, or an empty name, returns 0 and leaves the list
  // unchanged.
  EXPECT_EQ(list.Add("bob"), 0);
  EXPECT_EQ(list.Add("BOBBY"), 0);
  EXPECT_EQ(list.Add(""), 0);
  // A Set line and a removal reach the same user, whatever the capitals.
  EXPECT_EQ(list.SetLine(SetArgs("set user bob c_rec int 1")), 1);
  EXPECT_EQ(list.Find("Bob")->GetInt("c_rec"), 1);
  EXPECT_EQ(list.SetLine(SetArgs("set user nobody c_rec int 1")), 0);
  // Removal matches case-blind too; the second call returns 0 because the user is already gone.
  EXPECT_EQ(list.Remove("BOB"), 1);
  EXPECT_EQ(list.Remove("bob"), 0);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetUsers()[0]->GetName(), "bobby");
}

TEST(UserList, NamesAreCutToTheFieldBeforeTheyAreCompared) {
  dvrUserList list;
  // Both names are 32 bytes; each is cut to 31 before comparing, so b becomes a duplicate of a,
  // and the settings object takes the cut name as well.
  const std::string a = std::string(31, 'n') + "A";
  const std::string b = std::string(31, 'n') + "B";
  ASSERT_EQ(list.Add(a), 1);
  EXPECT_EQ(list.Add(b), 0);  // both become the same 31-byte name
  EXPECT_EQ(list.GetUsers()[0]->GetName(), std::string(31, 'n'));
  EXPECT_EQ(list.GetUsers()[0]->GetSettings().GetObjectName(), std::string(31, 'n'));
}

TEST(UserList, HoldsAtMost128AndRemovalKeepsTheOrder) {
  dvrUserList list;
  // Fills the list to kMaxUsers, which the size check below pins at 128; the next Add is refused
  // and leaves no trace.
  for (int i = 0; i < dvrUserList::kMaxUsers; ++i) ASSERT_EQ(list.Add("u" + std::to_string(i)), 1);
  EXPECT_EQ(list.Add("one_more"), 0);
  EXPECT_FALSE(list.Exists("one_more"));
  // Removing u5 shifts later users down by one, so u6 sits at index 5 and the new user goes to the
  // end at 127.
  EXPECT_EQ(list.Remove("u5"), 1);
  EXPECT_EQ(list.Add("one_more"), 1);
  auto users = list.GetUsers();
  ASSERT_EQ(users.size(), 128u);
  EXPECT_EQ(users[4]->GetName(), "u4");
  EXPECT_EQ(users[5]->GetName(), "u6");
  EXPECT_EQ(users[127]->GetName(), "one_more");
  EXPECT_EQ(list.RemoveAll(), 1);
  EXPECT_EQ(list.GetCount(), 0);
  // RemoveAll returns 1 even when the list is already empty.
  EXPECT_EQ(list.RemoveAll(), 1);
}

TEST(UserList, ARemovedUserStaysValidForItsReadersAndIsLoggedOut) {
  dvrUserList list;
  list.Add("ann");
  list.Add("bob");
  // The shared_ptr from Find keeps the user object alive after the list drops it.
  std::shared_ptr<dvrUser> held = list.Find("ann");
  ASSERT_EQ(list.SetCurrentUser(held), 1);
  // A network thread checks a password while the user is deleted under it.
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      auto u = list.Find("bob");
      if (u) {
        (void)u->GetName();
      }
    }
  });
  EXPECT_EQ(list.Remove("ANN"), 1);
  EXPECT_EQ(list.RemoveAll(), 1);
  reader.join();
  // Removing the logged-in user also clears the current user.
  EXPECT_EQ(list.GetCurrentUser(), nullptr);
  EXPECT_EQ(held->GetName(), "ann");  // still alive for whoever held it
  // A user removed while its login question was open does not become the logged-in user.
  EXPECT_EQ(list.SetCurrentUser(held), 0);
  EXPECT_EQ(list.CurrentUserName(), "");
}

TEST(UserList, LogoutAndDisplayName) {
  dvrUserList list;
  list.Add("ann");
  list.SetCurrentUser(list.Find("ann"));
  EXPECT_EQ(list.CurrentUserName(), "ann");
  list.SetLine(SetArgs("set user ann name string Ann Smith"));
  // Once a name setting is present, CurrentUserName reports it instead of the login name.
  EXPECT_EQ(list.CurrentUserName(), "Ann Smith");
  EXPECT_EQ(list.Logout(), 1);
  EXPECT_EQ(list.GetCurrentUser(), nullptr);
  // Logout returns 1 even when nobody is logged in.
  EXPECT_EQ(list.Logout(), 1);
}

namespace {

// ann: password "pw", holds c_live. bob: password "bpw", no rights. eve: no password, holds c_live.
void Populate(dvrUserList& list) {
  // Hashes with 1000 rounds are written through SetLine, so they are kept as given, as when read
  // from a file; eve gets no pass line and so keeps an empty stored password.
  list.Add("ann");
  list.SetLine(SetArgs("set user ann pass string " + dvr::HashPassword("pw", 1000)));
  list.SetLine(SetArgs("set user ann c_live int 1"));
  list.Add("bob");
  list.SetLine(SetArgs("set user bob pass string " + dvr::HashPassword("bpw", 1000)));
  list.Add("eve");
  list.SetLine(SetArgs("set user eve c_live int 1"));
}

}  // namespace

TEST(CheckRight, ScenarioTable) {
  using L = ScriptedPrompt::Login;
  struct Case {
    const char* what;
    bool users;
    const char* loggedIn;  // before the check, "" for nobody
    std::vector<L> logins;
    std::vector<int> answers;
    int result;
    std::vector<std::string> events;
    const char* loggedInAfter;
  };
  // A failed check always shows a message and then asks whether to retry; answering 0 ends with
  // result 0. A cancelled dialog counts as a failed login. A user without the right is refused but
  // does not replace the previous login.
  const Case cases[] = {
      {"no users: granted without a question", false, "", {}, {}, 1, {}, ""},
      {"logged-in user holds the right", true, "ann", {}, {}, 1, {}, "ann"},
      {"login with the right", true, "", {{1, "ann", "pw"}}, {}, 1, {"login"}, "ann"},
      {"login name in other capitals", true, "", {{1, "ANN", "pw"}}, {}, 1, {"login"}, "ann"},
      {"wrong password, no retry", true, "", {{1, "ann", "wrong"}}, {0}, 0, {"login", kFailed, kRetry}, ""},
      {"unknown user, no retry", true, "", {{1, "zed", "pw"}}, {0}, 0, {"login", kFailed, kRetry}, ""},
      {"wrong then right after a retry",
       true,
       "",
       {{1, "ann", "nope"}, {1, "ann", "pw"}},
       {1},
       1,
       {"login", kFailed, kRetry, "login"},
       "ann"},
      {"cancelled question", true, "", {{0, "", ""}}, {0}, 0, {"login", kFailed, kRetry}, ""},
      {"empty password entered", true, "", {{1, "ann", ""}}, {0}, 0, {"login", kFailed, kRetry}, ""},
      {"user without the right keeps the previous login",
       true,
       "bob",
       {{1, "bob", "bpw"}},
       {0},
       0,
       {"login", kNoRight, kRetry},
       "bob"},
      {"user without the right, then one with it",
       true,
       "bob",
       {{1, "bob", "bpw"}, {1, "ann", "pw"}},
       {1},
       1,
       {"login", kNoRight, kRetry, "login"},
       "ann"},
      {"user with an empty stored password never logs in",
       true,
       "",
       {{1, "eve", "anything"}},
       {0},
       0,
       {"login", kFailed, kRetry},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvrUserList list;
    if (c.users) Populate(list);
    // A non-empty loggedIn name logs that user in before the check.
    if (*c.loggedIn) {
      ASSERT_EQ(list.SetCurrentUser(list.Find(c.loggedIn)), 1);
    }
    ScriptedPrompt prompt;
    prompt.logins.assign(c.logins.begin(), c.logins.end());
    prompt.answers.assign(c.answers.begin(), c.answers.end());
    // The window argument is null throughout; the prompt passed here answers every dialog.
    EXPECT_EQ(list.CheckRight(nullptr, "c_live", prompt), c.result);
    EXPECT_EQ(prompt.events, c.events);
    EXPECT_EQ(list.CurrentUserName(), c.loggedInAfter);
  }
}

TEST(CheckRight, FailedLoginsAreLoggedByNameNeverByPassword) {
  dvrUserList list;
  Populate(list);
  ScriptedPrompt prompt;
  // Three logins with answers yes, yes, no: the wrong password and the unknown name fail, then bob
  // logs in but lacks c_live, so the result is 0.
  prompt.logins = {{1, "ann", "Xyzzy-secret"}, {1, "mallory", "Plugh-secret"}, {1, "bob", "bpw"}};
  prompt.answers = {1, 1, 0};
  dvrtest::LogCapture log;
  EXPECT_EQ(list.CheckRight(nullptr, "c_live", prompt), 0);
  // Failures are logged with the user name; no line may contain any part of the passwords typed.
  EXPECT_TRUE(log.Contains("Login failed for user ann."));
  EXPECT_TRUE(log.Contains("Login failed for user mallory."));
  EXPECT_TRUE(log.Contains("bob"));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("Xyzzy"), std::string::npos) << line;
    EXPECT_EQ(line.find("Plugh"), std::string::npos) << line;
    EXPECT_EQ(line.find("bpw"), std::string::npos) << line;
  }
}

TEST(CheckRight, DeletingTheLoggedInUserAsksAgain) {
  dvrUserList list;
  Populate(list);
  ASSERT_EQ(list.SetCurrentUser(list.Find("ann")), 1);
  ScriptedPrompt prompt;
  // A logged-in user who holds the right passes with no dialog at all.
  EXPECT_EQ(list.CheckRight(nullptr, "c_live", prompt), 1);
  EXPECT_TRUE(prompt.events.empty());
  list.Remove("ann");
  // After ann is removed nobody is logged in, so the dialog opens; its empty script returns 0 and
  // the check fails.
  EXPECT_EQ(list.CheckRight(nullptr, "c_live", prompt), 0);
  EXPECT_EQ(prompt.events.front(), "login");
}

TEST(CheckRight, WithoutAWindowEveryLoginIsRefused) {
  dvrUserList list;
  Populate(list);
  // With no global prompt, CheckRight without a prompt argument refuses whenever users exist but
  // still grants 1 on an empty list.
  SetPrompt(nullptr);
  EXPECT_EQ(list.CheckRight(nullptr, "c_live"), 0);
  dvrUserList empty;
  EXPECT_EQ(empty.CheckRight(nullptr, "c_live"), 1);
}

TEST(CheckRight, CoreHooksReachTheList) {
  dvrUserList list;
  Populate(list);
  ScriptedPrompt prompt;
  prompt.logins = {{1, "ann", "pw"}};
  SetPrompt(&prompt);
  // InstallUserHooks routes the free functions GetCurrentUserName and CheckRight to this list; the
  // reset at the end keeps global state from reaching later tests.
  InstallUserHooks(&list);
  EXPECT_EQ(GetCurrentUserName(), "Not logged in");
  EXPECT_EQ(CheckRight(nullptr, "c_live"), 1);
  EXPECT_EQ(GetCurrentUserName(), "ann");
  InstallUserHooks(nullptr);
  SetPrompt(nullptr);
  EXPECT_EQ(GetCurrentUserName(), "Not logged in");
}

TEST(SetLines, APasswordLineNeverReachesTheLog) {
  // The interpreter and the Set path with every way a "pass" line can fail or succeed.
  dvrCommandInterpreter interp;
  dvrUserList list;
  list.Add("bob");
  // Set commands go through list.SetLine; the other lines cover an unknown user, a control byte, a
  // trailing newline and a misspelled command word.
  interp.Bind(dvrWord::Set, [&](const dvrCommandArgs& a) { return list.SetLine(a); });
  dvrtest::LogCapture log;
  interp.Execute("set user bob pass string Quux-secret-1");
  interp.Execute("set user nobody pass string Quux-secret-2");
  interp.Execute(std::string("set user bob pass string Quux-secret-3\x01"));
  interp.Execute("set user bob pass string Quux-secret-4\n");
  interp.Execute("sett user bob pass string Quux-secret-5");
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("Quux"), std::string::npos) << line;
  // Only the first line may change bob's password; none of the later lines replaces it.
  EXPECT_EQ(list.Find("bob")->CheckPassword("Quux-secret-1"), 1);
}
