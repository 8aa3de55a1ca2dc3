// Puts the subsystems of this build into the core's start and stop sequence.
#pragma once

// Fills the core's subsystem hooks with every object this build has.
void InstallSubsystems();

// Process start shared by the programs: log file, locale from "settings.vtd", single instance.
// Returns false when another instance runs (after logging it).
bool PrepareProcess();

// The first call creates the process's locale object for a toolkit language (0: the system's);
// later calls replace only the translations, safely for other threads' Tr(). Either loads the
// catalogue "vantor" from "languages" (a missing one is logged); LC_NUMERIC stays "C".
bool InstallLanguage(int language);

// One tick of the 40 ms main timer while no main window exists: turns a stop signal into "quit"
// and runs "refresh".
void HeadlessTick();
