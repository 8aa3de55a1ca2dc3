#include "gui/language_table.h"

#include <wx/intl.h>

namespace {
const dvrLanguageRow kRows[kLanguageRowCount] = {
    {0, wxLANGUAGE_DEFAULT, "System language", "in System language", true},
    {77, wxLANGUAGE_FINNISH, "Finnish", "in Finnish", true},
    {56, wxLANGUAGE_ENGLISH_UK, "English", "in English", true},
    {198, wxLANGUAGE_SWEDISH, "Swedish", "in Swedish", false},
    {175, wxLANGUAGE_SPANISH, "Spanish", "in Spanish", false},
    {156, wxLANGUAGE_RUSSIAN, "Russian", "in Russian", false},
};
}  // namespace

const dvrLanguageRow& LanguageRow(int index) {
  if (index < 0 || index >= kLanguageRowCount) index = 0;
  return kRows[index];
}

std::optional<int> WxLanguageForNumber(int number) {
  for (const auto& r : kRows)
    if (r.number == number) return r.wxLanguage;
  return std::nullopt;
}

int LanguageRowForWx(int wxLanguage) {
  for (int i = 0; i < kLanguageRowCount; ++i)
    if (kRows[i].wxLanguage == wxLanguage) return i;
  return -1;
}
