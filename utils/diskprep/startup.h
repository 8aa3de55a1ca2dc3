// The drive tool's start-up checks.
#pragma once
#include <memory>
#include <string>

#include "platform/process.h"

// Takes the tool's single-instance name "Diskprep" into instance, then tests the recorder's "DVR".
// An empty result means go on; otherwise it is the refusal to report, and the tool must not run.
std::string dpCheckStartup(std::unique_ptr<dvr::SingleInstance>& instance);
