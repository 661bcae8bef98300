// The manual as a document: sections of paragraphs, entries and examples,
// with the option entries taken from the option table. manualText() prints
// it for -h and --help; the man page is made from the same document.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace sizemole {

// One block of a section. Blocks are printed with a blank line between them;
// the entries of an options block follow each other without one.
struct ManualBlock {
  enum class Kind {
    paragraph,  // `text`, indented by four spaces
    options,    // the option table's entries of `group`, in table order
    entry,      // `term` at column 5 and `text` from column `column` + 1
    example,    // the command `term`, indented by four, and `text` by eight
  };
  Kind kind;
  std::string_view text = {};  // lines joined by line feeds, without indentation
  std::string_view term = {};
  ManualGroup group = ManualGroup::other;
  size_t column = 24;  // where an entry's text starts, counted from 0
};

struct ManualSection {
  std::string_view heading;  // in capitals
  std::span<const ManualBlock> blocks;
};

// The sections of the manual in order, NAME to EXIT CODES.
std::span<const ManualSection> manualSections();

// The section with that heading, or null.
const ManualSection* manualSection(std::string_view heading);

}  // namespace sizemole
