#include "gui/setup/setting_panel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/weakref.h>

#include "core/setting_table.h"
#include "core/system.h"
#include "gui/message_box.h"
#include "gui/setup/refusal.h"
#include "platform/log.h"

wxIMPLEMENT_DYNAMIC_CLASS(dvrSettingPanel, wxScrolledWindow);

namespace {
bool HasControlChar(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127; });
}
}  // namespace

// A label in its own font, sized for the text in that font (GTK measures the new font only later).
wxStaticText* dvrSettingPanel::FontedLabel(const wxString& label, const wxFont& font, const wxPoint& at) {
  auto* t = new wxStaticText(this, wxID_ANY, label, at);
  t->SetFont(font);
  wxSize size = MultiLineExtent(t, label);
  size.IncTo(t->GetBestSize());
  t->SetSize(size);
  return t;
}

wxSize dvrSettingPanel::MultiLineExtent(wxWindow* w, const wxString& text) {
  wxClientDC dc(w);
  dc.SetFont(w->GetFont());
  wxCoord width = 0, height = 0;
  dc.GetMultiLineTextExtent(text, &width, &height);
  return wxSize(width + 4, height + 2);
}

dvrPanelGeometry& dvrSettingPanel::ToolkitCache() {
  static dvrPanelGeometry cached;
  return cached;
}

dvrPanelGeometry dvrSettingPanel::ToolkitGeometry(wxWindow* parent) {
  dvrPanelGeometry& cached = ToolkitCache();
  static bool measured = false;
  if (measured || !parent) return cached;
  // Probe each kind of control once: GTK's minimum heights exceed the classic 20 pixels.
  int tallest = 20, numberWidth = 25;
  {
    wxWindow* probes[] = {
        new wxTextCtrl(parent, wxID_ANY, "100"),
        new wxTextCtrl(parent, wxID_ANY, "100", wxDefaultPosition, wxSize(25, 20), wxTE_CENTRE | wxTE_PROCESS_ENTER),
        new wxComboBox(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY | wxCB_DROPDOWN),
        new wxSlider(parent, wxID_ANY, 0, 0, 100),
        new wxCheckBox(parent, wxID_ANY, "x"),
        new wxButton(parent, wxID_ANY, "x"),
    };
    probes[1]->SetBackgroundColour(wxColour(192, 192, 192));
    for (wxWindow* w : probes) {
      tallest = std::max(tallest, w->GetBestSize().y);
    }
    numberWidth = std::max(numberWidth, probes[0]->GetMinSize().x > 0 ? probes[0]->GetMinSize().x : 25);
    for (wxWindow* w : probes) w->Destroy();
  }
  cached.rowHeight = tallest;
  cached.pitch = tallest + 5;
  (void)numberWidth;
  measured = true;
  return cached;
}

dvrSettingPanel::dvrSettingPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size, std::weak_ptr<void> owner,
                                 dvrSettingTable* table)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, kStyle, "panel"),
      owner_(std::move(owner)),
      table_(table) {
  Build(size);
}

dvrSettingPanel::dvrSettingPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, kStyle, "panel"),
      global_(true),
      table_(g_globalSettings) {
  Build(size);
}

dvrSettingTable* dvrSettingPanel::Lock(std::shared_ptr<void>& keep) const {
  if (!table_) return nullptr;
  if (global_) return table_ == g_globalSettings ? table_ : nullptr;
  keep = owner_.lock();
  return keep ? table_ : nullptr;
}

void dvrSettingPanel::BuildRows(dvrSettingTable& tableRef, const wxSize& size) {
  dvrSettingTable* table = &tableRef;
  const dvrPanelGeometry& g = geometry_;
  const int n = std::min(table->GetCount(), kRecords);
  std::vector<uint32_t> types;
  for (int i = 0; i < n; ++i) types.push_back(table->GetRecord(i)->type);
  // The whole panel is the client: its scroll bars are shown only where the rows need them, and
  // then take their room from it.
  const int barX = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
  const int barY = std::max(0, wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this));
  int clientWidth = size.x, clientHeight = size.y;
  // A note sits at the bottom-left corner, wrapped to the panel's width; the rows flow above it.
  std::vector<wxStaticText*> notes;
  int flowHeight = clientHeight, noteHeight = 0;
  for (int i = 0; i < n; ++i) {
    if (types[i] != kSetNote) continue;
    const wxString label = wxString::FromUTF8(table->GetRecord(i)->label);
    auto* t = FontedLabel(label, wxFont(wxFontInfo(7).Family(wxFONTFAMILY_SWISS)), wxPoint(10, 0));
    const int width = clientWidth - barX - 20;
    if (width > 40 && t->GetSize().x > width) {
      t->Wrap(width);
      t->SetSize(MultiLineExtent(t, t->GetLabel()));
    }
    t->Move(10, clientHeight - t->GetSize().y - 2);
    flowHeight = std::min(flowHeight, t->GetPosition().y);
    noteHeight = std::max(noteHeight, t->GetSize().y + 2);
    notes.push_back(t);
  }
  const int notesFrom = flowHeight;
  wantWidth_ = PlanSettingRows(types, flowHeight, g).virtualWidth;
  plan_ = PlanSettingRows(types, flowHeight, g, clientWidth);
  if (plan_.virtualHeight > flowHeight) {  // a vertical bar: less width for the columns
    clientWidth -= barX;
    plan_ = PlanSettingRows(types, flowHeight, g, clientWidth);
  }
  if (plan_.virtualWidth > clientWidth) {  // wider than even one column: a horizontal bar too
    clientHeight -= barY;
    flowHeight -= barY;
    plan_ = PlanSettingRows(types, flowHeight, g, clientWidth);
  }
  // Rows below the panel's height: the note goes below the last of them.
  const int noteTop = std::max(flowHeight, plan_.virtualHeight);
  for (wxStaticText* t : notes) t->Move(10, noteTop + t->GetPosition().y - notesFrom);
  plan_.virtualHeight = notes.empty() ? plan_.virtualHeight : noteTop + noteHeight;
  const int labelDy = std::max(2, (g.rowHeight - GetCharHeight()) / 2);
  const wxColour grey(192, 192, 192);
  for (const dvrPanelRow& row : plan_.rows) {
    const int i = row.record;
    const dvrSettingRecord* r = table->GetRecord(i);
    type_[i] = r->type;
    flags_[i] = r->flags;
    const int x = row.x, y = row.y;
    const wxString label = wxString::FromUTF8(r->label);
    const int cx = x + g.labelWidth, cw = g.columnWidth - g.labelWidth;
    switch (r->type) {
      case kSetCheck:
      case kSetBlank:
      case kSetButton:
        break;
      case kSetGroup: {
        FontedLabel(label, wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS).Bold()), wxPoint(x + 30, y + labelDy));
        break;
      }
      case kSetNote:  // placed above
        break;
      default: {
        auto* t = new wxStaticText(this, wxID_ANY, label, wxPoint(x, y + labelDy));
        wantLabel_ = std::max(wantLabel_, t->GetBestSize().x + 6);
        break;
      }
    }
    wxWindow* control = nullptr;
    switch (r->type) {
      case kSetText: {
        long style = wxTE_PROCESS_ENTER;
        if (r->flags & kFlagMasked) style |= wxTE_PASSWORD;
        std::string value;
        if (!(r->flags & kFlagMasked)) {
          if (r->flags & kFlagSaveInt) table->SetStringAt(i, std::to_string(table->GetIntAt(i)));
          value = table->GetStringAt(i);
        }
        auto* box = new wxTextCtrl(this, kTextBase + i, wxString::FromUTF8(value), wxPoint(cx, y),
                                   wxSize(cw, g.rowHeight), style);
        if (r->flags & kFlagReadOnly) {
          box->SetEditable(false);
          box->SetBackgroundColour(grey);
          if (!value.empty()) box->SetToolTip(wxString::FromUTF8(value));
        }
        // Names and addresses are longer than the classic box: the column widens for them, and a
        // longer one still takes the free room on its right.
        if (!(r->flags & kFlagMasked)) {
          fitWidth_[i] = cw;
          wantControl_ = std::max(wantControl_, EntryWidth(box));
        }
        sent_[i] = value;
        text_[i] = box;
        control = box;
        break;
      }
      case kSetChoice: {
        auto* box = new wxComboBox(this, kChoiceBase + i, "", wxPoint(cx, y), wxSize(cw, g.rowHeight), 0, nullptr,
                                   wxCB_READONLY | wxCB_DROPDOWN);
        std::vector<int32_t> values;
        std::vector<std::string> labels;
        const int count = std::min(table->GetChoiceCount(i), dvrSettingTable::kMaxChoices);
        for (int j = 0; j < count; ++j) {
          values.push_back(table->GetChoiceValue(i, j));
          labels.push_back(table->GetChoiceLabel(i, j));
          choiceValues_[i][j] = values.back();
          box->Append(wxString::FromUTF8(ChoiceEntryText(values.back(), labels.back(), r->flags)));
        }
        choiceCount_[i] = count;
        const int selected = ChoiceSelection(values, labels, table->GetIntAt(i), table->GetStringAt(i));
        if (selected >= 0) box->SetSelection(selected);
        wantControl_ = std::max(wantControl_, box->GetBestSize().x);
        choice_[i] = box;
        control = box;
        break;
      }
      case kSetRange: {
        min_[i] = static_cast<int32_t>(r->first);
        max_[i] = static_cast<int32_t>(r->count);
        const int32_t v = table->GetIntAt(i);
        // Wide enough for the range's longest number under this toolkit's entry padding.
        const int digits = std::max<int>(std::to_string(min_[i]).size(), std::to_string(max_[i]).size());
        const int numberWidth = std::min(cw / 2, std::max(cw / 4, GetTextExtent(wxString('0', digits)).x + 22));
        auto* slider = new wxSlider(this, kSliderBase + i, ClampToRange(v, min_[i], max_[i]), min_[i],
                                    std::max(min_[i], max_[i]), wxPoint(cx, y), wxSize(cw - numberWidth, g.rowHeight));
        auto* box = new wxTextCtrl(this, kTextBase + i, std::to_string(v), wxPoint(cx + cw - numberWidth, y),
                                   wxSize(numberWidth, g.rowHeight), wxTE_CENTRE | wxTE_PROCESS_ENTER);
        box->SetBackgroundColour(grey);
        sent_[i] = std::to_string(v);
        sliderSent_[i] = slider->GetValue();
        slider_[i] = slider;
        text_[i] = box;
        control = slider;
        break;
      }
      case kSetCheck: {
        // As wide as its text (at most the row): a box over the whole row would reach into the
        // next column's space where nothing is drawn.
        auto* box = new wxCheckBox(this, kCheckBase + i, label, wxPoint(x, y), wxSize(-1, g.rowHeight));
        box->SetSize(std::min(box->GetBestSize().x, g.columnWidth), g.rowHeight);
        box->SetValue(table->GetIntAt(i) != 0);
        check_[i] = box;
        control = box;
        break;
      }
      case kSetButton: {
        auto* b = new wxButton(this, kButtonBase + i, label, wxPoint(cx, y), wxSize(cw, g.rowHeight));
        wantControl_ = std::max(wantControl_, b->GetBestSize().x);
        b->SetSize(std::max(cw, b->GetBestSize().x), g.rowHeight);
        button_[i] = b;
        control = b;
        break;
      }
      default:
        break;
    }
    help_[i] = r->help;
    if (control && !r->help.empty()) control->SetToolTip(wxString::FromUTF8(r->help));
    if (text_[i]) {
      text_[i]->Bind(wxEVT_TEXT_ENTER, &dvrSettingPanel::OnTextEnter, this);
      text_[i]->Bind(wxEVT_KILL_FOCUS, &dvrSettingPanel::OnTextFocusLost, this);
    }
  }
}

// GTK draws a scroll bar over the content and only while the pointer is near it: one that a user
// must find by hovering does not tell that the page goes on.
void dvrSettingPanel::KeepScrollBarsShown() {
  using SetOverlay = void (*)(void*, int);
  static const auto setOverlay = reinterpret_cast<SetOverlay>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
  // With scroll bars asked for, the window's own widget is the toolkit's scrolled window.
  if (setOverlay && GetHandle() && HasFlag(wxVSCROLL)) setOverlay(GetHandle(), 0);
}

void dvrSettingPanel::Relayout(const wxSize& size) {
  std::shared_ptr<void> keep;
  if (!Lock(keep)) return;
  CommitAll();
  SetSize(size);
  ClearRows();
  Build(size);
}

void dvrSettingPanel::ClearRows() {
  DestroyChildren();
  for (int i = 0; i < kRecords; ++i) {
    text_[i] = nullptr;
    choice_[i] = nullptr;
    slider_[i] = nullptr;
    check_[i] = nullptr;
    button_[i] = nullptr;
    fitWidth_[i] = 0;
  }
}

void dvrSettingPanel::Build(const wxSize& size) {
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  if (!table) return;
  ready_ = 0;
  sliderBusy_ = 0;
  geometry_ = ToolkitGeometry(this);
  wantLabel_ = wantControl_ = 0;
  BuildRows(*table, size);
  // Controls measured in place can ask for more than the probes did, and this table's labels and
  // choice texts for wider columns than the classic 120 + 100: build once more at that.
  int tallest = geometry_.rowHeight;
  for (wxWindow* c : GetChildren())
    if (dynamic_cast<wxControl*>(c) && !dynamic_cast<wxStaticText*>(c)) tallest = std::max(tallest, c->GetBestSize().y);
  // A wider choice box takes the room that this table's labels leave, so the columns keep their
  // classic width where they can.
  const int classicControl = geometry_.columnWidth - geometry_.labelWidth;
  const int controlWidth = std::clamp(wantControl_, classicControl, kWidestControl);
  int labelWidth = std::clamp(wantLabel_, geometry_.labelWidth, kWidestLabel);
  if (controlWidth > classicControl && wantLabel_ < geometry_.labelWidth)
    labelWidth = std::max(wantLabel_, geometry_.labelWidth - (controlWidth - classicControl));
  if (tallest > geometry_.rowHeight || labelWidth != geometry_.labelWidth || controlWidth > classicControl) {
    if (tallest > geometry_.rowHeight) {
      geometry_.rowHeight = tallest;
      geometry_.pitch = tallest + 5;
      ToolkitCache().rowHeight = geometry_.rowHeight;
      ToolkitCache().pitch = geometry_.pitch;
    }
    geometry_.labelWidth = labelWidth;
    geometry_.columnWidth = labelWidth + controlWidth;
    ClearRows();
    BuildRows(*table, size);
  }
  if (bound_) {
    FinishBuild();
    return;
  }
  bound_ = true;
  Bind(wxEVT_COMBOBOX, &dvrSettingPanel::OnChoiceSelected, this, kChoiceBase, kChoiceBase + kRecords - 1);
  // Every move is answered, the jumps to the ends (Home, End) and the wheels' too: what the thumb
  // shows is the value sent. GTK reports a move as its kind and then as CHANGED; the second finds
  // the position sent already and sends nothing.
  for (const wxEventTypeTag<wxScrollEvent>& kind :
       {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP,
        wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
    Bind(kind, &dvrSettingPanel::OnSliderScroll, this, kSliderBase, kSliderBase + kRecords - 1);
  Bind(wxEVT_CHECKBOX, &dvrSettingPanel::OnCheckBox, this, kCheckBase, kCheckBase + kRecords - 1);
  Bind(wxEVT_BUTTON, &dvrSettingPanel::OnActionButton, this, kButtonBase, kButtonBase + kRecords - 1);
  FinishBuild();
}

void dvrSettingPanel::FinishBuild() {
  SetScrollRate(20, 20);
  SetVirtualSize(plan_.virtualWidth, plan_.virtualHeight);
  EnableScrolling(true, true);
  ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_DEFAULT);
  KeepScrollBarsShown();
  for (int i = 0; i < kRecords; ++i)
    if (text_[i] && fitWidth_[i]) FitToValue(i);
  ready_ = 1;
}

namespace {

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

void dvrSettingPanel::Refuse(int i, const std::string& typed, const std::string& why) {
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  // The box shows the value kept again.
  if (type_[i] == kSetRange && table) {
    const int32_t v = table->GetIntAt(i);
    sent_[i] = std::to_string(v);
    sliderSent_[i] = v;
    if (slider_[i]) slider_[i]->SetValue(v);
  }
  text_[i]->ChangeValue(wxString::FromUTF8(sent_[i]));
  const dvrSettingRecord* r = table ? table->GetRecord(i) : nullptr;
  const std::string label = r ? Trimmed(r->label) : std::string();
  const bool masked = (flags_[i] & kFlagMasked) != 0;
  std::string text = label.empty() ? std::string() : label + ": ";
  char line[1200];
  snprintf(line, sizeof line, Tr("\"%s\" is refused.").c_str(), masked ? "***" : typed.c_str());
  text += line;
  if (!why.empty()) text += "\n" + why;
  if (!masked) {
    snprintf(line, sizeof line, Tr("The value stays \"%s\".").c_str(), sent_[i].c_str());
    text += std::string("\n") + line;
  }
  // Shown once the event that committed the box is over: a box losing the focus must not open a
  // dialog in the middle of the move.
  wxWeakRef<wxWindow> top(wxGetTopLevelParent(this));
  wxTheApp->CallAfter([top, text] { ShowMessageBox(top.get(), text, wxOK); });
}

void dvrSettingPanel::Commit(int i) {
  if (!ready_ || i < 0 || i >= kRecords || !text_[i]) return;
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  if (!table) return;
  std::string text = text_[i]->GetValue().utf8_string();
  dvrRefusalReason owner;
  if (type_[i] == kSetRange) {
    int32_t typed = 0;
    if (text == sent_[i]) return;
    if (ReadTypedNumber(text, typed) == dvrTypedNumber::NotANumber) return Refuse(i, text, NotAWholeNumber(text));
    // A number beyond the range is taken as its nearer end, which the box then shows.
    const int32_t v = ClampToRange(typed, min_[i], max_[i]);
    const std::string shown = std::to_string(v);
    if (shown == sent_[i] && v == table->GetIntAt(i)) {
      text_[i]->ChangeValue(shown);
      return;
    }
    if (!table->SendInt(i, v)) return Refuse(i, text, owner.Last());
    text_[i]->ChangeValue(shown);
    if (slider_[i]) slider_[i]->SetValue(v);
    sent_[i] = shown;
    sliderSent_[i] = v;
    return;
  }
  if (text == sent_[i]) return;  // untouched (a masked row keeps its stored password)
  if (HasControlChar(text)) return Refuse(i, dvr::EscapeControl(text), Tr("The value holds a control character."));
  if (textCheck_) {
    const std::string why = textCheck_(table->GetRecord(i)->key, text);
    if (!why.empty()) return Refuse(i, text, why);
  }
  if (flags_[i] & kFlagSaveInt) {
    int32_t v = 0;
    if (ReadTypedNumber(text, v) != dvrTypedNumber::Number) return Refuse(i, text, NotAWholeNumber(text));
    text = std::to_string(v);
    if (!table->SendInt(i, v)) return Refuse(i, text, owner.Last());
  }
  if (!table->SendString(i, text)) return Refuse(i, text, owner.Last());
  sent_[i] = text;
  if (text_[i]->GetValue().utf8_string() != text) text_[i]->ChangeValue(wxString::FromUTF8(text));
}

void dvrSettingPanel::CommitAll() {
  for (int i = 0; i < kRecords; ++i)
    if (text_[i]) Commit(i);
}

void dvrSettingPanel::OnTextEnter(wxCommandEvent& event) { Commit(event.GetId() - kTextBase); }

void dvrSettingPanel::OnTextFocusLost(wxFocusEvent& event) {
  event.Skip();
  Commit(event.GetId() - kTextBase);
}

void dvrSettingPanel::OnChoiceSelected(wxCommandEvent& event) {
  if (!ready_) return;
  const int i = event.GetId() - kChoiceBase;
  if (i < 0 || i >= kRecords || !choice_[i]) return;
  const int j = choice_[i]->GetSelection();
  if (j < 0 || j >= choiceCount_[i]) return;
  std::shared_ptr<void> keep;
  if (dvrSettingTable* table = Lock(keep)) table->SendInt(i, choiceValues_[i][j]);
}

void dvrSettingPanel::OnSliderScroll(wxScrollEvent& event) {
  if (!ready_ || sliderBusy_) return;
  const int i = event.GetId() - kSliderBase;
  if (i < 0 || i >= kRecords || !slider_[i]) return;
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  if (!table) return;
  const int32_t position = event.GetPosition();
  if (position == sliderSent_[i] && position == table->GetIntAt(i)) return;  // a release where the drag ended
  sliderBusy_ = 1;
  sliderSent_[i] = position;
  table->SendInt(i, position);
  // The owner may correct the value: show its own.
  const int32_t now = table->GetIntAt(i);
  sent_[i] = std::to_string(now);
  if (text_[i]) text_[i]->ChangeValue(sent_[i]);
  slider_[i]->SetValue(now);
  sliderSent_[i] = slider_[i]->GetValue();
  sliderBusy_ = 0;
}

void dvrSettingPanel::OnCheckBox(wxCommandEvent& event) {
  if (!ready_) return;
  const int i = event.GetId() - kCheckBase;
  if (i < 0 || i >= kRecords || !check_[i]) return;
  std::shared_ptr<void> keep;
  if (dvrSettingTable* table = Lock(keep)) table->SendInt(i, check_[i]->GetValue() ? 1 : 0);
}

void dvrSettingPanel::OnActionButton(wxCommandEvent& event) {
  if (!ready_) return;
  const int i = event.GetId() - kButtonBase;
  if (i < 0 || i >= kRecords || !button_[i]) return;
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  if (!table) return;
  const std::string key = table->GetRecord(i)->key;
  table->SendInt(i, 1);
  if (action_) {
    const auto listener = action_;
    listener(key);
  }
}

void dvrSettingPanel::ShowReadOnly() {
  if (!ready_) return;
  std::shared_ptr<void> keep;
  dvrSettingTable* table = Lock(keep);
  if (!table) return;
  for (int i = 0; i < kRecords; ++i) {
    if (!text_[i] || type_[i] != kSetText || !(flags_[i] & kFlagReadOnly) || (flags_[i] & kFlagMasked)) continue;
    const std::string value = table->GetStringAt(i);
    if (value == sent_[i]) continue;
    sent_[i] = value;
    text_[i]->ChangeValue(wxString::FromUTF8(value));
    text_[i]->SetToolTip(wxString::FromUTF8(value));
    FitToValue(i);
  }
}

int dvrSettingPanel::EntryWidth(wxTextCtrl* box) {
  // The entry's own padding around its text, as this toolkit draws it.
  return box->GetTextExtent(box->GetValue()).x + 24;
}

void dvrSettingPanel::FitToValue(int i) {
  wxTextCtrl* box = text_[i];
  const wxRect r = box->GetRect();
  const int want = std::max(fitWidth_[i], EntryWidth(box));
  int width = std::min(want, std::max(plan_.virtualWidth, GetClientSize().x) - r.x - 4);
  // Into the free space on the right only: another row's control ends it.
  for (wxWindow* c : GetChildren()) {
    if (c == box || !c->IsShown()) continue;
    const wxRect o = c->GetRect();
    if (o.x >= r.x + 1 && o.y < r.GetBottom() && o.GetBottom() > r.y) width = std::min(width, o.x - r.x - 4);
  }
  box->SetSize(std::max(width, fitWidth_[i]), r.height);
  // A value the box cannot show whole is shown from its first letter, and whole in the tooltip.
  if (EntryWidth(box) > box->GetSize().x) {
    wxString tip = box->GetValue();
    if (!help_[i].empty()) tip += "\n\n" + wxString::FromUTF8(help_[i]);
    box->SetToolTip(tip);
    box->SetInsertionPoint(0);
  } else if (!(flags_[i] & kFlagReadOnly)) {
    if (help_[i].empty())
      box->UnsetToolTip();
    else
      box->SetToolTip(wxString::FromUTF8(help_[i]));
  }
}
