// Byte sinks: where the command line writes its text, and a buffer in front.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace sizemole {

// Something bytes can be written to: a standard stream, a string in tests.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of data or returns the error that stopped it.
  virtual Error write(std::string_view data) = 0;
  // Whether the bytes go to a terminal, which acts on control characters,
  // rather than to a file or a pipe.
  virtual bool isTerminal() const { return false; }
};

// Collects everything written; for tests and for documents built in memory.
class StringSink : public Sink {
 public:
  Error write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

// A fixed-size buffer in front of a sink. Writes fill the buffer and pass it
// on when full; flush() passes on the rest. Once a write to the sink has
// failed, every later write and flush returns that same error, so the first
// failure ends the output.
class BufferedWriter : public Sink {
 public:
  BufferedWriter(Sink& out, size_t capacity);
  Error write(std::string_view data) override;
  Error flush();
  bool isTerminal() const override { return out_.isTerminal(); }
  size_t capacity() const { return capacity_; }

 private:
  Sink& out_;
  size_t capacity_;
  std::string buf_;
  Error failed_;
};

}  // namespace sizemole
