// The methods the page may call, by name, around the search service.
#include "desktop/methods.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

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
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return Error(std::string(what) + " is out of range");
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 is the first double above the range.
    if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      return Error(std::string(what) + " must be a whole number");
    out = static_cast<int64_t>(d);
    return {};
  }
  return Error(std::string(what) + " must be a number");
}

Error readRequest(const json& v, SearchRequest& r) {
  r = SearchRequest{};
  if (v.is_null()) return {};
  if (!v.is_object()) return Error("the search request must be an object");
  struct Field {
    const char* key;
    std::variant<std::string*, int64_t*, bool*> into;
  };
  const Field fields[] = {
      {"id", &r.ID},           {"root", &r.Root},
      {"top", &r.Top},         {"dirSizes", &r.DirSizes},
      {"workers", &r.Workers}, {"skipHidden", &r.SkipHidden},
      {"follow", &r.Follow},   {"exclude", &r.Exclude},
  };
  for (const Field& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end()) continue;
    const std::string what = std::string("\"") + f.key + "\"";
    Error err = std::visit(
        [&](auto* p) -> Error {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::string>) return readText(*it, what, *p);
          if constexpr (std::is_same_v<T, int64_t>) return readInt(*it, what, *p);
          if constexpr (std::is_same_v<T, bool>) return readBool(*it, what, *p);
        },
        f.into);
    if (err) {
      r = SearchRequest{};
      return err;
    }
  }
  return {};
}

std::string textJson(std::string_view s) {
  std::string out;
  text::appendJsonString(out, s);
  return out;
}

class ServiceMethods final : public MethodTable {
 public:
  explicit ServiceMethods(std::shared_ptr<SearchService> service) : service_(std::move(service)) {}

  Error call(std::string_view method, std::string_view argsJson, std::string& resultJson) override {
    resultJson.clear();
    json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_array())
      return Error("the arguments of " + std::string(method) + " are not a JSON array");
    Error err = dispatch(method, args, resultJson);
    if (err) resultJson.clear();
    return err;
  }

 private:
  // Checks the argument count; `what` names the one argument in messages.
  static Error arity(std::string_view method, const json& args, size_t n) {
    if (args.size() == n) return {};
    return Error(std::string(method) + " takes " + std::to_string(n) +
                 (n == 1 ? " argument" : " arguments") + ", not " + std::to_string(args.size()));
  }

  Error textArg(std::string_view method, const json& args, std::string& out) {
    if (Error err = arity(method, args, 1)) return err;
    if (Error err = readText(args[0], "the argument of " + std::string(method), out)) return err;
    return {};
  }

  Error dispatch(std::string_view method, const json& args, std::string& result) {
    SearchService& s = *service_;
    result = "null";
    if (method == "Start") {
      if (Error err = arity(method, args, 1)) return err;
      SearchRequest request;
      if (Error err = readRequest(args[0], request)) return Error("Start: " + err.message(), err);
      std::string id;
      if (Error err = s.Start(std::move(request), id)) return err;
      result = textJson(id);
      return {};
    }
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
      std::string chosen;
      if (Error err = s.PickRoot(arg, chosen)) return err;
      result = textJson(chosen);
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
        result = "{\"separator\":" + textJson(std::string(1, p.Separator)) +
                 ",\"fileManager\":" + (p.FileManager ? "true" : "false") +
                 ",\"folderPicker\":" + (p.FolderPicker ? "true" : "false") + "}";
      } else {
        const AboutInfo a = s.About();
        result = "{\"name\":" + textJson(a.Name) + ",\"version\":" + textJson(a.Version) +
                 ",\"copyright\":" + textJson(a.Copyright) + ",\"url\":" + textJson(a.URL) + "}";
      }
      return {};
    }
    return Error("no method " + text::quote(method));
  }

  std::shared_ptr<SearchService> service_;
};

}  // namespace

Error decodeSearchRequest(std::string_view text, SearchRequest& out) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    out = SearchRequest{};
    return Error("the search request is not JSON");
  }
  return readRequest(v, out);
}

std::unique_ptr<MethodTable> newServiceMethods(std::shared_ptr<SearchService> service) {
  return std::make_unique<ServiceMethods>(std::move(service));
}

}  // namespace sizemole::desktop
