// The shell holder.
#include "desktop/appref.h"

#include <mutex>

namespace sizemole::desktop {
namespace {

// Keeps one emitter and one dialog manager for the whole process, both behind a single mutex.
// Setters replace a shared pointer under the lock and readers copy it out, so callers use the
// object after the lock is released.
struct Holder {
  std::mutex mu;
  std::shared_ptr<EventEmitter> emitter;
  std::shared_ptr<DialogManager> dialogs;
};

// Never destroyed: search threads may still emit while the process exits.
Holder& holder() {
  static Holder* h = new Holder;
  return *h;
}

}  // namespace

void setShellApp(std::shared_ptr<EventEmitter> emitter) {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mu);
  h.emitter = std::move(emitter);
}

std::shared_ptr<EventEmitter> shellApp() {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mu);
  // The copy is made before the lock guard is destroyed, so a concurrent setter cannot interfere.
  return h.emitter;
}

void setShellDialog(std::shared_ptr<DialogManager> dialogs) {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mu);
  h.dialogs = std::move(dialogs);
}

std::shared_ptr<DialogManager> shellDialog() {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.dialogs;
}

}  // namespace sizemole::desktop
