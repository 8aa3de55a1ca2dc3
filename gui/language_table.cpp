#include "gui/language_table.h"

#include <wx/intl.h>

namespace {
const dvrLanguageRow kRows[kLanguageRowCount] = {
    {0, wxLANGUAGE_DEFAULT, "System language", "in System language", true},
    // The country forms: their canonical names are fi_FI, en_GB, sv_SE, es_ES and ru_RU.
    {77, wxLANGUAGE_FINNISH_FINLAND, "Finnish", "in Finnish", true},
    {56, wxLANGUAGE_ENGLISH_UK, "English", "in English", true},
    {198, wxLANGUAGE_SWEDISH_SWEDEN, "Swedish", "in Swedish", false},
    {175, wxLANGUAGE_SPANISH_SPAIN, "Spanish", "in Spanish", false},
    {156, wxLANGUAGE_RUSSIAN_RUSSIA, "Russian", "in Russian", false},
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
  // A language without its country ("fi" from an older settings file) is the row of that
  // language.
  if (wxLanguage == wxLANGUAGE_DEFAULT) return -1;
  wxString name = wxLocale::GetLanguageCanonicalName(wxLanguage);
  if (name.empty()) return -1;
  for (int i = 1; i < kLanguageRowCount; ++i)
    if (wxLocale::GetLanguageCanonicalName(kRows[i].wxLanguage).BeforeFirst('_') == name.BeforeFirst('_')) return i;
  return -1;
}
