// libFuzzer target for the option parser, and for the search request's
// reporting members, which the page's search service reads with it: NUL
// bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/options.h"
#include "desktop/methods.h"
#include "desktop/service.h"
#include "text/size_parse.h"
#include "text/time_parse.h"

namespace {

using namespace sizemole;

// The reporting members of the page's request, with their options.
struct Member {
  const char* name;
  const char* flag;
  std::optional<std::string> desktop::SearchRequest::*field;
};
constexpr Member kMembers[] = {
    {"minSize", "-min-size", &desktop::SearchRequest::MinSize},
    {"ext", "-ext", &desktop::SearchRequest::Ext},
    {"newer", "-newer", &desktop::SearchRequest::Newer},
    {"older", "-older", &desktop::SearchRequest::Older},
};

// Whether two parses read the reporting options alike.
bool sameReporting(const Options& a, const Options& b) {
  return a.minSize == b.minSize && a.extensions == b.extensions && a.newer == b.newer &&
         a.older == b.older && a.allocated == b.allocated && a.oneFileSystem == b.oneFileSystem &&
         a.byExtension == b.byExtension && a.dirSizes == b.dirSizes;
}

// The request's members take each value as the command line takes it after
// the option: the same options, or the same message. Then all of them at
// once in one JSON request, as the page sends it.
void checkRequestMembers(const std::vector<std::string>& args) {
  desktop::SearchRequest whole;
  Options expected;
  bool allValid = true;
  nlohmann::json json = {{"root", "/r"}};
  for (size_t i = 0; i < args.size() && i < std::size(kMembers); ++i) {
    const Member& m = kMembers[i];
    desktop::SearchRequest one;
    one.*m.field = args[i];
    Options viaRequest, viaCommandLine;
    const Error fromRequest = desktop::requestOptions(one, viaRequest);
    const Error fromCommandLine = parseOptions({m.flag, args[i]}, viaCommandLine);
    check(fromRequest.message() == fromCommandLine.message(),
          "a member is refused as its option, with its message");
    if (!fromRequest)
      check(sameReporting(viaRequest, viaCommandLine), "a member reads as its option");
    allValid = allValid && !fromRequest;
    whole.*m.field = args[i];
    json[m.name] = args[i];
  }
  // The booleans from the first argument's length, so that every mix comes up.
  const size_t bits = args.empty() ? 0 : args[0].size();
  whole.Allocated = (bits & 1) != 0;
  whole.Xdev = (bits & 2) != 0;
  whole.ByExt = (bits & 4) != 0;
  whole.DirSizes = (bits & 8) != 0;
  whole.Extensions = (bits & 16) != 0;
  json["allocated"] = whole.Allocated;
  json["xdev"] = whole.Xdev;
  json["byExt"] = whole.ByExt;
  json["dirSizes"] = whole.DirSizes;
  json["extensions"] = whole.Extensions;

  desktop::SearchRequest decoded;
  const Error decodeErr = desktop::decodeSearchRequest(
      json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), decoded);
  check(!decodeErr, "a request of known members decodes");
  check(decoded.Extensions == whole.Extensions,
        "the ask for the totals by extension comes through");
  Options fromWhole, fromDecoded;
  const Error wholeErr = desktop::requestOptions(whole, fromWhole);
  const Error decodedErr = desktop::requestOptions(decoded, fromDecoded);
  if (!allValid) check(bool(wholeErr), "one refused member refuses the request");
  // Values that are each valid stay so together, whatever they look like
  // ("--", "-n"): only -dirs with -by-ext is refused then.
  if (allValid)
    check(bool(wholeErr) == (whole.DirSizes && whole.ByExt), "valid members make a valid request");
  if (!wholeErr) {
    check(!(fromWhole.dirSizes && fromWhole.byExtension), "not both -dirs and -by-ext");
    check(fromWhole.allocated == whole.Allocated && fromWhole.oneFileSystem == whole.Xdev,
          "the booleans reach the options");
  }
  // Texts that are UTF-8 come through JSON unchanged, and read the same.
  bool utf8 = true;
  for (size_t i = 0; i < args.size() && i < std::size(kMembers); ++i)
    utf8 = utf8 && decoded.*kMembers[i].field == args[i];
  if (utf8) {
    check(wholeErr.message() == decodedErr.message(), "the decoded request reads the same");
    if (!wholeErr) check(sameReporting(fromWhole, fromDecoded), "the same options after JSON");
  }

  // A member of any other name is refused, never dropped.
  json["Ext"] = "iso";
  check(bool(desktop::decodeSearchRequest(
            json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), decoded)),
        "an unknown member is refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sizemole;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  Options out;
  out.root = "\x01untouched";
  const Options before = out;
  Error err = parseOptions(args, out);
  if (err) {
    check(!err.message().empty(), "an error has a message");
    check(out == before, "a failed parse leaves the record unchanged");
  } else if (!out.showVersion) {
    check(out.top >= 1, "top >= 1");
    check(out.workers >= 1, "workers >= 1");
    check(int(out.jsonOut) + int(out.htmlOut) + int(out.csvOut) <= 1, "one output format");
    check(!(out.dirSizes && out.byExtension), "not both -dirs and -by-ext");
    check(!out.minSize || *out.minSize >= 0, "a minimum size is not negative");
    for (const std::string& ext : out.extensions)
      check(!ext.empty() && ext.find(',') == std::string::npos, "extensions are single pieces");
  } else {
    check(out.root.empty(), "-version leaves the root empty");
  }

  // The same arguments always give the same answer.
  Options again;
  Error err2 = parseOptions(args, again);
  check(err2.message() == err.message(), "same message on a second parse");
  check(err2.is(helpRequested()) == err.is(helpRequested()), "same help request");
  if (!err) check(again == out, "same record on a second parse");

  // The value parsers on their own, on each argument.
  for (const std::string& arg : args) {
    int64_t size = -7;
    if (Error e = text::parseSize(arg, size)) {
      check(!e.message().empty() && size == -7, "a refused size has a message and stores nothing");
    } else {
      check(size >= 0, "a size is not negative");
      int64_t again = -1;
      check(!text::parseSize(std::to_string(size), again) && again == size,
            "a size reads back from its decimal form");
    }
    text::When when;
    when.ageSeconds = -7;
    const text::When untouched = when;
    if (Error e = text::parseWhen(arg, when)) {
      check(!e.message().empty() && when == untouched,
            "a refused moment has a message and stores nothing");
    } else if (when.isAge) {
      check(when.ageSeconds >= 0, "an age is not negative");
      check(when.at(FileTime::fromUnix(0, 5)).nsec == 5, "an age keeps the start's nanoseconds");
    } else {
      check(when.time.set && when.time.nsec >= 0 && when.time.nsec < 1'000'000'000,
            "a fixed moment is a valid time");
    }
    std::vector<std::string> exts = {"kept"};
    if (parseExtensionList(arg, exts))
      check(exts.size() == 1 && exts[0] == "kept", "refused list stores nothing");
  }

  for (const std::string& piece : splitComma(input)) {
    check(!piece.empty(), "splitComma gives no empty piece");
    check(piece.find(',') == std::string::npos, "splitComma pieces hold no comma");
  }

  checkRequestMembers(args);
  return 0;
}
