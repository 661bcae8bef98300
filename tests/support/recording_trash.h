// A trash that moves nothing and records what it is asked, for tests of the
// search service's Trash and of the channels that reach it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace sizemole::testing {

class RecordingTrash : public Trash {
 public:
  std::string placeName() const override { return "Bin"; }
  // Answers Moved for every file unless `answers` holds another outcome
  // for its path.
  std::vector<TrashOutcome> moveToTrash(const std::vector<TrashFile>& files) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(files);
    std::vector<TrashOutcome> out;
    for (const TrashFile& f : files) {
      auto it = answers.find(f.path);
      out.push_back(it != answers.end() ? it->second
                                        : TrashOutcome{TrashOutcome::Status::Moved, ""});
    }
    return out;
  }
  // Every request so far, in order.
  std::vector<std::vector<TrashFile>> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The paths of request i.
  std::vector<std::string> pathsOfCall(size_t i) {
    const std::vector<TrashFile> files = calls().at(i);
    std::vector<std::string> out;
    for (const TrashFile& f : files) out.push_back(f.path);
    return out;
  }

  std::map<std::string, TrashOutcome> answers;  // set before the requests

 private:
  std::mutex mu_;
  std::vector<std::vector<TrashFile>> calls_;
};

}  // namespace sizemole::testing
