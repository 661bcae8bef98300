// Error values: a message, and optionally the cause it wraps.
#pragma once

#include <memory>
#include <string>

namespace sizemole {

// An error is a value: either empty (no error) or a message with an optional
// attached cause. Wrapping keeps the cause, so a caller can test for a given
// error by identity with is(), also through several layers of wrapping.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  // A new error whose message is already formatted (it usually contains the
  // cause's message); the cause stays attached for is().
  Error(std::string message, const Error& cause);

  explicit operator bool() const { return node_ != nullptr; }
  // The message text; empty for no error.
  const std::string& message() const;
  // True when this error or any error it wraps is `target` (the same value,
  // not merely an equal message). A no-error value is never anything.
  bool is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace sizemole
