// The settings file: a command script that rebuilds the boards, cameras and users and sets every
// saved value. It is read back by running it (the word Run).
#pragma once
#include <string>
#include <string_view>

class dvrDeviceRegistry;
class dvrCommandInterpreter;
struct dvrCommandArgs;

// Copies source into dest and makes every line a comment line: a line's first character that is
// not '#' (nor a line end or form feed) is overwritten with '#', a whole multi-byte character at
// a time; a final "\n" is added when the text does not end a line.
void FormatCommentBlock(std::string& dest, std::string_view source);

// The whole file's text for the registry's boards, cameras and users and the global settings.
// Cameras store their motion masks into their settings first.
std::string BuildSettingsScript(dvrDeviceRegistry& registry);

// Writes the file atomically (temporary file, flush, rename) with mode 0600. 1 when written; on
// any failure 0, a log line, and the previous file as it was.
int SaveSettings(dvrDeviceRegistry& registry, const std::string& fileName);

// Handler of SaveSettings (parameter 1: the file name) on the registry in use.
int SaveSettingsWord(const dvrCommandArgs& args);
// Binds SaveSettings into the interpreter (the registry does it with its own words).
void BindSaveSettings(dvrCommandInterpreter& interpreter);
