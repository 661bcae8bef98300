// Command-line options: the option table, its parser, the exclude list and the manual.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/time_parse.h"
#include "util/error.h"

namespace sizemole {

inline constexpr int64_t kDefaultTop = 15;
// The most workers a search may have: far beyond what any disk rewards, and
// few enough threads for any system to start.
inline constexpr int64_t kMaxWorkers = 1024;
// Why a root cannot be searched before any look at the disk: a NUL would
// cut the path short at the system call, so another directory would be
// searched than the one given. Empty when it can be.
std::string rootProblem(std::string_view root);

// The default worker count: the logical processors this process may run on,
// counted on the first call, minus one, but at least 1.
int64_t defaultWorkers();
// The same rule for a given processor count: 1 for one or two, 7 for eight.
int64_t defaultWorkersFor(int64_t processors);

// What the command line asked for.
struct Options {
  std::string root{};  // the one positional argument; empty for none
  int64_t top = kDefaultTop;
  bool dirSizes = false;
  bool jsonOut = false;
  bool htmlOut = false;
  int64_t workers = defaultWorkers();
  bool follow = false;
  bool skipHidden = false;
  std::string exclude{};  // comma-separated, as typed; see splitComma
  bool quiet = false;
  bool showVersion = false;
  // What is reported, and how sizes are counted.
  std::optional<int64_t> minSize{};       // bytes
  std::vector<std::string> extensions{};  // lower case, without a leading dot
  std::optional<text::When> newer{};
  std::optional<text::When> older{};
  bool byExtension = false;
  bool allocated = false;
  bool oneFileSystem = false;
  bool csvOut = false;
  bool noProgress = false;

  // Whether a filter on what is reported was given.
  bool filtered() const { return minSize || !extensions.empty() || newer || older; }

  bool operator==(const Options&) const = default;
};

// Reads an option's value and stores it; the error says why a value is not
// taken (the parser adds the option and the value to it).
using ValueSetter = std::function<Error(std::string_view)>;

// One option: its name without dashes, its one-line description and where
// its value goes: a variable whose type is the option's kind (boolean,
// signed 64-bit integer or text), or a setter that reads a value of its own
// form (a size, a moment, a list).
struct Flag {
  std::string name;
  std::string usage;
  std::variant<bool*, int64_t*, std::string*, ValueSetter> value;
};

class FlagSet;

// Where an option stands in the manual: the section it is listed in, and in
// FILTERS AND TOTALS whether it comes before or after the notes on filters.
enum class ManualGroup { howMany, what, output, whereToLook, performance, filters, totals, other };

// What an option's value is, for shell completion to offer.
enum class ValueHint {
  none,            // a boolean: no value follows
  number,          // a number; `suggestions` are offered
  workers,         // a number from 1 to the processor count
  unitNumber,      // a number followed by one of `units`; `suggestions` for an empty word
  directoryNames,  // comma-separated names of directories below the root
  text,            // free text: nothing is offered
};

// One row of the option table, the one source of the parser's options, the
// manual's option entries, the man page and the shell completions.
struct OptionSpec {
  std::string_view name;              // without dashes
  std::string_view placeholder = {};  // the value in the manual, "<count>"; empty for a boolean
  std::string_view usage = {};        // the one-line description
  ManualGroup group = ManualGroup::other;
  // The manual's description, its lines as printed from column 25, joined by
  // line feeds (no final one).
  std::string_view manual = {};
  ValueHint hint = ValueHint::none;
  std::string_view suggestions = {};  // values offered, separated by blanks
  std::string_view units = {};        // suffixes offered after a number, separated by blanks
  // Defines the option in `set`, storing into its field of `opts` and setting
  // that field to its default. Null for -h and --help, which the parser
  // knows without a definition.
  void (*define)(FlagSet& set, Options& opts, const OptionSpec& spec) = nullptr;
  // The manual's term when it is not the name and placeholder ("-h, --help").
  std::string_view term = {};

  // "-n <count>", or `term` when set.
  std::string manualTerm() const;
};

// Every option in manual order, -h and --help among them.
std::span<const OptionSpec> optionTable();

// A table of options that store straight into variables the caller owns.
// It never prints and never ends the process: every problem is an Error.
class FlagSet {
 public:
  // Each defines an option and sets *p to its default. *p must outlive the set.
  void boolVar(bool* p, std::string name, bool def, std::string usage);
  void int64Var(int64_t* p, std::string name, int64_t def, std::string usage);
  void stringVar(std::string* p, std::string name, std::string def, std::string usage);
  // Defines an option that takes a value, as text options do, and hands it to
  // `set`; a refusal fails the parse with "invalid value %q for flag -%s: %v".
  void func(std::string name, std::string usage, ValueSetter set);

  // The options in the order they were defined.
  const std::vector<Flag>& flags() const { return flags_; }
  // The option of that exact name, or null.
  const Flag* lookup(std::string_view name) const;

  // Parses options (and their values) from the front of args and stops at
  // the first argument that is not an option, just after a bare "--", or at
  // the end; `consumed` receives how many arguments were used. Returns the
  // first failure, or helpRequested() for -h or -help; nothing after that
  // argument is looked at.
  Error parse(std::span<const std::string> args, size_t& consumed);

 private:
  std::vector<Flag> flags_;
};

// The error that -h, -help, --h and --help produce. A caller recognises it
// with Error::is, also when it has been wrapped.
const Error& helpRequested();

// The command line's options (optionTable(), in its order), storing into
// `opts`, whose fields are set to their defaults. `opts` must outlive the
// returned set.
FlagSet newFlagSet(Options& opts);

// Parses all of args with `set`, letting options stand before, between and
// after positional arguments; a bare "--" makes everything after it
// positional. On success `positional` receives the positional arguments in
// order. With `slashHelp`, an argument "/?" where a positional one could
// stand (not an option's value, not after "--") is the help request.
Error parseInterspersed(FlagSet& set, std::span<const std::string> args,
                        std::vector<std::string>& positional, bool slashHelp = false);

// How arguments are read where the systems' customs differ.
enum class ArgumentCustom {
  // Paths separated by "/" alone.
  posix,
  // A lone "/?" asks for the manual, as it does of every Windows command;
  // "\" separates paths as "/" does; and a root cannot hold a double quote,
  // so one that does was a quoted root whose trailing backslash escaped the
  // closing quote ("C:\dir\" -json arrives as C:\dir" -json), and says so.
  windows,
};

#ifdef _WIN32
inline constexpr ArgumentCustom kArgumentCustom = ArgumentCustom::windows;
#else
inline constexpr ArgumentCustom kArgumentCustom = ArgumentCustom::posix;
#endif

// Parses the command-line arguments (without the program path) and checks
// the values. On success `out` receives the record; on failure, or for a
// help request, it is left unchanged. With -version no check is made.
Error parseOptions(const std::vector<std::string>& args, Options& out,
                   ArgumentCustom custom = kArgumentCustom);

// The pieces of a comma-separated text with Unicode white space trimmed off
// each; empty pieces are dropped, duplicates kept, order kept.
std::vector<std::string> splitComma(std::string_view text);

// The -ext list: comma-separated extensions, each lower-cased and without one
// leading dot ("ISO, .mkv" gives iso and mkv). Fails on an empty entry (".")
// or an empty list, leaving `out` unchanged.
Error parseExtensionList(std::string_view text, std::vector<std::string>& out);

// The manual, each line ending with a line feed.
const std::string& manualText();

}  // namespace sizemole
