// Typed setting tables: values, descriptions for the settings panels, and "set" lines.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

enum dvrSettingType : uint32_t {
  kSetText = 1,
  kSetChoice = 2,
  kSetRange = 3,
  kSetCheck = 4,
  kSetBlank = 5,
  kSetGroup = 6,
  kSetHidden = 7,
  kSetNote = 8,
  kSetButton = 10,
};

// Logs why an owner refuses a "set" line, naming the table's scope, object and key; 0, the
// refused line's result.
int RefuseSetLine(std::string_view scope, std::string_view object, std::string_view key, std::string_view why);
// The reasons every owner gives alike.
std::string NotAWholeNumber(std::string_view value);
std::string NotANumber(std::string_view value);
std::string NoSuchSetting();
std::string NoSuchType(std::string_view type);

// A "set" line's value as an owner stores it: read for its record the way the settings window
// takes it.
struct dvrSetValue {
  enum Kind { Int, String, Float } kind = Int;
  int index = -1;        // the record
  int32_t number = 0;    // Int: within the record's range
  double real = 0.0;     // Float
  std::string text;      // String; Int: the number as written
};
class dvrSettingTable;
// Reads key, type and value of a "set" line for table t. Refused (logged, 0): a key the table
// lacks, a type other than int, string and float or one the record does not hold (a float for a
// whole-number setting), a value that is not a number. An int beyond a range row's range is taken
// as the range's nearer end, logged once: older settings files may hold such values.
int ReadSetLine(const dvrSettingTable& t, std::string_view key, std::string_view type, std::string_view value,
                dvrSetValue& out);
// Stores what ReadSetLine read into its record: 1, or 0 when the table refuses the text.
int StoreSetValue(dvrSettingTable& t, const dvrSetValue& v);

enum dvrSettingFlags : uint32_t {
  kFlagLabelsOnly = 0x4,
  kFlagReadOnly = 0x8,
  kFlagSaveInt = 0x10,
  kFlagSaveString = 0x20,
  kFlagSaveFloat = 0x40,
  kFlagNeverSave = 0x80,
  kFlagMasked = 0x100,
};

// One setting. Key, label and help are fixed once added. The text value is guarded by the
// owning table's mutex (read it through the table); numbers are atomic.
struct dvrSettingRecord {
  static constexpr size_t kKeyMax = 31, kLabelMax = 127, kHelpMax = 4095, kTextMax = 511;
  uint32_t index = 0;
  std::string key;
  std::string label;
  std::string help;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t first = 0;  // first choice in the pool, or range minimum
  uint32_t count = 0;  // choice count, or range maximum
  bool ranged = false; // first and count bound the int value
  std::string text;    // under the table's mutex
  std::atomic<int32_t> intValue{0};
  std::atomic<float> floatValue{0.0f};
};

class dvrSettingTable {
 public:
  static constexpr int kMaxRecords = 128;
  static constexpr int kMaxChoices = 128;
  static constexpr size_t kChoiceLabelMax = 31;
  static constexpr size_t kScopeMax = 31;
  // An object name is a whole camera identifier, so every "set" line names its one camera.
  static constexpr size_t kObjectMax = 255;

  dvrSettingTable();
  dvrSettingTable(const dvrSettingTable&) = delete;
  dvrSettingTable& operator=(const dvrSettingTable&) = delete;

  int SetScope(std::string_view scope);
  int SetObjectName(std::string_view name);
  int SetNotSaved(int mark);
  std::string GetScope() const;
  std::string GetObjectName() const;
  int IsNotSaved() const { return notSaved_; }

  int AddEntry(std::string_view key, std::string_view label, uint32_t type, uint32_t flags);
  int AddSetting(std::string_view key, std::string_view label, std::string_view help, uint32_t type, uint32_t flags);
  int AddRangeEntry(std::string_view key, std::string_view label, uint32_t type, uint32_t flags, int32_t minimum,
                    int32_t maximum);
  int AddRangeSetting(std::string_view key, std::string_view label, std::string_view help, uint32_t type,
                      uint32_t flags, int32_t minimum, int32_t maximum);
  int AddChoice(std::string_view label, int32_t value);
  // Relabels choice j of record i (0 when there is none).
  int SetChoiceLabel(int i, int j, std::string_view label);

  int GetCount() const { return count_; }
  // Record i; past the end gives the last record; null when empty or i < 0.
  const dvrSettingRecord* GetRecord(int i) const;
  int FindKey(std::string_view key) const;
  int GetChoiceCount(int i) const;
  std::string GetChoiceLabel(int i, int j) const;  // empty when out of range
  int32_t GetChoiceValue(int i, int j) const;      // 0 when out of range

  int32_t GetInt(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  float GetFloat(std::string_view key) const;
  int32_t GetIntAt(int i) const;
  std::string GetStringAt(int i) const;
  float GetFloatAt(int i) const;

  // Store without a command. Text holding a control character other than tab is refused (0).
  int SetIntAt(int i, int32_t value);
  int SetStringAt(int i, std::string_view text);
  int SetFloatAt(int i, float value);
  int SetInt(std::string_view key, int32_t value);
  int SetString(std::string_view key, std::string_view text);
  int SetFloat(std::string_view key, float value);

  // Store (unless masked), then execute the matching "set" line: its result. A line the owner
  // refuses (0) leaves the record as it was before the send.
  int SendInt(int i, int32_t value);
  int SendString(int i, std::string_view text);
  int SendFloat(int i, float value);
  int SendIntByKey(std::string_view key, int32_t value);
  int SendStringByKey(std::string_view key, std::string_view text);

  // The table's "set" lines for the settings file.
  void Write(std::string& text) const;
  void WriteAs(std::string& text, std::string_view objectName);

 private:
  bool Valid(int i) const { return i >= 0 && i < count_; }
  void WriteLines(std::string& text, const std::string& scope, const std::string& object) const;

  dvrSettingRecord records_[kMaxRecords];
  std::string choiceLabels_[kMaxChoices];
  int32_t choiceValues_[kMaxChoices] = {};
  int choiceTotal_ = 0;
  std::atomic<int> count_{0};
  int notSaved_ = 0;
  std::string scope_;
  std::string object_;
  mutable std::mutex mutex_;  // text values, scope and object name
};
