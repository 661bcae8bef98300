// Scripts for the page, queued from any thread and run on the GTK main thread
// in the order they were queued.
#pragma once

#include <glib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sizemole::desktop::gtk {

// One queue for replies and events alike, so that everything one thread
// queues reaches the page in that order, and everything queued under a
// caller's own lock in the order of that lock. A burst is drained as one
// batch: one script run per turn of the main loop, not one per event.
class ScriptQueue {
 public:
  // `run` is called on the main thread with the scripts of one batch joined
  // into one script, each guarded so that a throwing handler cannot stop
  // the ones behind it.
  explicit ScriptQueue(std::function<void(std::string)> run);
  ~ScriptQueue();
  ScriptQueue(const ScriptQueue&) = delete;
  ScriptQueue& operator=(const ScriptQueue&) = delete;

  // Queues `script`; false once the queue is closed. Any thread.
  bool push(std::string script);
  // Drops what is pending and refuses every later push. Any thread.
  void close();

 private:
  static gboolean drainOnMain(gpointer self);

  std::function<void(std::string)> run_;
  std::mutex mu_;  // guards the three below
  std::vector<std::string> pending_;
  guint source_ = 0;  // the scheduled drain, 0 when none
  bool closed_ = false;
};

}  // namespace sizemole::desktop::gtk
