// Windows command lines: arguments joined and quoted so that the standard
// parsing gives them back unchanged, and that parsing itself. Pure
// functions, built and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sizemole::win {

// One argument as it must stand in a command line. Left as it is unless it
// is empty or holds a blank, a tab, a line feed, a vertical tab or a double
// quote; then it is put in double quotes, each double quote inside is
// escaped with a backslash, and the backslashes right before a double quote
// (its own or the closing one) are doubled. Other backslashes stay single.
std::string quoteArgument(std::string_view arg);

// The arguments quoted one by one and joined with single blanks; the first
// is the program.
std::string commandLine(const std::vector<std::string>& args);

// Splits a process's command line into its arguments by the rules of the C
// runtime: the program path first (up to the next double quote when it
// starts with one, else up to a blank or tab, taken literally), then
// arguments separated by blanks and tabs, where double quotes group, 2n
// backslashes before a double quote stand for n and the quote groups,
// 2n+1 stand for n and a literal quote, other backslashes are literal, and
// two double quotes inside a group stand for one. The program path is left
// out of the result.
std::vector<std::string> parseCommandLine(std::string_view line);

}  // namespace sizemole::win
