#include "app/system/wiring.h"

#include <memory>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "capture/board.h"
#include "capture/colour.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/serial_ports.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/drive_path.h"
#include "remote/client_board.h"
#include "remote/server_board.h"
#include "store/file_system.h"

namespace {
std::unique_ptr<dvr::SingleInstance> g_instance;
wxLocale* g_locale = nullptr;
}  // namespace

void InstallSubsystems() {
  // The windows' hooks are installed by the program itself (gui_wiring); without them, as in the
  // headless console driver, window words log that they are not available.
  dvrSubsystemHooks& h = SubsystemHooks();
  // The registry also points the rights check and the user name at its user list.
  h.createRegistry = CreateRegistry;
  h.destroyRegistry = DestroyRegistry;
  h.createTemplateBoard = CreateTemplateBoard;
  // The network server board serves this recorder to others.
  RegisterServerBoard();
  // Network client boards show other recorders' cameras and recordings.
  RegisterClientBoard();
  h.destroyTemplateBoard = DestroyTemplateBoard;
  h.createSerialPorts = CreateSerialPorts;
  h.initColourTables = InitYuvTables;
  h.createStore = [] { g_fileSystem = new dvrFileSystem(dvr::MapDrivePath(kDriveListPath)); };
  h.destroyStore = [] {
    dvrFileSystem* fs = g_fileSystem;
    g_fileSystem = nullptr;
    delete fs;
  };
}

bool PrepareProcess() {
  if (!dvr::LogOpen("vantor.log")) fprintf(stderr, "vantor.log cannot be opened; logging to stderr.\n");
  dvr::InstallToolkitLogTarget();
  // The log is in place before the locale, so a missing system locale never opens a dialog.
  g_languageId = LanguageIdForName(ReadLocaleName("settings.vtd"));
  InstallLanguage(g_languageId);
  g_instance = std::make_unique<dvr::SingleInstance>("DVR");
  if (g_instance->IsAnotherRunning()) {
    // A lock file that cannot be opened is its own reason; nobody else need be running.
    if (g_instance->LockFileFailed())
      dvr::Logf("%s", g_instance->LockFileError().c_str());
    else
      dvr::Logf("%s", Tr("Another program instance is already running, aborting.").c_str());
    dvr::LogFlush();
    return false;
  }
  dvr::InstallStopSignals();
  return true;
}

bool InstallLanguage(int language) {
  const int wanted = language ? language : wxLANGUAGE_DEFAULT;
  bool found = false;
  wxString name;
  if (!g_locale) {
    // At start-up, before any other thread runs: the one locale object, and the C locale with it.
    wxLocale::AddCatalogLookupPathPrefix("languages");
    auto* locale = new wxLocale;
    // A language whose system locale is missing still gets its catalogue; the toolkit's warning
    // about the locale lands in the log.
    locale->Init(wanted, wxLOCALE_LOAD_DEFAULT);
    g_locale = locale;
    // The texts are written in English: only other languages need the catalogue.
    found = g_locale->AddCatalog("vantor");
    name = g_locale->GetCanonicalName();
    // Numbers in files and lines are always read and written with '.'.
    setlocale(LC_NUMERIC, "C");
  } else {
    // Later, other threads translate and write numbers: a new locale object would free the
    // catalogues under them and switch the process's C locale (a comma in their numbers). Only
    // the catalogues change, swapped while no one reads them; the C locale stays as it started.
    auto* translations = new wxTranslations;
    translations->SetLanguage(static_cast<wxLanguage>(wanted));
    translations->AddStdCatalog();
    found = translations->AddCatalog("vantor");
    ReplaceTranslations([translations] { wxTranslations::Set(translations); });
    if (language) name = wxLocale::GetLanguageCanonicalName(language);
  }
  if (!found && language != wxLANGUAGE_DEFAULT && !name.StartsWith("en"))
    dvr::Logf("No catalogue for %s: texts stay in English.", name.utf8_string().c_str());
  return true;
}

void HeadlessTick() {
  if (dvr::StopSignalPending()) {
    dvr::ClearStopSignal();
    QuitOnSignal();
  }
  ExecuteCommand("refresh");
}
