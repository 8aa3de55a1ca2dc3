// The languages the recorder offers. The command line "language %d" and the Language menu speak
// the recorder's own language numbers, which differ from the toolkit's constants; this table is
// the one place that maps them.
#pragma once
#include <optional>

struct dvrLanguageRow {
  int number;           // the recorder's number, as in "language 77"
  int wxLanguage;       // the toolkit's constant (wxLANGUAGE_DEFAULT for the system language)
  const char* name;     // menu text, translated when shown
  const char* phrase;   // "in " + name, translated when shown
  bool enabled;         // offered in the menu
};

constexpr int kLanguageRowCount = 6;
// The rows in menu order.
const dvrLanguageRow& LanguageRow(int index);
// The toolkit constant for a recorder number; nullopt for a number the table does not hold.
std::optional<int> WxLanguageForNumber(int number);
// The row index whose toolkit constant is wxLanguage; -1 when none.
int LanguageRowForWx(int wxLanguage);
