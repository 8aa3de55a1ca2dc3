#include "gui/frame_size.h"

#include <wx/toplevel.h>

void KeepClientSize(wxTopLevelWindow* frame) {
  // Twice: the toolkit keeps the client size it is given only from a call that changes the size.
  const wxSize client = frame->GetClientSize();
  frame->SetClientSize(client + wxSize(0, 1));
  frame->SetClientSize(client);
}
