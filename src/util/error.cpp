// Error values: a message, and optionally the cause it wraps.
#include "util/error.h"

namespace sizemole {

// Keeps each message in an immutable shared node; wrapping links to the cause's node without
// copying it, so is() can follow the chain and compare addresses.
Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, const Error& cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), cause.node_})) {}

const std::string& Error::message() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string empty;
  return node_ ? node_->message : empty;
}

bool Error::is(const Error& target) const {
  if (!target.node_) return false;
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

}  // namespace sizemole
