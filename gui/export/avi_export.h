// The AVI export's file names and its save dialog: the proposed name built from the frame's title
// (which holds the recorder's and the user's names) made safe for one path component, the ".avi"
// the chosen name is given when it lacks it, and the dialog behind a seam tests answer.
#pragma once
#include <functional>
#include <string>

struct dvrRecordDate;
class wxWindow;

// "<title>.avi"; with a played day "<title> YYYY-MM-DD.avi" (the record viewer).
std::string AviDefaultName(const std::string& title, const dvrRecordDate* playedDay);
// The path as chosen when it ends in ".avi" (any case), else with ".avi" added.
std::string AviPathWithExtension(const std::string& path);

// The save dialog: the chosen path, or "" when it was cancelled. The default is the toolkit's save
// dialog in `directory` with `name` proposed; tests put their answer in its place (an empty
// function restores the dialog).
using dvrAviPathDialog = std::function<std::string(wxWindow* parent, const std::string& directory,
                                                   const std::string& name)>;
void SetAviPathDialog(dvrAviPathDialog dialog);
std::string ChooseAviPath(wxWindow* parent, const std::string& directory, const std::string& name);
