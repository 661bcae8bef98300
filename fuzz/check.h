// The fuzzers' invariant check: a broken invariant aborts, which libFuzzer
// reports as a crash and keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}
