// The floor of bench/startup_windows.sh: a static C++ program that writes
// one line, built by the same cross compiler with the same static runtime.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
