// An event emitter that keeps every event, for tests of the search service
// and the shells.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell.h"

namespace sizemole::testing {

class RecordingEmitter : public desktop::EventEmitter {
 public:
  struct Event {
    std::string name;
    std::string raw;      // the payload as emitted
    nlohmann::json data;  // the payload parsed; discarded when it is no JSON
  };

  bool Emit(std::string_view name, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    Event e{std::string(name), payload, nlohmann::json::parse(payload, nullptr, false)};
    events_.push_back(std::move(e));
    cv_.notify_all();
    return true;
  }

  // The events whose payload carries `id`, in the order emitted.
  std::vector<Event> of(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.data.is_object() && e.data.value("id", "") == id) out.push_back(e);
    return out;
  }

  // Waits until an event `name` for `id` has come; false on timeout.
  bool waitFor(const std::string& id, std::string_view name,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const Event& e : events_)
        if (e.name == name && e.data.is_object() && e.data.value("id", "") == id) return true;
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace sizemole::testing
