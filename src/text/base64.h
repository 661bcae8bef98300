// Base64 (RFC 4648, standard alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

namespace sizemole::text {

std::string base64(std::string_view data);

}  // namespace sizemole::text
