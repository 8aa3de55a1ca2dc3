#include "gui/language_table.h"

#include <wx/intl.h>

namespace {
const dvrLanguageRow kRows[kLanguageRowCount] = {
    {0, wxLANGUAGE_DEFAULT, wxTRANSLATE("System language"), wxTRANSLATE("in System language"), true},
    // The country forms: their canonical names are fi_FI, en_GB, sv_SE, es_ES and ru_RU.
    {77, wxLANGUAGE_FINNISH_FINLAND, wxTRANSLATE("Finnish"), wxTRANSLATE("in Finnish"), true},
    {56, wxLANGUAGE_ENGLISH_UK, wxTRANSLATE("English"), wxTRANSLATE("in English"), true},
    {198, wxLANGUAGE_SWEDISH_SWEDEN, wxTRANSLATE("Swedish"), wxTRANSLATE("in Swedish"), false},
    {175, wxLANGUAGE_SPANISH_SPAIN, wxTRANSLATE("Spanish"), wxTRANSLATE("in Spanish"), false},
    {156, wxLANGUAGE_RUSSIAN_RUSSIA, wxTRANSLATE("Russian"), wxTRANSLATE("in Russian"), false},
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
