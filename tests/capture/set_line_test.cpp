// "set" lines hold a setting's range and type whichever way they arrive, and lines that change
// nothing say why.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include "capture/camera.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "tests/support/headless.h"
#include "tests/support/test_support.h"

namespace {

int Count(const dvrtest::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

class SetLines : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* line : {"addcard null nb", "addcamera nb 0 cam1", "adduser ann"}) ExecuteCommand(line);
    ASSERT_TRUE(Cam());
  }
  std::shared_ptr<dvrCamera> Cam() { return g_registry->Cameras().FindExact("cam1"); }
  dvrSettingTable& Table() { return *Cam()->GetSettings(); }

  dvrtest::TempDir dir_;
  dvrtest::HeadlessRecorder recorder_{dir_.path()};
};

// The ways a line reaches the camera: typed, read from a script, and sent by the settings
// window's table (which stores first, then runs the line).
struct Road {
  const char* name;
  std::function<void(SetLines&, const std::string& key, const std::string& type, const std::string& value)> send;
};

const Road kRoads[] = {
    {"console",
     [](SetLines&, const std::string& k, const std::string& t, const std::string& v) {
       ExecuteCommand("set camera cam1 " + k + " " + t + " " + v);
     }},
    {"script",
     [](SetLines&, const std::string& k, const std::string& t, const std::string& v) {
       std::ofstream("lines.vtd") << "set camera cam1 " << k << " " << t << " " << v << "\n";
       ExecuteCommand("run lines.vtd");
     }},
    {"window",
     [](SetLines& f, const std::string& k, const std::string& t, const std::string& v) {
       dvrSettingTable& table = f.Table();
       const int i = table.FindKey(k);
       if (t == "int") table.SendInt(i, std::stoi(v));
       if (t == "string") table.SendString(i, v);
       if (t == "float") table.SendFloat(i, std::stof(v));
     }},
};

TEST_F(SetLines, RangesAndTypesHoldOnEveryRoad) {
  struct Case {
    const char* key;
    const char* type;
    const char* value;
    int32_t kept;       // the value the camera holds afterwards
    const char* said;   // what the log says
  } cases[] = {
      {"compress", "int", "500", 100, "compress of camera cam1: 500 is outside 1 to 100, 100 is taken"},
      {"compress", "int", "0", 1, "0 is outside 1 to 100, 1 is taken"},
      {"brightness", "int", "-3", 0, "-3 is outside 0 to 255, 0 is taken"},
      {"brightness", "float", "1.5", 40, "Setting brightness of camera cam1 refused: it holds a whole number"},
      {"compress", "string", "77", 40, "Setting compress of camera cam1 refused: it holds a whole number"},
  };
  for (const Road& road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + ": " + c.key + " " + c.type + " " + c.value);
      // The window's own entry box takes only numbers: its road carries the int rows.
      if (std::string(road.name) == "window" && std::string(c.type) == "string") continue;
      Table().SetInt("brightness", 40);
      Table().SetInt("compress", 40);
      dvrtest::LogCapture log;
      road.send(*this, c.key, c.type, c.value);
      EXPECT_EQ(Table().GetInt(c.key), c.kept);
      EXPECT_TRUE(log.Contains(c.said)) << log.Text();
      // What the settings file keeps is what the camera took.
      std::string saved;
      Table().Write(saved);
      EXPECT_NE(saved.find(std::string("set camera cam1 ") + c.key + " int " + std::to_string(c.kept) + "\n"),
                std::string::npos)
          << saved;
    }
  }
}

// A value inside the range is taken as it is, silently; a line of an older file out of range
// still sets the rest of the file.
TEST_F(SetLines, ValuesInRangeAreTakenWithoutAWord) {
  dvrtest::LogCapture log;
  // The motion values have no row of their own: the motion sliders' ranges hold for them, and the
  // file keeps the sliders' positions as they are.
  std::ofstream("old.vtd") << "set camera cam1 compress int 250\nset camera cam1 brightness int 255\n"
                           << "set camera cam1 framerate int 1\nset camera cam1 mot_tol int 0\n"
                           << "set camera cam1 mot_sens1 int 30\n";
  ExecuteCommand("run old.vtd");
  EXPECT_EQ(Table().GetInt("compress"), 100);
  EXPECT_EQ(Table().GetInt("brightness"), 255);
  EXPECT_EQ(Table().GetInt("framerate"), 1);
  EXPECT_EQ(Table().GetInt("mot_tol"), 0);
  EXPECT_EQ(Table().GetInt("mot_sens1"), 30);
  EXPECT_EQ(Count(log, "is outside"), 1) << log.Text();
}

// In the user's language: the answers are this program's own texts.
class Answers : public SetLines, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SetLines::SetUp();
    ASSERT_TRUE(dvrtest::UseLanguage(GetParam()));
  }
  void TearDown() override { dvrtest::UseLanguage(""); }
  wxInitializer toolkit_;
};

TEST_P(Answers, LinesThatChangeNothingSayWhy) {
  const bool fi = *GetParam() != '\0';
  struct Case {
    const char* line;
    const char* en;
    const char* fi;
  } cases[] = {
      {"set camera nosuch compress int 5", "set: there is no camera \"nosuch\".", "set: kameraa \"nosuch\" ei ole."},
      {"set board nosuch videostd int 1", "set: there is no board \"nosuch\".", "set: korttia \"nosuch\" ei ole."},
      {"set user nobody c_live int 1", "set: there is no user \"nobody\".", "set: käyttäjää \"nobody\" ei ole."},
      {"deluser nobody", "deluser: there is no user \"nobody\".", "deluser: käyttäjää \"nobody\" ei ole."},
      {"DelCamera nosuch", "DelCamera: there is no camera \"nosuch\".", "DelCamera: kameraa \"nosuch\" ei ole."},
      {"dome nosuch ptz 0 0 0", "dome: there is no camera \"nosuch\".", "dome: kameraa \"nosuch\" ei ole."},
      {"set camera cam1 nosuch int 5", "Setting nosuch of camera cam1 refused: there is no such setting.",
       "Asetus nosuch (camera cam1) hylättiin: tällaista asetusta ei ole."},
      {"set camera cam1 compress int 500", "Setting compress of camera cam1: 500 is outside 1 to 100, 100 is taken.",
       "Asetus compress (camera cam1): 500 ei ole välillä 1–100, käytetään arvoa 100."},
      {"set camera cam1 brightness float 1.5",
       "Setting brightness of camera cam1 refused: it holds a whole number: send it as int.",
       "Asetus brightness (camera cam1) hylättiin: arvo on kokonaisluku, anna se tyyppinä int."},
      {"frobnicate now", "Unknown command: frobnicate", "Tuntematon komento: frobnicate"},
      {"adduser ann", "User ann not added: a user of that name exists.",
       "Käyttäjää ann ei lisätty: samanniminen käyttäjä on jo olemassa."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dvrtest::LogCapture log;
    ExecuteCommand(c.line);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_NE(lines[0].find(fi ? c.fi : c.en), std::string::npos) << lines[0];
  }
  // The line that works says nothing.
  dvrtest::LogCapture log;
  ExecuteCommand("deluser ann");
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Languages, Answers, ::testing::Values("", "fi"));

// A settings file naming a camera that is not there (its board is gone) says so once.
TEST_F(SetLines, AScriptSaysOnceThatItsCameraIsMissing) {
  std::ofstream("gone.vtd") << "set camera gone compress int 5\nset camera gone brightness int 5\n"
                            << "set camera other compress int 5\n";
  dvrtest::LogCapture log;
  ExecuteCommand("run gone.vtd");
  EXPECT_EQ(Count(log, "there is no camera \"gone\""), 1) << log.Text();
  EXPECT_EQ(Count(log, "there is no camera \"other\""), 1) << log.Text();
  // A second run says it again.
  ExecuteCommand("run gone.vtd");
  EXPECT_EQ(Count(log, "there is no camera \"gone\""), 2) << log.Text();
}

}  // namespace
