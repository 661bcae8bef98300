// File extensions: what a name's extension is, lists of them, totals by them.
#include "scan/extension.h"

#include <algorithm>
#include <limits>

#include "text/unicode.h"

namespace sizemole {
namespace {

// Sums that reach the largest signed 64-bit value stay there.
int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

// Where the name proper starts: after its leading dots.
size_t stemStart(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] == '.') ++i;
  return i;
}

// Whether the ASCII text `s`, lower-cased, is `lower`.
bool equalsAsciiLowered(std::string_view s, std::string_view lower) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (char(unsigned(b - 'A') < 26 ? b + 32 : b) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < stemStart(name) || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

bool hasListedExtension(std::string_view name, const std::vector<std::string>& extensions,
                        std::string& scratch) {
  const size_t first = name.find('.', stemStart(name));
  if (first == std::string_view::npos) return false;
  // Only the part from the first dot of the stem on can hold an extension.
  // A dot is a character of its own in UTF-8 (and in what is not), so that
  // part lower-cased is the end of the whole name lower-cased.
  const std::string_view tail = name.substr(first);
  if (std::all_of(tail.begin(), tail.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The common case, compared in place: ASCII lower-cases letter by letter.
    for (const std::string& ext : extensions) {
      if (tail.size() < ext.size() + 1) continue;
      const size_t dot = tail.size() - ext.size() - 1;
      if (tail[dot] == '.' && equalsAsciiLowered(tail.substr(dot + 1), ext)) return true;
    }
    return false;
  }
  text::toLowerInto(tail, scratch);
  const std::string_view lower = scratch;
  for (const std::string& ext : extensions) {
    if (lower.size() < ext.size() + 1) continue;
    const size_t dot = lower.size() - ext.size() - 1;
    if (lower[dot] == '.' && lower.compare(dot + 1, ext.size(), ext) == 0) return true;
  }
  return false;
}

void ExtensionTable::add(std::string_view name, int64_t size) {
  text::toLowerInto(extensionOf(name), scratch_);
  addTotals(scratch_, Totals{size, 1});
}

void ExtensionTable::addTotals(std::string_view ext, Totals t) {
  auto it = rows_.find(ext);
  if (it == rows_.end()) {
    if (rows_.size() >= kMaxExtensions) {
      other_.size = addSaturated(other_.size, t.size);
      other_.files = addSaturated(other_.files, t.files);
      return;
    }
    it = rows_.emplace(std::string(ext), Totals{}).first;
  }
  it->second.size = addSaturated(it->second.size, t.size);
  it->second.files = addSaturated(it->second.files, t.files);
}

void ExtensionTable::merge(const ExtensionTable& other) {
  for (const auto& [ext, totals] : other.rows_) addTotals(ext, totals);
  other_.size = addSaturated(other_.size, other.other_.size);
  other_.files = addSaturated(other_.files, other.other_.files);
}

std::vector<ExtTotal> ExtensionTable::top(int64_t n) const {
  std::vector<ExtTotal> rows;
  rows.reserve(rows_.size() + 1);
  for (const auto& [ext, totals] : rows_) rows.push_back(ExtTotal{ext, totals.size, totals.files});
  if (other_.files > 0) rows.push_back(ExtTotal{"", other_.size, other_.files, true});
  auto order = [](const ExtTotal& a, const ExtTotal& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    if (a.Files != b.Files) return a.Files > b.Files;
    if (a.Other != b.Other) return b.Other;
    return a.Ext < b.Ext;
  };
  const size_t keep = static_cast<size_t>(std::clamp<int64_t>(n, 1, int64_t(rows.size() + 1)));
  if (keep < rows.size()) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(keep), rows.end(), order);
    rows.resize(keep);
  } else {
    std::sort(rows.begin(), rows.end(), order);
  }
  return rows;
}

}  // namespace sizemole
