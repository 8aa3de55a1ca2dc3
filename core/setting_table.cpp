/*
 * Keeps a fixed array of up to 128 typed setting records, each with atomic int and float values
 * and a text value guarded by the table's mutex, plus a shared pool of choice labels and values.
 * Choice records index into that pool. The Add methods append records, and AddChoice always
 * attaches to the most recently added record, so a choice list must directly follow its record.
 * Values are read and stored by index or by case-insensitive key. The Send methods store a value,
 * execute the matching "set" line and restore the old value when the line fails. ReadSetLine and
 * StoreSetValue check an incoming "set" line against a record's type and range, and WriteLines
 * turns saved values back into "set" lines.
 */
#include "core/setting_table.h"

#include <cstdio>

#include "core/interpreter.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {
// Shortens s to max with dvr::CutUtf8 and returns an owned copy; every stored key, label, help,
// text, scope and name passes through it, so the field limits always hold.
std::string Cut(std::string_view s, size_t max) { return std::string(dvr::CutUtf8(s, max)); }
}  // namespace

// Scope and object both start as "global" and head every "set" line that the Send and Write
// methods build until SetScope or SetObjectName replace them.
dvrSettingTable::dvrSettingTable() : scope_("global"), object_("global") {}

// Always returns 1: an over-long scope is shortened to kScopeMax rather than refused.
int dvrSettingTable::SetScope(std::string_view scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  scope_ = Cut(scope, kScopeMax);
  return 1;
}

int dvrSettingTable::SetObjectName(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  object_ = Cut(name, kObjectMax);
  return 1;
}

// Any nonzero mark makes WriteLines yield empty text for this table.
int dvrSettingTable::SetNotSaved(int mark) {
  notSaved_ = mark;
  return 1;
}

std::string dvrSettingTable::GetScope() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scope_;
}

std::string dvrSettingTable::GetObjectName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return object_;
}

// Fills slot count_ and returns 0 once 128 records exist. first is set to the current pool size,
// so choices added right after this record land at its first slot. count_ is raised only after
// every field is set, so a reader bounded by count_ never reaches a half-filled record.
int dvrSettingTable::AddSetting(std::string_view key, std::string_view label, std::string_view help, uint32_t type,
                                uint32_t flags) {
  int n = count_.load();
  if (n >= kMaxRecords) return 0;
  dvrSettingRecord& r = records_[n];
  r.index = static_cast<uint32_t>(n);
  r.key = Cut(key, dvrSettingRecord::kKeyMax);
  r.label = Cut(label, dvrSettingRecord::kLabelMax);
  r.help = Cut(help, dvrSettingRecord::kHelpMax);
  r.type = type;
  r.flags = flags;
  r.first = static_cast<uint32_t>(choiceTotal_);
  r.count = 0;
  r.ranged = false;
  {
    // Text is only ever touched under the mutex, even when it is cleared.
    std::lock_guard<std::mutex> lock(mutex_);
    r.text.clear();
  }
  r.intValue = 0;
  r.floatValue = 0.0f;
  count_ = n + 1;
  return 1;
}

int dvrSettingTable::AddEntry(std::string_view key, std::string_view label, uint32_t type, uint32_t flags) {
  return AddSetting(key, label, "", type, flags);
}

int dvrSettingTable::AddRangeEntry(std::string_view key, std::string_view label, uint32_t type, uint32_t flags,
                                   int32_t minimum, int32_t maximum) {
  return AddRangeSetting(key, label, "", type, flags, minimum, maximum);
}

// Reuses first and count as minimum and maximum. For example, minimum -10 and maximum 50 store
// first as 0xFFFFFFF6, which ReadSetLine casts back to -10. ranged is false when minimum exceeds
// maximum, and then nothing is clamped.
int dvrSettingTable::AddRangeSetting(std::string_view key, std::string_view label, std::string_view help,
                                     uint32_t type, uint32_t flags, int32_t minimum, int32_t maximum) {
  if (!AddSetting(key, label, help, type, flags)) return 0;
  dvrSettingRecord& r = records_[count_ - 1];
  r.first = static_cast<uint32_t>(minimum);
  r.count = static_cast<uint32_t>(maximum);
  r.ranged = minimum <= maximum;
  return 1;
}

// Returns 0 before any record exists or once the pool holds 128 choices. Suppose the last record
// was added when the pool held 5 entries: three calls fill slots 5, 6 and 7, and its count becomes
// 3.
int dvrSettingTable::AddChoice(std::string_view label, int32_t value) {
  int n = count_.load();
  if (n == 0 || choiceTotal_ >= kMaxChoices) return 0;
  choiceLabels_[choiceTotal_] = Cut(label, kChoiceLabelMax);
  choiceValues_[choiceTotal_] = value;
  ++choiceTotal_;
  ++records_[n - 1].count;
  return 1;
}

const dvrSettingRecord* dvrSettingTable::GetRecord(int i) const {
  int n = count_.load();
  if (n == 0 || i < 0) return nullptr;
  if (i >= n) i = n - 1;
  return &records_[i];
}

// Linear and case-insensitive; the first match wins, so a duplicate key is never reached. Group
// and note rows have the key "", so only an empty key finds them. Returns -1 when nothing matches,
// which the key-based getters and setters turn into 0, "" or 0.0.
int dvrSettingTable::FindKey(std::string_view key) const {
  int n = count_.load();
  for (int i = 0; i < n; ++i)
    if (dvr::EqualsNoCase(records_[i].key, key)) return i;
  return -1;
}

// Returns 0 for every type except kSetChoice. This keeps the choice accessors from treating a
// range record's minimum as a pool index.
int dvrSettingTable::GetChoiceCount(int i) const {
  if (!Valid(i) || records_[i].type != kSetChoice) return 0;
  return static_cast<int>(records_[i].count);
}

// Only choice lists own pool entries; a range record's "first" is its minimum, never an index.
std::string dvrSettingTable::GetChoiceLabel(int i, int j) const {
  if (j < 0 || j >= GetChoiceCount(i)) return {};
  size_t k = records_[i].first + static_cast<size_t>(j);
  // Also bounds the pool index by the filled entries, so a record whose first lies past
  // choiceTotal_ yields nothing.
  if (k >= static_cast<size_t>(choiceTotal_)) return {};
  // Labels can be replaced by SetChoiceLabel, so they are copied out under the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  return choiceLabels_[k];
}

int dvrSettingTable::SetChoiceLabel(int i, int j, std::string_view label) {
  if (j < 0 || j >= GetChoiceCount(i)) return 0;
  size_t k = records_[i].first + static_cast<size_t>(j);
  if (k >= static_cast<size_t>(choiceTotal_)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  choiceLabels_[k] = Cut(label, kChoiceLabelMax);
  return 1;
}

int32_t dvrSettingTable::GetChoiceValue(int i, int j) const {
  if (j < 0 || j >= GetChoiceCount(i)) return 0;
  size_t k = records_[i].first + static_cast<size_t>(j);
  if (k >= static_cast<size_t>(choiceTotal_)) return 0;
  // Read without the mutex; choice values are written only by AddChoice.
  return choiceValues_[k];
}

int32_t dvrSettingTable::GetInt(std::string_view key) const { return GetIntAt(FindKey(key)); }
std::string dvrSettingTable::GetString(std::string_view key) const { return GetStringAt(FindKey(key)); }
float dvrSettingTable::GetFloat(std::string_view key) const { return GetFloatAt(FindKey(key)); }

int32_t dvrSettingTable::GetIntAt(int i) const { return Valid(i) ? records_[i].intValue.load() : 0; }

std::string dvrSettingTable::GetStringAt(int i) const {
  if (!Valid(i)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[i].text;
}

float dvrSettingTable::GetFloatAt(int i) const { return Valid(i) ? records_[i].floatValue.load() : 0.0f; }

int dvrSettingTable::SetIntAt(int i, int32_t value) {
  if (!Valid(i)) return 0;
  records_[i].intValue = value;
  return 1;
}

// Refuses text with a control character, with a log line naming the key. Accepted text is cut to
// kTextMax (511).
int dvrSettingTable::SetStringAt(int i, std::string_view text) {
  if (!Valid(i)) return 0;
  if (dvr::HasControlChar(text)) {
    dvr::Logf(Tr("Setting %s refused: the value holds a control character.").c_str(), records_[i].key.c_str());
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  records_[i].text = Cut(text, dvrSettingRecord::kTextMax);
  return 1;
}

int dvrSettingTable::SetFloatAt(int i, float value) {
  if (!Valid(i)) return 0;
  records_[i].floatValue = value;
  return 1;
}

int dvrSettingTable::SetInt(std::string_view key, int32_t value) { return SetIntAt(FindKey(key), value); }
int dvrSettingTable::SetString(std::string_view key, std::string_view text) {
  return SetStringAt(FindKey(key), text);
}
int dvrSettingTable::SetFloat(std::string_view key, float value) { return SetFloatAt(FindKey(key), value); }

// A masked record is not stored locally, but its line still carries the value. before lets a
// refused command put the old value back. For example, with intValue 3, sending 7 and getting
// result 0 leaves 3.
int dvrSettingTable::SendInt(int i, int32_t value) {
  if (!Valid(i)) return 0;
  const bool store = !(records_[i].flags & kFlagMasked);
  const int32_t before = records_[i].intValue.load();
  if (store) SetIntAt(i, value);
  // With the default scope and object, sending 7 to key "fps" builds "set global global fps int
  // 7".
  const int result = ExecuteCommand("set " + GetScope() + " " + GetObjectName() + " " + records_[i].key + " int " +
                                    dvr::FormatInt(value));
  if (!result && store) SetIntAt(i, before);
  return result;
}

int dvrSettingTable::SendString(int i, std::string_view text) {
  if (!Valid(i)) return 0;
  if (dvr::HasControlChar(text)) {
    dvr::Logf(Tr("Setting %s refused: the value holds a control character.").c_str(), records_[i].key.c_str());
    return 0;
  }
  // The value is cut once, so the stored text and the line's text are the same.
  std::string cut = Cut(text, dvrSettingRecord::kTextMax);
  const bool store = !(records_[i].flags & kFlagMasked);
  // For a masked record before stays empty and is never used, because neither store runs.
  const std::string before = store ? GetStringAt(i) : std::string();
  if (store) SetStringAt(i, cut);
  const int result =
      ExecuteCommand("set " + GetScope() + " " + GetObjectName() + " " + records_[i].key + " string " + cut);
  if (!result && store) SetStringAt(i, before);
  return result;
}

int dvrSettingTable::SendFloat(int i, float value) {
  if (!Valid(i)) return 0;
  const bool store = !(records_[i].flags & kFlagMasked);
  const float before = records_[i].floatValue.load();
  if (store) SetFloatAt(i, value);
  // Six decimals go on the line, while WriteLines writes four.
  const int result = ExecuteCommand("set " + GetScope() + " " + GetObjectName() + " " + records_[i].key + " float " +
                                    dvr::FormatFixed(value, 6));
  if (!result && store) SetFloatAt(i, before);
  return result;
}

int dvrSettingTable::SendIntByKey(std::string_view key, int32_t value) { return SendInt(FindKey(key), value); }
int dvrSettingTable::SendStringByKey(std::string_view key, std::string_view text) {
  return SendString(FindKey(key), text);
}

// Key, scope and object pass through EscapeControl, so control characters in them never reach the
// log raw. It always returns 0, so callers can return its result directly.
int RefuseSetLine(std::string_view scope, std::string_view object, std::string_view key, std::string_view why) {
  dvr::Logf(Tr("Setting %s of %s %s refused: %s").c_str(), dvr::EscapeControl(key).c_str(),
            dvr::EscapeControl(scope).c_str(), dvr::EscapeControl(object).c_str(), std::string(why).c_str());
  return 0;
}

namespace {
// The value is cut with CutUtf8 to 64 and escaped before it goes into format, which must hold
// exactly one %s. snprintf truncates anything past the 700-byte buffer.
std::string Quoted(const std::string& format, std::string_view value) {
  char text[700];
  snprintf(text, sizeof text, format.c_str(), dvr::EscapeControl(dvr::CutUtf8(value, 64)).c_str());
  return text;
}
}  // namespace

std::string NotAWholeNumber(std::string_view value) {
  return Quoted(Tr("\"%s\" is not a whole number from -2147483648 to 2147483647."), value);
}
std::string NotANumber(std::string_view value) { return Quoted(Tr("\"%s\" is not a number."), value); }
std::string NoSuchSetting() { return Tr("there is no such setting."); }
std::string NoSuchType(std::string_view type) {
  return Quoted(Tr("the type \"%s\" is not int, string or float."), type);
}

namespace {

// Choices, ranges, check boxes, buttons and hidden numbers hold whole numbers only, unless their
// flags say they are saved in another form too.
bool HoldsOnlyNumbers(const dvrSettingRecord& r) {
  // kSetText, kSetBlank, kSetGroup and kSetNote fall to default and accept any of the three types.
  switch (r.type) {
    case kSetChoice:
    case kSetRange:
    case kSetCheck:
    case kSetButton:
      return true;
    case kSetHidden:
      return (r.flags & kFlagSaveInt) != 0;
    default:
      return false;
  }
}

}  // namespace

int ReadSetLine(const dvrSettingTable& t, std::string_view key, std::string_view type, std::string_view value,
                dvrSetValue& out) {
  auto refuse = [&](const std::string& why) { return RefuseSetLine(t.GetScope(), t.GetObjectName(), key, why); };
  out = dvrSetValue{};
  out.index = t.FindKey(key);
  // FindKey gives -1 or an index below the count, so GetRecord's clamping never applies here.
  const dvrSettingRecord* r = out.index >= 0 ? t.GetRecord(out.index) : nullptr;
  if (!r) return refuse(NoSuchSetting());
  const bool numbersOnly = HoldsOnlyNumbers(*r);
  // The type word is matched ignoring case, so "INT" and "int" are read alike.
  if (dvr::EqualsNoCase(type, "int")) {
    int32_t v = 0;
    if (!dvr::ParseSetInt(value, v)) return refuse(NotAWholeNumber(value));
    // Only a row the window shows as a range holds its range: the motion sliders keep ranges of
    // their own for the hidden motion values, and the file keeps what they set.
    if (r->ranged && r->type == kSetRange) {
      // With range 0 to 100, 150 is taken as 100 and -5 as 0, each with one log line; 40 passes
      // unchanged.
      const int32_t lo = static_cast<int32_t>(r->first), hi = static_cast<int32_t>(r->count);
      const int32_t taken = v < lo ? lo : (v > hi ? hi : v);
      if (taken != v)
        dvr::Logf(Tr("Setting %s of %s %s: %d is outside %d to %d, %d is taken.").c_str(),
                  dvr::EscapeControl(key).c_str(), dvr::EscapeControl(t.GetScope()).c_str(),
                  dvr::EscapeControl(t.GetObjectName()).c_str(), v, lo, hi, taken);
      v = taken;
    }
    out.kind = dvrSetValue::Int;
    out.number = v;
    // text holds the clamped number, for example "100" for an input of 150.
    out.text = dvr::FormatInt(v);
  } else if (dvr::EqualsNoCase(type, "string")) {
    // A string is refused for a numbers-only record unless the record is also saved as a string.
    if (numbersOnly && !(r->flags & kFlagSaveString)) return refuse(Tr("it holds a whole number: send it as int."));
    if (dvr::HasControlChar(value)) return refuse(Tr("The value holds a control character."));
    out.kind = dvrSetValue::String;
    // The value is not cut here; SetStringAt cuts it to kTextMax when it is stored.
    out.text = std::string(value);
  } else if (dvr::EqualsNoCase(type, "float")) {
    if (numbersOnly && !(r->flags & kFlagSaveFloat)) return refuse(Tr("it holds a whole number: send it as int."));
    const std::optional<double> v = dvr::ParseDoublePrefix(value);
    if (!v) return refuse(NotANumber(value));
    out.kind = dvrSetValue::Float;
    // Kept as a double here; StoreSetValue narrows it to float.
    out.real = *v;
  } else {
    return refuse(NoSuchType(type));
  }
  return 1;
}

// Stores by the index ReadSetLine found. SetStringAt can still return 0, and the result is passed
// back unchanged.
int StoreSetValue(dvrSettingTable& t, const dvrSetValue& v) {
  switch (v.kind) {
    case dvrSetValue::Int:
      return t.SetIntAt(v.index, v.number);
    case dvrSetValue::String:
      return t.SetStringAt(v.index, v.text);
    case dvrSetValue::Float:
      return t.SetFloatAt(v.index, static_cast<float>(v.real));
  }
  return 0;
}

// text is cleared first, so a table marked not saved yields "". Records with kFlagNeverSave are
// skipped. Each other record gives one line for every save flag it carries, so up to three lines.
// Group rows carry flag 0 and give none.
void dvrSettingTable::WriteLines(std::string& text, const std::string& scope, const std::string& object) const {
  text.clear();
  if (notSaved_) return;
  int n = count_.load();
  // The mutex is held across the whole loop, so every text value comes from one consistent moment.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < n; ++i) {
    const dvrSettingRecord& r = records_[i];
    if (r.flags & kFlagNeverSave) continue;
    const std::string head = "set " + scope + " " + object + " " + r.key;
    if (r.flags & kFlagSaveInt) text += head + " int " + dvr::FormatInt(r.intValue.load()) + "\n";
    if (r.flags & kFlagSaveString) text += head + " string " + r.text + "\n";
    if (r.flags & kFlagSaveFloat) text += head + " float " + dvr::FormatFixed(r.floatValue.load(), 4) + "\n";
  }
}

// Scope and name are read before WriteLines takes the mutex. GetScope locks that same mutex, and
// std::mutex is not recursive, so reading them inside the loop would deadlock.
void dvrSettingTable::Write(std::string& text) const { WriteLines(text, GetScope(), GetObjectName()); }

// Writes the lines under another object name, cut to kObjectMax like SetObjectName, and leaves the
// table's own name unchanged.
void dvrSettingTable::WriteAs(std::string& text, std::string_view objectName) {
  WriteLines(text, GetScope(), Cut(objectName, kObjectMax));
}
