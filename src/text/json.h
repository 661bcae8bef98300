// Pieces of JSON text: strings and numbers in the forms our documents use.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::text {

// Appends s as a JSON string with its quotes. Escapes " and \, control
// characters (\b \f \n \r \t, the others \u00XX), U+2028 and U+2029; leaves
// <, > and & and every other character as they are. A byte that is not valid
// UTF-8 is written as U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view s);

// The shortest decimal text that reads back as the same double: plain for 0
// and for magnitudes from 1e-6 up to 1e21, else with an exponent ("9.99e-7").
// Whole numbers have no decimal point.
std::string formatJsonNumber(double v);

}  // namespace sizemole::text
