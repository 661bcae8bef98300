// The shell holder: the process-wide event emitter and dialog manager that
// the search service reaches the shell through.
#pragma once

#include <memory>

#include "desktop/shell.h"

namespace sizemole::desktop {

// Each takes the holder's own lock for that one read or write and holds no
// other lock meanwhile. The readers give null while nothing was stored. The
// holder shares ownership, so a reader may use what it got after a later
// write replaced it.
void setShellApp(std::shared_ptr<EventEmitter> emitter);
std::shared_ptr<EventEmitter> shellApp();
void setShellDialog(std::shared_ptr<DialogManager> dialogs);
std::shared_ptr<DialogManager> shellDialog();

}  // namespace sizemole::desktop
