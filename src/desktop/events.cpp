// The events the search service sends to the page, and their payloads.
#include "desktop/events.h"

#include "desktop/appref.h"
#include "platform/path.h"
#include "report/writers.h"
#include "text/json.h"
#include "text/quote.h"
#include "text/time_format.h"

namespace sizemole::desktop {
namespace {

// The comma comes first, so the object must already hold a member: key "size" and 5 append
// `,"size":5`. The key is copied as it is and must need no JSON escaping; the text overload below
// escapes only its value.
void appendMember(std::string& out, std::string_view key, int64_t v) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(v);
}

void appendMember(std::string& out, std::string_view key, std::string_view v) {
  out += ",\"";
  out += key;
  out += "\":";
  text::appendJsonString(out, v);
}

// `escaped` is scratch space lent by the caller, so one buffer serves a whole batch; escapedPath
// clears it for each row, and nothing carries over from the row before.
void appendResult(std::string& out, const Result& r, std::string& escaped) {
  out += "{\"path\":";
  text::appendJsonString(out, r.Path);
  if (escapedPath(r.Path, escaped)) appendMember(out, "escaped", escaped);
  appendMember(out, "size", r.Size);
  out += ",\"mod_time\":\"";
  // A time whose year has no four-digit form (a file dated beyond 9999)
  // shows as the zero time rather than costing the whole batch.
  if (text::appendRfc3339(out, r.ModTime)) (void)text::appendRfc3339(out, FileTime{});
  out += '"';
  // Written for directories only; a missing "is_dir" means false.
  if (r.IsDir) out += ",\"is_dir\":true";
  out += '}';
}

}  // namespace

std::string progressPayload(std::string_view id, const Stats& s, std::string_view elapsed) {
  // The first member is written by hand because appendMember would put a comma right after the
  // brace.
  std::string out = "{\"id\":";
  text::appendJsonString(out, id);
  appendMember(out, "dirs", s.Dirs);
  appendMember(out, "files", s.Files);
  appendMember(out, "bytes", s.Bytes);
  appendMember(out, "skipped", s.Skipped);
  appendMember(out, "errors", s.Errors);
  appendMember(out, "elapsed", elapsed);
  out += '}';
  return out;
}

std::string resultsPayload(std::string_view id, std::span<const Result> results) {
  std::string out;
  // An estimate to spare reallocations, not a limit: 1,000 results reserve 120,032 bytes, and
  // longer paths still make the string grow.
  out.reserve(32 + results.size() * 120);
  out += "{\"id\":";
  text::appendJsonString(out, id);
  out += ",\"results\":[";
  std::string escaped;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += ',';
    appendResult(out, results[i], escaped);
  }
  out += "]}";
  return out;
}

std::string donePayload(std::string_view id, std::string_view elapsed, std::string_view error) {
  std::string out = "{\"id\":";
  text::appendJsonString(out, id);
  appendMember(out, "elapsed", elapsed);
  if (!error.empty()) appendMember(out, "error", error);
  out += '}';
  return out;
}

std::string donePayload(std::string_view id, std::string_view elapsed, const DoneFacts& facts) {
  std::string out = "{\"id\":";
  text::appendJsonString(out, id);
  appendMember(out, "elapsed", elapsed);
  appendMember(out, "sizeKind", facts.allocated ? "allocated" : "apparent");
  // Tests presence, not value: a filter that let nothing through still sends "matched":0.
  if (facts.matched) appendMember(out, "matched", *facts.matched);
  appendMember(out, "resultsBytes", facts.resultsBytes);
  appendMember(out, "resultsDiskBytes", facts.resultsDiskBytes);
  // With allocated sizes the listed figures are already space on disk, so the comparison is
  // skipped and the answer is false.
  const bool less = !facts.allocated && takesLessOnDisk(facts.resultsBytes, facts.resultsDiskBytes);
  out += less ? ",\"lessOnDisk\":true" : ",\"lessOnDisk\":false";
  // An empty span still counts as asked for and gives "extensions":[]; only an unset optional
  // leaves the member out.
  if (facts.extensions) {
    out += ",\"extensions\":";
    out += extensionRows(*facts.extensions, facts.scannedBytes);
  }
  out += '}';
  return out;
}

std::string extensionRows(std::span<const ExtTotal> rows, int64_t scannedBytes) {
  std::string out = "[";
  std::string escaped;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ExtTotal& row = rows[i];
    if (i > 0) out += ',';
    out += "{\"ext\":";
    // The row beyond the cap and the row of files without an extension both send an empty "ext",
    // so a reader must tell them apart by "label".
    text::appendJsonString(out, row.Other ? std::string_view() : std::string_view(row.Ext));
    const std::string label = extensionLabel(row);
    appendMember(out, "label", escapedPath(label, escaped) ? escaped : label);
    appendMember(out, "files", row.Files);
    appendMember(out, "bytes", row.Size);
    out += ",\"share\":";
    out += text::formatJsonNumber(shareOf(row.Size, scannedBytes));
    out += '}';
  }
  out += ']';
  return out;
}

// Listed 3 GiB against 1 GiB on disk gives true (2 GiB apart, more than 1); 2 GiB against 1 GiB
// gives false, being exactly twice. Subtracting avoids doubling `onDisk`, which could overflow.
bool takesLessOnDisk(int64_t listed, int64_t onDisk) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  // Both are sums of sizes, never negative, so the difference cannot overflow.
  return listed - onDisk > onDisk && listed - onDisk >= kGiB;
}

bool escapedPath(std::string_view path, std::string& out) {
  // Cleared first because the escaper appends and the result is then compared with the whole path.
  // `path` must therefore not be a view into `out`.
  out.clear();
  text::appendForTerminal(out, path, kPathSeparator);
  if (out == path) {
    out.clear();
    return false;
  }
  return true;
}

void emitEvent(std::string_view name, std::string payload) {
  // The local shared_ptr keeps the emitter alive until Emit returns, even if the holder lets go of
  // it meanwhile. Emit's result is dropped, so callers never learn whether the event went out.
  if (std::shared_ptr<EventEmitter> emitter = shellApp())
    (void)emitter->Emit(name, std::move(payload));
}

}  // namespace sizemole::desktop
