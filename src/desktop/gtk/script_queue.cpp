// Scripts for the page, queued from any thread and run on the GTK main thread.
#include "desktop/gtk/script_queue.h"

#include <utility>

namespace sizemole::desktop::gtk {

ScriptQueue::ScriptQueue(std::function<void(std::string)> run) : run_(std::move(run)) {}

ScriptQueue::~ScriptQueue() { close(); }

bool ScriptQueue::push(std::string script) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  pending_.push_back(std::move(script));
  // One drain at a time: a push after a drain has taken its batch schedules
  // the next one, which the main loop runs after the first.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drainOnMain, this, nullptr);
  return true;
}

void ScriptQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  pending_.clear();
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
}

gboolean ScriptQueue::drainOnMain(gpointer data) {
  auto* self = static_cast<ScriptQueue*>(data);
  std::vector<std::string> batch;
  {
    std::lock_guard lock(self->mu_);
    batch.swap(self->pending_);
    self->source_ = 0;
  }
  if (batch.empty()) return G_SOURCE_REMOVE;
  size_t size = 0;
  for (const auto& s : batch) size += s.size() + 32;
  std::string joined;
  joined.reserve(size);
  for (const auto& s : batch) {
    joined += "try{";
    joined += s;
    joined += "}catch(e){console.error(e)}\n";
  }
  self->run_(std::move(joined));
  return G_SOURCE_REMOVE;
}

}  // namespace sizemole::desktop::gtk
