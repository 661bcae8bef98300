// Byte sinks: where the command line writes its text, and a buffer in front.
#include "util/sink.h"

namespace sizemole {

BufferedWriter::BufferedWriter(Sink& out, size_t capacity) : out_(out), capacity_(capacity) {
  buf_.reserve(capacity_);
}

Error BufferedWriter::write(std::string_view data) {
  if (failed_) return failed_;
  while (!data.empty()) {
    if (buf_.empty() && data.size() >= capacity_) {
      // Nothing buffered and a large write: hand it on without copying.
      if (Error err = out_.write(data)) return failed_ = err;
      return {};
    }
    size_t n = std::min(capacity_ - buf_.size(), data.size());
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (buf_.size() == capacity_) {
      if (Error err = flush()) return err;
    }
  }
  return {};
}

Error BufferedWriter::flush() {
  if (failed_) return failed_;
  if (buf_.empty()) return {};
  Error err = out_.write(buf_);
  buf_.clear();
  if (err) failed_ = err;
  return err;
}

}  // namespace sizemole
