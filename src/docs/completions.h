// Shell completions for bash, zsh and fish, made from the option table at
// build time.
#pragma once

#include <string>

namespace sizemole::docs {

// For bash-completion (bash-completion/completions/sizemole): the function
// _comp_cmd_sizemole, bound to sizemole.
std::string bashCompletion();

// For zsh's completion system (the file _sizemole in a folder of $fpath).
std::string zshCompletion();

// For fish (fish/vendor_completions.d/sizemole.fish).
std::string fishCompletion();

}  // namespace sizemole::docs
