// The methods the page may call, by name, around the search service.
#include "desktop/methods.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "desktop/events.h"
#include "text/base64.h"
#include "text/json.h"
#include "text/quote.h"

namespace sizemole::desktop {
namespace {

using nlohmann::json;

// Reading arguments: each returns an error naming what is wrong; a null
// value gives the type's zero value, as a missing key does.
Error readText(const json& v, std::string_view what, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_string()) return Error(std::string(what) + " must be a string");
  out = v.get_ref<const std::string&>();
  return {};
}

// A text that may be absent: null leaves it so, as a missing key does.
Error readOptionalText(const json& v, std::string_view what, std::optional<std::string>& out) {
  // Null and "" differ here: null leaves no value, while "" gives a present but empty text.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return Error(std::string(what) + " must be a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Error readBool(const json& v, std::string_view what, bool& out) {
  if (v.is_null()) {
    out = false;
    return {};
  }
  if (!v.is_boolean()) return Error(std::string(what) + " must be true or false");
  out = v.get<bool>();
  return {};
}

// A whole number in the signed 64-bit range; 15 and 15.0 alike, 1.5 not.
Error readInt(const json& v, std::string_view what, int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return {};
  }
  if (v.is_number_integer()) {
    // The parser stores a non-negative integer as unsigned, so 9223372036854775808 gets this far
    // and would turn negative in the conversion below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return Error(std::string(what) + " is out of range");
    out = v.get<int64_t>();
    return {};
  }
  // An integer literal too large for 64 bits is also parsed as a double, so 18446744073709551616
  // is refused here by the range test. 1e3 passes and gives 1000.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 is the first double above the range.
    if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      return Error(std::string(what) + " must be a whole number");
    // The range test has to come first: converting a double outside the range of int64_t is
    // undefined behaviour.
    out = static_cast<int64_t>(d);
    return {};
  }
  return Error(std::string(what) + " must be a number");
}

// Fills `r` from a table that pairs each accepted key with the field it sets. `r` starts as the
// zero request and returns to it on any failure, so a caller sees either the whole request or an
// empty one.
Error readRequest(const json& v, SearchRequest& r) {
  r = SearchRequest{};
  if (v.is_null()) return {};
  if (!v.is_object()) return Error("the search request must be an object");
  struct Field {
    std::string_view key;
    // The pointer's type selects the reader in the visit below. A new field of one of these types
    // needs only a table row; a new type also needs a branch there.
    std::variant<std::string*, int64_t*, bool*, std::optional<std::string>*> into;
  };
  const Field fields[] = {
      {"id", &r.ID},
      {"root", &r.Root},
      {"top", &r.Top},
      {"dirSizes", &r.DirSizes},
      {"workers", &r.Workers},
      {"skipHidden", &r.SkipHidden},
      {"follow", &r.Follow},
      {"exclude", &r.Exclude},
      {"minSize", &r.MinSize},
      {"ext", &r.Ext},
      {"newer", &r.Newer},
      {"older", &r.Older},
      {"allocated", &r.Allocated},
      {"xdev", &r.Xdev},
      {"byExt", &r.ByExt},
      {"extensions", &r.Extensions},
  };
  // Every member must be one of the fields: a misspelt one would otherwise
  // be dropped without a word, and a filter meant to narrow the search lost.
  for (auto member = v.begin(); member != v.end(); ++member) {
    const std::string& key = member.key();
    const json& value = member.value();
    const Field* field = nullptr;
    for (const Field& f : fields)
      if (f.key == key) field = &f;
    // The name is checked before the value, so even {"minsize": null} fails.
    if (!field) {
      // Members read before this one have already been written to `r`, so they are wiped.
      r = SearchRequest{};
      return Error("unknown member " + text::quote(key) + " in the search request");
    }
    // The key has matched a table row by now, so it can stand between plain quotes without
    // escaping. {"top": 1.5} gives the message "top" must be a whole number, with the key in
    // quotes.
    const std::string what = "\"" + key + "\"";
    Error err = std::visit(
        [&](auto* p) -> Error {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::string>) return readText(value, what, *p);
          if constexpr (std::is_same_v<T, int64_t>) return readInt(value, what, *p);
          if constexpr (std::is_same_v<T, bool>) return readBool(value, what, *p);
          if constexpr (std::is_same_v<T, std::optional<std::string>>)
            return readOptionalText(value, what, *p);
        },
        field->into);
    if (err) {
      r = SearchRequest{};
      return err;
    }
  }
  return {};
}

// A list of texts; null gives the empty list.
Error readTexts(const json& v, std::string_view what, std::vector<std::string>& out) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return Error(std::string(what) + " must be a list of strings");
  out.reserve(v.size());
  for (const json& item : v) {
    if (!item.is_string()) {
      // For ["/a", 5] the first path is already stored, so it is dropped rather than left as a
      // partial list. A null inside the list is refused as well; only a null in place of the whole
      // list is accepted.
      out.clear();
      return Error(std::string(what) + " must be a list of strings");
    }
    out.push_back(item.get_ref<const std::string&>());
  }
  return {};
}

// Gives `s` as a complete JSON string, quotes included, to be spliced into the results that are
// put together by hand below.
std::string textJson(std::string_view s) {
  std::string out;
  text::appendJsonString(out, s);
  return out;
}

// {"moved":2,"bytes":300,"items":[{"path":"/a","moved":true,"bytes":100},
// {"path":"/b","moved":false,"reason":"changed since the search"}, ...]}
std::string trashJson(const TrashReport& r) {
  // The totals are taken from the report as they stand, not added up from the items. Each item
  // then carries either its bytes or its reason, never both.
  std::string out = "{\"moved\":" + std::to_string(r.Moved) +
                    ",\"bytes\":" + std::to_string(r.Bytes) + ",\"items\":[";
  for (size_t i = 0; i < r.Items.size(); ++i) {
    const TrashItem& item = r.Items[i];
    if (i) out += ',';
    out += "{\"path\":";
    text::appendJsonString(out, item.Path);
    if (item.Moved) {
      out += ",\"moved\":true,\"bytes\":" + std::to_string(item.Bytes) + "}";
    } else {
      out += ",\"moved\":false,\"reason\":";
      text::appendJsonString(out, item.Reason);
      out += '}';
    }
  }
  out += "]}";
  return out;
}

// Each call runs in three steps: call() parses the argument array, dispatch() finds the method and
// checks its arguments, and the service's answer is written out as JSON text. No state is kept
// here between calls other than the service itself.
class ServiceMethods final : public MethodTable {
 public:
  explicit ServiceMethods(std::shared_ptr<SearchService> service) : service_(std::move(service)) {}

  Error call(std::string_view method, std::string_view argsJson, std::string& resultJson) override {
    resultJson.clear();
    // Without exceptions a syntax error comes back as a discarded value, which is tested next
    // together with the array check.
    json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_array())
      return Error("the arguments of " + std::string(method) + " are not a JSON array");
    Error err = dispatch(method, args, resultJson);
    // dispatch() puts "null" in the result before it knows whether the call succeeds, so a failure
    // has to empty it again.
    if (err) resultJson.clear();
    return err;
  }

 private:
  // Checks the argument count; `what` names the one argument in messages.
  static Error arity(std::string_view method, const json& args, size_t n) {
    // Version called with [1] fails with "Version takes 0 arguments, not 1".
    if (args.size() == n) return {};
    return Error(std::string(method) + " takes " + std::to_string(n) +
                 (n == 1 ? " argument" : " arguments") + ", not " + std::to_string(args.size()));
  }

  // [null] passes and gives the empty text, while [] fails on the count.
  Error textArg(std::string_view method, const json& args, std::string& out) {
    if (Error err = arity(method, args, 1)) return err;
    if (Error err = readText(args[0], "the argument of " + std::string(method), out)) return err;
    return {};
  }

  // Two text arguments, named in messages by `first` and `second`.
  Error textArgs(std::string_view method, const json& args, std::string_view first,
                 std::string_view second, std::string& a, std::string& b) {
    // The count comes first because indexing a const JSON array past its end is undefined
    // behaviour.
    if (Error err = arity(method, args, 2)) return err;
    const std::string m(method);
    if (Error err = readText(args[0], "the " + std::string(first) + " of " + m, a)) return err;
    if (Error err = readText(args[1], "the " + std::string(second) + " of " + m, b)) return err;
    return {};
  }

  // The methods around the reporting options and the exports.
  Error dispatchReports(std::string_view method, const json& args, std::string& result,
                        bool& known) {
    SearchService& s = *service_;
    // Stays true on every return inside a matching branch. Only falling through all of them sets
    // it to false, which tells dispatch() that the name is not one of these.
    known = true;
    std::string a, b;
    if (method == "CheckFilter") {
      if (Error err = textArgs(method, args, "name", "value", a, b)) return err;
      return s.CheckFilter(a, b);
    }
    if (method == "Extensions") {
      if (Error err = textArg(method, args, a)) return err;
      TypeTotals totals;
      if (Error err = s.Extensions(a, totals)) return err;
      result = extensionRows(totals.Rows, totals.ScannedBytes);
      return {};
    }
    if (method == "Export") {
      if (Error err = textArgs(method, args, "search id", "format", a, b)) return err;
      // The Base64 alphabet has nothing that JSON must escape, so the data goes between quotes
      // directly, while the two names pass through textJson.
      ExportFile file;
      if (Error err = s.Export(a, b, file)) return err;
      // The bytes as they are: a name in the results need not be UTF-8,
      // which a JSON text cannot carry.
      result = "{\"fileName\":" + textJson(file.FileName) +
               ",\"mediaType\":" + textJson(file.MediaType) + ",\"data\":\"" +
               text::base64(file.Data) + "\"}";
      return {};
    }
    if (method == "SaveExport") {
      if (Error err = textArgs(method, args, "search id", "format", a, b)) return err;
      std::string saved;
      if (Error err = s.SaveExport(a, b, saved)) return err;
      result = textJson(saved);
      return {};
    }
    known = false;
    return {};
  }

  // Tries the names in groups that share an argument shape, then hands what is left to
  // dispatchReports(). Arguments are checked in full before the service is called, so a malformed
  // call has no effect on it.
  Error dispatch(std::string_view method, const json& args, std::string& result) {
    SearchService& s = *service_;
    // The answer of methods that return nothing but success or an error, such as Cancel and
    // CheckFilter; the others overwrite it.
    result = "null";
    if (method == "Start") {
      if (Error err = arity(method, args, 1)) return err;
      SearchRequest request;
      // The prefix is added here, not in readRequest(), because decodeSearchRequest() shares that
      // reader and reports its messages without a method name.
      if (Error err = readRequest(args[0], request)) return Error("Start: " + err.message(), err);
      std::string id;
      if (Error err = s.Start(std::move(request), id)) return err;
      result = textJson(id);
      return {};
    }
    // These five take exactly one text, so it is decoded once before they part ways.
    if (method == "Cancel" || method == "IsRunning" || method == "PickRoot" ||
        method == "RevealInExplorer" || method == "OpenInExplorer") {
      std::string arg;
      if (Error err = textArg(method, args, arg)) return err;
      if (method == "Cancel") return s.Cancel(arg);
      if (method == "RevealInExplorer") return s.RevealInExplorer(arg);
      if (method == "OpenInExplorer") return s.OpenInExplorer(arg);
      if (method == "IsRunning") {
        result = s.IsRunning(arg) ? "true" : "false";
        return {};
      }
      // Only PickRoot is left of the five names at this point. A name added to the condition above
      // needs its own branch before this line, or it would open the picker.
      std::string chosen;
      if (Error err = s.PickRoot(arg, chosen)) return err;
      result = textJson(chosen);
      return {};
    }
    if (method == "Trash") {
      if (Error err = arity(method, args, 2)) return err;
      std::string id;
      std::vector<std::string> paths;
      if (Error err = readText(args[0], "the search id of Trash", id)) return err;
      if (Error err = readTexts(args[1], "the paths of Trash", paths)) return err;
      // Only bad arguments fail this call. What happens to the files is told item by item in the
      // report, so a request that moved nothing still succeeds.
      result = trashJson(s.Trash(id, paths));
      return {};
    }
    if (method == "DefaultWorkers" || method == "DefaultRoot" || method == "About" ||
        method == "Version" || method == "Platform") {
      if (Error err = arity(method, args, 0)) return err;
      if (method == "DefaultWorkers") {
        result = std::to_string(s.DefaultWorkers());
      } else if (method == "DefaultRoot") {
        result = textJson(s.DefaultRoot());
      } else if (method == "Version") {
        result = textJson(s.Version());
      } else if (method == "Platform") {
        const PlatformInfo p = s.Platform();
        // The separator is a single character, made into a string so that textJson can escape it:
        // a backslash has to be doubled in JSON.
        result = "{\"separator\":" + textJson(std::string(1, p.Separator)) +
                 ",\"fileManager\":" + (p.FileManager ? "true" : "false") +
                 ",\"folderPicker\":" + (p.FolderPicker ? "true" : "false") +
                 ",\"saveDialog\":" + (p.SaveDialog ? "true" : "false") +
                 ",\"trash\":" + textJson(p.Trash) + "}";
      } else {
        // About is what remains of the five names, so a name added to the group needs its own
        // branch before this one.
        const AboutInfo a = s.About();
        result = "{\"name\":" + textJson(a.Name) + ",\"version\":" + textJson(a.Version) +
                 ",\"copyright\":" + textJson(a.Copyright) + ",\"url\":" + textJson(a.URL) + "}";
      }
      return {};
    }
    bool known = false;
    if (Error err = dispatchReports(method, args, result, known)) return err;
    // An error has already returned above, so a known method has succeeded here even if its result
    // is still "null", as with CheckFilter.
    if (known) return {};
    return Error("no method " + text::quote(method));
  }

  std::shared_ptr<SearchService> service_;
};

}  // namespace

// Takes the request object itself, not the argument array that call() expects. The text null is
// valid and gives the zero request without an error.
Error decodeSearchRequest(std::string_view text, SearchRequest& out) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    out = SearchRequest{};
    return Error("the search request is not JSON");
  }
  return readRequest(v, out);
}

// The table shares ownership of the service, which therefore lives at least as long as the table.
std::unique_ptr<MethodTable> newServiceMethods(std::shared_ptr<SearchService> service) {
  return std::make_unique<ServiceMethods>(std::move(service));
}

}  // namespace sizemole::desktop
