// The settings file: comment blocks, layout, atomic writing and reading it back by running it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/intl.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "capture/settings_script.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "core/users.h"
#include "platform/password_hash.h"
#include "tests/support/test_support.h"

namespace {

// Walks the string one character at a time, taking its length from the lead byte's top bits: below
// 0x80 is one byte, 110xxxxx two, 1110xxxx three, 11110xxx four. Any other lead byte, a sequence
// running past the end, or a following byte not of the form 10xxxxxx gives false. For a lead byte
// 0xC3, 0xC3 >> 5 is 6, so n is 2 and one byte of the form 10xxxxxx must follow.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A recorder core running in a data directory of its own, with the device registry.
class CoreRun {
 public:
  // Moves into the data directory first, so every relative file name the tests save or run lands
  // there. It then swaps the subsystem hooks for an empty set that creates only the registry and
  // the template board, keeping the old set in saved_. The quit request is cleared before
  // SystemStart and again after shutdown, so no test starts with another's request still pending.
  explicit CoreRun(const std::string& dir) {
    char buf[4096];
    // A failed getcwd leaves old_ as ".", so the destructor's chdir then stays where it is.
    old_ = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    dvrSubsystemHooks& h = SubsystemHooks();
    saved_ = h;
    h = dvrSubsystemHooks{};
    h.createRegistry = CreateRegistry;
    h.destroyRegistry = DestroyRegistry;
    h.createTemplateBoard = CreateTemplateBoard;
    h.destroyTemplateBoard = DestroyTemplateBoard;
    ResetQuitRequest();
    SystemStart();
  }
  // Undoes the constructor in reverse order. The core is shut down while this run's hooks are
  // still installed, so the registry and template board are destroyed through the same hooks that
  // created them; only then are the saved hooks and the working directory restored.
  ~CoreRun() {
    SystemShutdown();
    ResetQuitRequest();
    SubsystemHooks() = saved_;
    EXPECT_EQ(chdir(old_.c_str()), 0);
  }
  // Each line goes through the same interpreter entry point a script uses. Results are not
  // checked, so a mistyped line shows up only in later assertions.
  void Lines(const std::vector<std::string>& lines) {
    for (const auto& l : lines) ExecuteCommand(l);
  }

 private:
  std::string old_;
  dvrSubsystemHooks saved_;
};

// A board that says it is a network client board; its cameras come from the other recorder.
class FakeClientBoard : public dvrBoard {
 public:
  // The script writes a board's addcard line from its type name. That is why the expected text
  // reads "addcard Client remote" and "addcard Null nb" although the lines typed were lowercase.
  const char* GetTypeName() override { return "Client"; }
};

// Sorted names make the listing comparable before and after a save, whatever order the directory
// yields. A leftover temporary file then shows as an extra entry.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The fixed header every script begins with, followed by one blank line; the expected texts are
// built on it.
const std::string kHeader =
    "###### Configuration file for Vantor DVR\n"
    "# Written automatically by the program, please do not\n"
    "# alter unless you really know what you're doing.\n"
    "# In emergencies, contact your nearest support.\n\n";

}  // namespace

// The cases show the rules. A line starting with '#', '\f' or '\r' is kept, and an empty line
// stays empty. Any other line has its first character, all its bytes, replaced by '#'. A '\n' is
// added at the end unless the text already ends in '\n', '\r' or '\f', and a NUL ends the input.
TEST(CommentBlock, EveryLineBecomesACommentAndNoCharacterIsSplit) {
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"# Global settings\n", "# Global settings\n"},
      {"Global settings\n", "#lobal settings\n"},
      {"# no line end", "# no line end\n"},
      {"", "\n"},
      {"a\nb\n\n#c\r\nd", "#\n#\n\n#c\r\n#\n"},
      {"x\f", "#\f"},
      {"\fpage", "\fpage\n"},
      {"\r\nrest\r", "\r\n#est\r"},
      // A translation without its '#': the whole first character goes, never a piece of it.
      {"\xc3\x84\xc3\xa4ni\n", "#\xc3\xa4ni\n"},
      {"\xe2\x82\xacuro\n\xf0\x9f\x93\xb7 kamera\n", "#uro\n# kamera\n"},
      {std::string("head\0tail", 9), "#ead\n"},
  };
  for (const Case& c : cases) {
    // Seeded with other text, so a result that appends instead of replacing fails.
    std::string out = "stale";
    FormatCommentBlock(out, c.source);
    EXPECT_EQ(out, c.expected) << c.source;
    // Whatever is cut, the output must still be valid UTF-8. A multi-byte first character
    // therefore goes whole, never leaving its continuation bytes behind.
    EXPECT_TRUE(ValidUtf8(out)) << c.source;
  }
}

TEST(SettingsScript, EmptyRecorderWritesHeaderGlobalsHeadingsAndLocale) {
  dvrtest::TempDir dir;
  CoreRun core(dir.path());
  std::string global;
  // The globals' text comes from the same Write the script uses, so the expectation does not
  // depend on default values. An empty text would let a missing globals section pass.
  g_globalSettings->Write(global);
  ASSERT_FALSE(global.empty());
  // The layout is the header, the globals heading and text, then three newlines. The board, camera
  // and user headings follow back to back because the recorder has none, and the locale line comes
  // last.
  const std::string expected = kHeader + "# Global settings\n" + global + "\n\n\n" + "# Capturing board settings\n" +
                               "# Camera settings\n" + "# User settings\n" +
                               "# Locale setting (defines eg. what language to use)\n" + "set locale default a b c\n";
  EXPECT_EQ(BuildSettingsScript(*g_registry), expected);
}

TEST(SettingsScript, ObjectsAreWrittenInListOrderWithTheirSetLines) {
  dvrtest::TempDir dir;
  // Registered before the core starts, so "addcard client" builds a FakeClientBoard. It is removed
  // only after the inner scope has shut the core down and released the board.
  RegisterBoardFamily(kFamilyClient, [] { return std::make_shared<FakeClientBoard>(); });
  {
    CoreRun core(dir.path());
    core.Lines({"addcard null nb", "addcard client remote", "addcamera nb 3 cam1 5", "addcamera remote 0 far1",
                "adduser ann", "set user ann c_live int 1", "adduser bob"});
    ASSERT_EQ(g_registry->GetCameras().size(), 2u);
    auto board = g_registry->FindBoard("nb");
    auto client = g_registry->FindBoard("remote");
    auto cam = g_registry->FindCamera("cam1");
    ASSERT_TRUE(board && client && cam);
    std::string global, nb, remote, cam1, ann, bob;
    g_globalSettings->Write(global);
    board->GetSettings()->Write(nb);
    client->GetSettings()->Write(remote);
    cam->GetSettings()->Write(cam1);
    g_registry->Users().Find("ann")->GetSettings().Write(ann);
    g_registry->Users().Find("bob")->GetSettings().Write(bob);
    // Guards the comparison below: without set lines in cam1's text, the camera section could be
    // empty on both sides and still match.
    ASSERT_NE(cam1.find("set camera cam1 "), std::string::npos);
    // The client board is listed; its camera is not.
    const std::string expected = kHeader + "# Global settings\n" + global + "\n\n\n" +
                                 "# Capturing board settings\n" + "addcard Null nb\n" + nb + "\n\n\n\n" +
                                 "addcard Client remote\n" + remote + "\n\n\n\n" + "# Camera settings\n" +
                                 "addcamera nb 3 cam1 5\n" + cam1 + "\n\n\n\n" + "# User settings\n" +
                                 "adduser ann\n" + ann + "\n\n" + "adduser bob\n" + bob + "\n\n" +
                                 "# Locale setting (defines eg. what language to use)\n" +
                                 "set locale default a b c\n";
    // Objects appear in the order they were added. Each board and camera block ends with four
    // newlines after its settings, and each user block with two.
    EXPECT_EQ(BuildSettingsScript(*g_registry), expected);
  }
  UnregisterBoardFamily(kFamilyClient);
}

TEST(SettingsScript, LocaleLineNamesTheLanguage) {
  dvrtest::TempDir dir;
  CoreRun core(dir.path());
  // The language id is a global, so it is saved here and put back at the end.
  const int saved = g_languageId;
  struct Case {
    int id;
    const char* line;
  };
  // An id with no known name, 987654, is written as "default", just like id 0.
  const Case cases[] = {{0, "set locale default a b c\n"},
                        // The name read at start-up is the name written back.
                        {LanguageIdForName("fi_FI"), "set locale fi_FI a b c\n"},
                        {LanguageIdForName("en_GB"), "set locale en_GB a b c\n"},
                        {wxLANGUAGE_GERMAN, "set locale de a b c\n"},
                        {987654, "set locale default a b c\n"}};
  for (const Case& c : cases) {
    g_languageId = c.id;
    std::string text = BuildSettingsScript(*g_registry);
    // The locale line is the script's last line, so only the tail is compared; the size check
    // keeps substr in range.
    ASSERT_GE(text.size(), std::strlen(c.line));
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.line)), c.line) << c.id;
  }
  g_languageId = saved;
}

TEST(SettingsScript, SaveReplacesTheFileWithMode0600) {
  dvrtest::TempDir dir;
  CoreRun core(dir.path());
  // A 0644 file already there must end up with the new text and mode 0600, whatever its earlier
  // mode. The folder must hold nothing else afterwards, showing that no temporary file was left
  // behind.
  dvrtest::WriteFile(dir / "settings.vtd", "old content\n");
  ASSERT_EQ(chmod((dir / "settings.vtd").c_str(), 0644), 0);
  core.Lines({"adduser ann", "set user ann pass string letmein"});
  ExecuteCommand("savesettings settings.vtd");
  EXPECT_EQ(dvrtest::ReadFile(dir / "settings.vtd"), BuildSettingsScript(*g_registry));
  struct stat st {};
  ASSERT_EQ(stat((dir / "settings.vtd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"settings.vtd"});
  // Called directly, a successful save returns 1.
  EXPECT_EQ(SaveSettings(*g_registry, "settings.vtd"), 1);
}

namespace {

// Runs the save in a child that cannot write where it saves; its exit status is the result.
int SaveInChild(const std::string& dir, const std::string& file, bool dropRights, rlim_t sizeLimit) {
  // The fork keeps the lowered rights and the file-size limit out of the test process; the parent
  // only reads the child's status.
  pid_t pid = fork();
  if (pid == 0) {
    // Rights are dropped only when running as root, since root ignores folder modes. setgid must
    // come before setuid, because after setuid the process can no longer change its group. Exit
    // codes 99 and 98 mark a child that could not set itself up, so they cannot be mistaken for a
    // save result of 0 or 1.
    if (dropRights && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    if (sizeLimit) {
      // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
      // child, so the save's own failure path runs.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {sizeLimit, sizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(98);
    }
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // process.
    _exit(SaveSettings(*g_registry, dir + "/" + file));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus the signal number, which the expected 0 can never
  // match.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(SettingsScript, AFailedSaveReturns0AndLeavesThePreviousFile) {
  dvrtest::TempDir dir;
  CoreRun core(dir.path());
  core.Lines({"addcard null nb", "addcamera nb 0 cam1", "adduser ann"});
  const std::string previous = "# the previous settings\nadduser old\n";
  enum Kind { kMissingFolder, kTargetIsFolder, kUnwritableFolder, kSizeLimit };
  struct Case {
    const char* what;
    Kind kind;
  };
  const Case cases[] = {{"folder missing", kMissingFolder},
                        {"file name is a folder", kTargetIsFolder},
                        {"folder not writable", kUnwritableFolder},
                        {"cut short by a file-size limit", kSizeLimit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvrtest::TempDir target;
    ASSERT_EQ(chmod(target.path().c_str(), 0755), 0);
    dvrtest::WriteFile(target / "settings.vtd", previous);
    // Each case gets a fresh target folder holding the previous file, and its listing is taken
    // before the save.
    const auto before = DirEntries(target.path());
    dvrtest::LogCapture log;
    int result = -1;
    switch (c.kind) {
      case kMissingFolder:
        result = SaveSettings(*g_registry, target / "gone/settings.vtd");
        break;
      case kTargetIsFolder:
        std::filesystem::create_directory(target / "folder.vtd");
        result = SaveSettings(*g_registry, target / "folder.vtd");
        EXPECT_TRUE(std::filesystem::is_directory(target / "folder.vtd"));
        break;
      case kUnwritableFolder:
        // As root, the folder mode alone would not stop the save. The folder is then left as
        // created, and the child drops to user 65534, which did not create it.
        if (geteuid() != 0) {
          ASSERT_EQ(chmod(target.path().c_str(), 0555), 0);
        }
        result = SaveInChild(target.path(), "settings.vtd", true, 0);
        // Made writable again so the folder and its contents can be removed at the end of the
        // case.
        chmod(target.path().c_str(), 0755);
        break;
      case kSizeLimit:
        // 64 bytes is shorter than the header alone, so the write is always cut short.
        result = SaveInChild(target.path(), "settings.vtd", false, 64);
        break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dvrtest::ReadFile(target / "settings.vtd"), previous);
    // No temporary file is left behind.
    auto after = DirEntries(target.path());
    // The folder made for this case is not in the earlier listing, so it is taken out before
    // comparing.
    if (c.kind == kTargetIsFolder) after.erase(std::find(after.begin(), after.end(), "folder.vtd"));
    EXPECT_EQ(after, before);
    // Only saves run in this process can be checked in the log; the child's messages are not
    // captured here.
    if (c.kind == kMissingFolder || c.kind == kTargetIsFolder) {
      EXPECT_TRUE(log.Contains("Settings not saved"));
    }
  }
  // The word itself reports the failure to the interpreter's caller through the log.
  dvrtest::LogCapture log;
  ExecuteCommand("savesettings " + dir.path() + "/no/such/folder/settings.vtd");
  EXPECT_TRUE(log.Contains("Settings not saved"));
}

TEST(SettingsScript, RoundTripThroughAFreshCoreIsByteIdentical) {
  dvrtest::TempDir dir;
  // The configuration uses values a writer could lose: runs of spaces, an empty string, a float,
  // and cameras whose ids share a beginning. It also has mixed-case user names and passwords with
  // spaces.
  const std::vector<std::string> config = {
      "set global global customer string Main  Gate   North",
      "set global global stmode int 9",
      "set global global showstatus int 1",
      "set global global hrstop float 1.5",
      "addcard null nb2",
      "addcard null nb",
      "set board nb videostd int 0",
      // cam10 is listed first: a lookup by "contains" would send cam1's lines to it.
      "addcamera nb2 1 cam10 3",
      "addcamera nb 0 cam1 5",
      "set camera cam1 brightness int 100",
      "set camera cam10 brightness int 50",
      "set camera cam1 name string Front door",
      "set camera cam10 name string ",
      "set camera cam10 mask2 string 0.75",
      "adduser Ann",
      "set user Ann name string Ann  Smith",
      "set user Ann pass string Sommer 2024!",
      "set user Ann c_live int 1",
      "adduser bob",
      "set user bob pass string b0b-pw",
      "adduser eve",
  };
  std::string first;
  {
    CoreRun core(dir.path());
    core.Lines(config);
    ASSERT_EQ(g_registry->GetCameras().size(), 2u);
    ExecuteCommand("savesettings first.vtd");
    first = dvrtest::ReadFile(dir / "first.vtd");
  }
  ASSERT_FALSE(first.empty());
  // Passwords must not appear in the file in clear.
  EXPECT_EQ(first.find("Sommer 2024"), std::string::npos);
  EXPECT_EQ(first.find("b0b-pw"), std::string::npos);
  {
    CoreRun core(dir.path());
    // The second core starts empty and gets everything from the file alone.
    ExecuteCommand("run first.vtd");
    // Every line reached the object it names.
    EXPECT_EQ(g_registry->FindCamera("cam1")->GetSettings()->GetInt("brightness"), 100);
    EXPECT_EQ(g_registry->FindCamera("cam10")->GetSettings()->GetInt("brightness"), 50);
    EXPECT_EQ(g_registry->FindCamera("cam1")->GetBoard()->GetName(), "nb");
    EXPECT_EQ(g_registry->FindCamera("cam10")->GetBoard()->GetName(), "nb2");
    EXPECT_EQ(g_registry->FindBoard("nb")->GetSettings()->GetInt("videostd"), 0);
    EXPECT_EQ(g_registry->FindBoard("nb2")->GetSettings()->GetInt("videostd"), 1);
    EXPECT_EQ(g_globalSettings->GetString("customer"), "Main  Gate   North");
    auto ann = g_registry->Users().Find("Ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->CheckPassword("Sommer 2024!"), 1);
    EXPECT_EQ(ann->CheckPassword("b0b-pw"), 0);
    EXPECT_EQ(g_registry->Users().Find("bob")->CheckPassword("b0b-pw"), 1);
    // eve was given no password, and an empty one does not match.
    EXPECT_EQ(g_registry->Users().Find("eve")->CheckPassword(""), 0);
    ExecuteCommand("savesettings second.vtd");
  }
  // Saving what was read gives the same bytes. Writing is therefore deterministic, and reading
  // loses nothing the writer puts out.
  EXPECT_EQ(dvrtest::ReadFile(dir / "second.vtd"), first);
}

// Identifiers run to 255 characters: the file and the lines the settings window sends name each
// camera whole, so cameras sharing a long beginning keep their own values.
TEST(SettingsScript, LongIdentifiersSharingTheirBeginningKeepTheirOwnValues) {
  dvrtest::TempDir dir;
  // 31 shared characters followed by different endings, so only a comparison of the whole id keeps
  // a and b apart.
  const std::string common(31, 'k');
  const std::string a = common + "-first", b = common + "-second";
  const std::string longest = std::string(254, 'z') + "\xC3\xA9";  // 256 bytes: the last character does not fit
  // 254 bytes, the most whole characters of longest that fit in 255; the camera is known by this
  // id from then on.
  const std::string longestKept = std::string(254, 'z');
  {
    CoreRun core(dir.path());
    core.Lines({"addcard null nb", "addcamera nb 0 " + a, "addcamera nb 1 " + b, "addcamera nb 2 " + longest,
                "set camera " + a + " brightness int 11", "set camera " + b + " brightness int 22",
                "set camera " + longestKept + " brightness int 33"});
    // Contrast reaches b through SendIntByKey rather than a command line, so that route must also
    // name the camera whole.
    g_registry->FindCamera(b)->GetSettings()->SendIntByKey("contrast", 44);
    ExecuteCommand("savesettings settings.vtd");
  }
  CoreRun core(dir.path());
  ExecuteCommand("run settings.vtd");
  ASSERT_EQ(g_registry->GetCameras().size(), 3u);
  struct Case {
    std::string id;
    int brightness;
    int contrast;
  };
  // The default is read from a, which was never given a contrast. It must differ from 44, or b's
  // check would prove nothing.
  const int defaultContrast = g_registry->FindCamera(a)->GetSettings()->GetInt("contrast");
  ASSERT_NE(defaultContrast, 44);
  const Case cases[] = {{a, 11, defaultContrast}, {b, 22, 44}, {longestKept, 33, defaultContrast}};
  for (const auto& c : cases) {
    auto cam = g_registry->FindCamera(c.id);
    ASSERT_TRUE(cam) << c.id;
    EXPECT_EQ(cam->GetId(), c.id);
    EXPECT_EQ(cam->GetSettings()->GetInt("brightness"), c.brightness) << c.id;
    EXPECT_EQ(cam->GetSettings()->GetInt("contrast"), c.contrast) << c.id;
  }
}

TEST(SettingsScript, AnOlderFileWithAClearPasswordIsHashedOnTheNextSave) {
  dvrtest::TempDir dir;
  // An older file that holds the password as a plain string value.
  dvrtest::WriteFile(dir / "old.vtd",
                     "# written before passwords were hashed\n"
                     "adduser kim\n"
                     "set user kim pass string Old-Clear-1\n"
                     "set user kim c_setup int 1\n");
  CoreRun core(dir.path());
  ExecuteCommand("run old.vtd");
  auto kim = g_registry->Users().Find("kim");
  ASSERT_TRUE(kim);
  // The clear value still works after reading.
  EXPECT_EQ(kim->CheckPassword("Old-Clear-1"), 1);
  ExecuteCommand("savesettings settings.vtd");
  const std::string saved = dvrtest::ReadFile(dir / "settings.vtd");
  EXPECT_EQ(saved.find("Old-Clear-1"), std::string::npos);
  const std::string prefix = "set user kim pass string ";
  size_t at = saved.find(prefix);
  ASSERT_NE(at, std::string::npos);
  // The value runs from the end of the prefix to the end of its line. Its length is the newline's
  // position minus at, minus the prefix length.
  const std::string stored = saved.substr(at + prefix.size(), saved.find('\n', at) - at - prefix.size());
  // Saved again, it is stored as a hash that still verifies against the old clear value.
  EXPECT_TRUE(dvr::IsPasswordHash(stored)) << stored;
  EXPECT_TRUE(dvr::VerifyPassword("Old-Clear-1", stored));
}
