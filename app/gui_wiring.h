// Puts the windows of this build into the start and stop sequence: the GUI manager, the
// questions of the stop, and the window kinds the GUI manager opens.
#pragma once

// Fills the GUI hooks of the core's subsystem hooks; call after InstallSubsystems.
void InstallGuiSubsystems();
