// Answers the record viewer's first search dialog from inside its modal run: today's day typed
// and "Search" pressed, so the dialog loads the day and plays it from its start.
#pragma once
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>

#include "gui/gui_manager.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_window.h"

namespace dvrguitest {

// searched turns true once the dialog was answered; keep the timer while waiting.
inline std::unique_ptr<wxTimer> SearchTodayWhenAsked(bool& searched) {
  auto timer = std::make_unique<wxTimer>();
  wxTimer* t = timer.get();
  t->Bind(wxEVT_TIMER, [t, &searched](wxTimerEvent&) {
    auto* view = g_guiManager ? dynamic_cast<dvrViewerWindow*>(g_guiManager->GetWindow(dvrWindowKind::Viewer)) : nullptr;
    dvrSearchDialog* d = view ? view->GetSearchDialog() : nullptr;
    if (searched || !d || !d->IsModal()) return;
    searched = true;
    t->Stop();
    const wxDateTime today = wxDateTime::Today();
    d->GetField(0)->ChangeValue(wxString::Format("%d", today.GetYear()));
    d->GetField(1)->ChangeValue(wxString::Format("%02d", static_cast<int>(today.GetMonth()) + 1));
    d->GetField(2)->ChangeValue(wxString::Format("%02d", today.GetDay()));
    wxCommandEvent e(wxEVT_BUTTON, d->GetSearchButton()->GetId());
    e.SetEventObject(d->GetSearchButton());
    d->GetSearchButton()->GetEventHandler()->ProcessEvent(e);
  });
  t->Start(50);
  return timer;
}

}  // namespace dvrguitest
