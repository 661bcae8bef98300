// The terminal on standard error, where a status line is redrawn in place.
#pragma once

#include <memory>
#include <string_view>

namespace sizemole {

// A status line on the terminal that standard error is. Only one thread uses
// it at a time; the writes are best effort and report no error.
class StatusTerminal {
 public:
  virtual ~StatusTerminal() = default;
  // The terminal's width in columns now (it may change while the program
  // runs); 0 when it cannot be told.
  virtual int columns() = 0;
  // Replaces the status line with `line`, which is narrower than columns().
  virtual void show(std::string_view line) = 0;
  // Erases the status line and leaves the cursor at the start of its line,
  // where the next output goes.
  virtual void clear() = 0;
};

// The terminal on standard error, or null when standard error is not a
// terminal or is one that cannot redraw a line (TERM unset or "dumb").
std::unique_ptr<StatusTerminal> statusTerminal();

}  // namespace sizemole
