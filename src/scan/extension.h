// File extensions: what a name's extension is, lists of them, totals by them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/result.h"

namespace sizemole {

// The extension of a file name: the part after its last dot, as it is (not
// lower-cased). Empty when there is none: no dot, only leading dots before
// the rest (".bashrc", "..x"), or a dot at the end ("notes.").
std::string_view extensionOf(std::string_view name);

// Whether `name` ends in one of `extensions` (lower case, without the dot),
// compared without case. A plain entry ("gz") is the name's extension; an
// entry with dots ("tar.gz") matches the same way, on the last parts of the
// name, so "x.tar.gz" has both and ".tar.gz" neither. `scratch` is reused.
bool hasListedExtension(std::string_view name, const std::vector<std::string>& extensions,
                        std::string& scratch);

// Bytes and files per extension. Holds at most kMaxExtensions rows; files
// with other extensions once it is full go to one row of their own, the
// "(other)" row, so memory stays bounded whatever the tree holds. Not
// synchronised: each worker fills its own and the walk merges them.
class ExtensionTable {
 public:
  static constexpr size_t kMaxExtensions = 65536;

  // Counts one file named `name` of `size` bytes under its extension,
  // lower-cased (Unicode simple mapping).
  void add(std::string_view name, int64_t size);
  // Adds every row of `other` to this table, under the same cap.
  void merge(const ExtensionTable& other);
  // The `n` rows (at least 1) holding the most bytes, the "(other)" row
  // included when it counted a file: larger sizes first, then more files,
  // then by extension.
  std::vector<ExtTotal> top(int64_t n) const;

 private:
  struct Totals {
    int64_t size = 0;
    int64_t files = 0;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void addTotals(std::string_view ext, Totals t);

  std::unordered_map<std::string, Totals, Hash, std::equal_to<>> rows_;
  Totals other_;
  std::string scratch_;
};

}  // namespace sizemole
