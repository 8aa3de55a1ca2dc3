/*
 * Builds the list of global setting records and applies "set global" lines to them.
 * RegisterGlobalSettings appends groups, blank rows and settings in display order, and each
 * AddChoice attaches to the setting added just before it. RouteSetLine picks a handler from the
 * line's first parameter. Global lines go to SetGlobalSetting, which reads and stores the value
 * through the table in g_globalSettings and passes the speeds of com1..com4 on to the serial
 * ports. While that table is null, only the serial speeds are applied.
 */
#include "core/global_settings.h"

#include <wx/translation.h>

#include <cstdio>
#include <string>

#include "core/interpreter.h"
#include "core/serial_ports.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

// Null until a table is assigned. SetGlobalSetting reads it on every call and takes the
// serial-only path while it is null.
dvrSettingTable* g_globalSettings = nullptr;

namespace {

// Adds each label/value pair as a choice of the setting added last, translating the label at run
// time; wxTRANSLATE at the call sites only marks the literals for extraction.
void Choices(dvrSettingTable& t, std::initializer_list<std::pair<const char*, int>> list) {
  for (auto& [label, value] : list) t.AddChoice(Tr(label), value);
}

}  // namespace

void RegisterGlobalSettings(dvrSettingTable& t) {
  t.SetScope("global");
  t.SetObjectName("global");
  t.AddEntry("", Tr("Visual settings"), kSetGroup, 0);
  t.AddSetting("customer", Tr("Recorder name"), Tr("Name of this digital video recorder. The name is shown on titlebars."),
               kSetText, kFlagSaveString);
  t.AddSetting("stmode", Tr("Live view mode"), Tr("Default number of cameras shown in the live view."), kSetChoice,
               kFlagSaveInt);
  // The camera counts for the live view get empty labels. This setting also lacks kFlagLabelsOnly,
  // unlike the other choice settings here.
  for (int v : {1, 4, 6, 8, 9, 10, 13, 16}) t.AddChoice("", v);
  t.AddSetting("drawmode", Tr("Draw mode"), Tr("Choosing OpenGL is usually a good idea."), kSetChoice,
               kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("OpenGL"), 0}, {wxTRANSLATE("GDI"), 1}});
  // The default is set right after the choices exist: 0 is the OpenGL choice.
  t.SetInt("drawmode", 0);
  t.AddSetting("showcamnum", Tr("Show camera number"), Tr("Show camera number on camera windows' titlebars."), kSetCheck,
               kFlagSaveInt);
  t.AddSetting("showcamrec", Tr("Show record light"), Tr("Show a little red square in the camera window when recording."),
               kSetCheck, kFlagSaveInt);
  t.AddSetting("showstatus", Tr("Show camera status"),
               Tr("Show camera capture and compression information on top of the image."), kSetCheck, kFlagSaveInt);
  t.AddSetting("avires", Tr("AVI resolution"), Tr("The resolution to use when saving to an external AVI file."),
               kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("352x288 (PAL)"), 0},
              {wxTRANSLATE("704x576 (PAL)"), 1},
              {wxTRANSLATE("352x240 (NTSC)"), 2},
              {wxTRANSLATE("704x480 (NTSC)"), 3}});
  // Blank entries carry no key, text or flags; they only separate the groups in the table's order.
  t.AddEntry("", "", kSetBlank, 0);
  t.AddEntry("", Tr("Program settings"), kSetGroup, 0);
  t.AddSetting("savemode", Tr("Save settings "),
               Tr("Should the settings be saved on exit.\nIf `Manually', the settings will not be saved at exit without "
                  "explicitly saving them."),
               kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Manually"), 0}, {wxTRANSLATE("Ask on exit"), 1}, {wxTRANSLATE("Save settings"), 2}});
  // Default 0 is the "Manually" choice, so nothing is saved at exit unless saved explicitly.
  t.SetInt("savemode", 0);
  t.AddSetting("startmode", Tr("Startup mode"), Tr("What to show when the program is started."), kSetChoice,
               kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Live view"), 0},
              {wxTRANSLATE("Main menu"), 1},
              {wxTRANSLATE("Settings"), 2},
              {wxTRANSLATE("Start locked"), 3}});
  // AddEntry takes no help text, unlike AddSetting; the choices that follow still attach to this
  // entry.
  t.AddEntry("mainmode", Tr("Main window"), kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Auto hide"), 0}, {wxTRANSLATE("Always on top"), 1}});
  t.AddEntry("", "", kSetBlank, 0);
  t.AddEntry("", Tr("Viewer settings"), kSetGroup, 0);
  t.AddEntry("hrseek", Tr("Hour seek mode"), kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Exact hours"), 0}, {wxTRANSLATE("Keep minutes"), 1}});
  t.AddEntry("hrstop", Tr("Stop on hour seek"), kSetCheck, kFlagSaveInt);
  t.AddEntry("scontrollock", Tr("Lock controls to corner"), kSetCheck, kFlagSaveInt);
  t.AddEntry("", "", kSetBlank, 0);
  t.AddEntry("", "", kSetBlank, 0);
  t.AddEntry("", Tr("Communications"), kSetGroup, 0);
  // Translated once and used both as the first choice's label and inside every port's help text.
  const std::string disabled = Tr("Disabled");
  // One setting per port, with keys com1..com4 and labels "COM 1".."COM 4". SetGlobalSetting
  // matches these same keys to forward a speed.
  for (int n = 1; n <= 4; ++n) {
    std::string key = "com" + std::to_string(n);
    std::string label = "COM " + std::to_string(n);
    char help[512];
    // The translated format goes to snprintf, so a translation must keep its two %s placeholders;
    // text past 511 characters is cut.
    snprintf(help, sizeof help, Tr("Communication speed for serial port `%s', or `%s'.").c_str(), label.c_str(),
             disabled.c_str());
    t.AddSetting(key, label, help, kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
    // Value 0 stands for disabled, and ApplySerialSpeed turns 0 into Disable. Every other choice's
    // value is the speed itself, so picking 9600 opens the port at 9600 bit/s.
    t.AddChoice(disabled, 0);
    for (int bps : {1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200}) {
      char lab[64];
      snprintf(lab, sizeof lab, Tr("%d bps").c_str(), bps);
      t.AddChoice(lab, bps);
    }
  }
  t.AddEntry("iodef", Tr("IO Default"), kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Normal Close"), 0}, {wxTRANSLATE("Normal Open"), 1}});
  t.AddEntry("ioact", Tr("IO Action"), kSetChoice, kFlagSaveInt | kFlagLabelsOnly);
  Choices(t, {{wxTRANSLATE("Analog output"), 0}, {wxTRANSLATE("Enlarge window"), 1}, {wxTRANSLATE("Both"), 2}});
}

// P(2) is the key; P(3) and P(4) are the type word and the value text, as ReadSetLine receives
// them.
int SetGlobalSetting(const dvrCommandArgs& args) {
  dvrSettingTable* t = g_globalSettings;
  const std::string key = args.P(2);
  int port = 0;
  // Keys match without case, so "COM3" sets port to 3; any other key leaves it 0.
  for (int n = 1; n <= 4; ++n)
    if (dvr::EqualsNoCase(key, "com" + std::to_string(n))) port = n;
  if (!t) {
    // Without the table only the serial ports take a value.
    int32_t v = 0;
    // Only an int value for a com key is applied: "com2 int 9600" calls ApplySerialSpeed(2, 9600).
    // Anything else is ignored, yet the line still returns 1.
    if (port && dvr::EqualsNoCase(args.P(3), "int") && dvr::ParseSetInt(args.P(4), v)) ApplySerialSpeed(port, v);
    return 1;
  }
  dvrSetValue read;
  // A value the table cannot read or store yields 0, and no serial port is touched.
  if (!ReadSetLine(*t, key, args.P(3), args.P(4), read)) return 0;
  if (!StoreSetValue(*t, read)) return 0;
  // After storing, the record's text at read.index is rewritten: an int keeps the text as read,
  // and a float is reformatted by FormatFixed with 4 as its precision.
  if (read.kind == dvrSetValue::Int) {
    t->SetStringAt(read.index, read.text);
    // The speed is applied only after the value was stored.
    if (port) ApplySerialSpeed(port, read.number);
  } else if (read.kind == dvrSetValue::Float) {
    t->SetStringAt(read.index, dvr::FormatFixed(static_cast<float>(read.real), 4));
  }
  return 1;
}

// Scopes match without case. A board, camera or user line with no resolver gives 0, while an
// unknown scope gives 1 and so is not counted as refused.
int RouteSetLine(const dvrCommandArgs& args, const dvrSetRouter& router) {
  const std::string scope = args.P(0);
  if (dvr::EqualsNoCase(scope, "global")) return SetGlobalSetting(args);
  if (dvr::EqualsNoCase(scope, "board")) return router.board ? router.board(args) : 0;
  if (dvr::EqualsNoCase(scope, "camera")) return router.camera ? router.camera(args) : 0;
  if (dvr::EqualsNoCase(scope, "user")) return router.user ? router.user(args) : 0;
  return 1;
}
