/*
 * Turns the command line into the options of one command, or into an error text.
 * parse_command_line picks the command by its first word and passes the rest to parse_release or
 * parse_verify. These gather the raw strings by option name through parse_options, then check and
 * convert them. Wrong use of the options brings the usage text along through usage_error, while a
 * value that cannot be read is reported on its own. getopt keeps its state in globals, so two
 * parses must not run at once.
 */
#include "launcher/publish/publish_options.h"

#include <getopt.h>

#include <charconv>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

namespace launcher::publish {

namespace {

// Past this a release number no longer fits a JavaScript number exactly.
constexpr std::int64_t kMaxReleaseVersion = (std::int64_t{1} << 53) - 1;

// Serves both the help command and usage_error. An option added to a kOptions table below must be
// added here by hand.
constexpr std::string_view kUsage =
    "usage: emberfall-publish keygen DIR\n"
    "       emberfall-publish release --client DIR --base-url URL --release-version N --expires TIME\n"
    "                                 --key PRIVATE.pem --out DIR [--archive URL]\n"
    "                                 [--addon DIR]... [--addon-base-url URL]\n"
    "                                 [--launcher FILE --launcher-url URL --launcher-version VERSION\n"
    "                                  [--installer-key PRIVATE.pem]] [--previous MANIFEST]\n"
    "                                 [--block-map-threshold BYTES|off]\n"
    "       emberfall-publish verify DIR --public-key KEY [--public-key KEY]...\n"
    "See emberfall-publish(1).\n";

Result<Command> usage_error(const std::string& what) { return failure(what + "\n" + std::string(kUsage)); }

// The options of one command, each value by its long name (a repeated one
// gathered in order), and the words that are not options.
struct Parsed {
  // Names are kept without their dashes. An option that was not given has no entry, so a list that
  // is found holds at least one value.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> words;
};

Result<Parsed> parse_options(std::span<const std::string> args, std::span<const option> options) {
  // getopt wants writable strings and skips argv[0], so the arguments are copied behind a program
  // name. argv points into storage, which must not grow after that.
  std::vector<std::string> storage = {"emberfall-publish"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<option> table(options.begin(), options.end());
  // getopt_long is given no table length; it stops at a row of zeros.
  table.push_back({nullptr, 0, nullptr, 0});

  Parsed parsed;
  optind = 0;  // starts getopt afresh
  // Keeps getopt from printing messages of its own; the fault is returned instead.
  opterr = 0;
  int index = 0;
  while (true) {
    // getopt_long sets index only when it matches a long option, so the value of the round before
    // must not be left in it.
    index = -1;
    // The leading "-" makes getopt hand back each plain word as code 1 in its place, instead of
    // moving such words to the end. Table rows have a null flag and the value 0, so a long option
    // returns 0 and index tells which one it was.
    const int got = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "-", table.data(), &index);
    if (got == -1) break;
    if (got == 1) {  // a word that is not an option, in its place
      parsed.words.emplace_back(optarg);
      continue;
    }
    if (got == '?' || index < 0) {
      // optind is past the word at fault by now. For a lone --key, storage holds the program name
      // and "--key", optind is 2, and storage[1] goes into the message.
      const int at = optind - 1;
      return failure("unknown option or missing value: " +
                     std::string(at > 0 && at < static_cast<int>(storage.size()) ? storage[at] : ""));
    }
    // Filed under the table's name and not the typed one, so an abbreviation that getopt_long
    // accepts, such as --exp, still lands under "expires".
    parsed.values[table[index].name].emplace_back(table[index].has_arg ? optarg : "");
  }
  // A bare "--" ends the options, and the words after it are picked up here, even those that start
  // with a dash.
  for (int i = optind; i < static_cast<int>(storage.size()); ++i) parsed.words.push_back(storage[i]);
  return parsed;
}

std::optional<std::string> single(const Parsed& parsed, const std::string& name) {
  const auto found = parsed.values.find(name);
  if (found == parsed.values.end()) return std::nullopt;
  // The last of repeated values wins: --out a --out b gives b.
  return found->second.back();
}

Result<std::int64_t> release_version(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" reads as 12 and is refused
  // only because end falls short. A number too big for the type comes back as an error, and "-5"
  // is read and then refused by its sign.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > kMaxReleaseVersion) {
    return failure("the release version \"" + text + "\" is not a positive whole number");
  }
  return value;
}

// A whole number of bytes, with KiB, MiB or GiB after it or not; "off" for
// no block maps at all.
Result<std::optional<std::uint64_t>> block_map_threshold(const std::string& text) {
  // An empty optional inside a successful result: "off" is a valid answer, not an error.
  if (text == "off") return std::optional<std::uint64_t>();
  static constexpr std::pair<std::string_view, int> kUnits[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30}};
  std::string_view digits = text;
  int shift = 0;
  for (const auto& [unit, bits] : kUnits) {
    if (digits.ends_with(unit)) {
      digits.remove_suffix(unit.size());
      shift = bits;
    }
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The bound is tested before the shift, which would drop high bits without notice. With GiB the
  // shift is 30 and the largest number taken is 17179869183, as one more would make 2^64 bytes.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
    return failure("the block map threshold \"" + text + "\" is not a number of bytes (such as 16MiB) or off");
  }
  // For "16MiB" the digits are 16 and the shift is 20, which gives 16777216.
  return std::optional<std::uint64_t>(value << shift);
}

// Dotted decimal numbers, as the launcher compares them.
bool is_launcher_version(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  // Remembers the character before, so that an empty part is refused: "1..2" fails at its second
  // dot and "1.4-rc" at the dash, while "1.4.2" passes.
  char last = '.';
  for (const char c : text) {
    if (c == '.' && last == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    last = c;
  }
  return true;
}

Result<Command> parse_release(std::span<const std::string> args) {
  static constexpr option kOptions[] = {
      {"client", required_argument, nullptr, 0},
      {"base-url", required_argument, nullptr, 0},
      {"release-version", required_argument, nullptr, 0},
      {"expires", required_argument, nullptr, 0},
      {"key", required_argument, nullptr, 0},
      {"out", required_argument, nullptr, 0},
      {"archive", required_argument, nullptr, 0},
      {"addon", required_argument, nullptr, 0},
      {"addon-base-url", required_argument, nullptr, 0},
      {"launcher", required_argument, nullptr, 0},
      {"launcher-url", required_argument, nullptr, 0},
      {"launcher-version", required_argument, nullptr, 0},
      {"installer-key", required_argument, nullptr, 0},
      {"previous", required_argument, nullptr, 0},
      {"block-map-threshold", required_argument, nullptr, 0},
  };
  auto parsed = parse_options(args, kOptions);
  if (!parsed) return usage_error(parsed.error());
  // A folder name with a space and no quotes ends up here: --client My Files leaves "Files" as a
  // word of its own.
  if (!parsed->words.empty()) return usage_error("unexpected argument: " + parsed->words.front());
  // Every name in this list is dereferenced below without another test, so a new required option
  // belongs here too.
  for (const char* required : {"client", "base-url", "release-version", "expires", "key", "out"}) {
    if (!single(*parsed, required)) return usage_error(std::string("release needs --") + required);
  }
  ReleaseOptions options;
  options.client = *single(*parsed, "client");
  options.base_url = *single(*parsed, "base-url");
  auto version = release_version(*single(*parsed, "release-version"));
  if (!version) return failure(version.error());
  options.version = *version;
  options.expires = *single(*parsed, "expires");
  options.key = *single(*parsed, "key");
  options.out = *single(*parsed, "out");
  options.archive_url = single(*parsed, "archive");
  if (const auto addons = parsed->values.find("addon"); addons != parsed->values.end()) {
    // The one release option of which every repetition counts; the others are read through single.
    options.addons.assign(addons->second.begin(), addons->second.end());
  }
  options.addon_base_url = single(*parsed, "addon-base-url").value_or("");
  if (!options.addons.empty() && options.addon_base_url.empty()) return usage_error("--addon needs --addon-base-url");
  if (options.addons.empty() && !options.addon_base_url.empty()) return usage_error("--addon-base-url without --addon");

  const auto installer = single(*parsed, "launcher");
  const auto url = single(*parsed, "launcher-url");
  const auto launcher_version = single(*parsed, "launcher-version");
  const auto installer_key = single(*parsed, "installer-key");
  // Any of the four asks for the whole group, so --installer-key alone is refused as well. The key
  // itself stays optional within the group.
  if (installer || url || launcher_version || installer_key) {
    if (!installer || !url || !launcher_version) {
      return usage_error("--launcher, --launcher-url and --launcher-version go together");
    }
    if (!is_launcher_version(*launcher_version)) {
      return failure("the launcher version \"" + *launcher_version + "\" is not dotted decimal numbers such as 1.4.2");
    }
    options.launcher =
        LauncherOptions{.installer = *installer, .url = *url, .version = *launcher_version, .installer_key = {}};
    if (installer_key) options.launcher->installer_key = *installer_key;
  }
  if (const auto previous = single(*parsed, "previous")) options.previous = *previous;
  // Without the option the threshold keeps the value ReleaseOptions starts with; "off" replaces
  // that with nothing.
  if (const auto threshold = single(*parsed, "block-map-threshold")) {
    auto bytes = block_map_threshold(*threshold);
    if (!bytes) return failure(bytes.error());
    options.block_map_threshold = *bytes;
  }
  return options;
}

Result<Command> parse_verify(std::span<const std::string> args) {
  static constexpr option kOptions[] = {{"public-key", required_argument, nullptr, 0}};
  auto parsed = parse_options(args, kOptions);
  if (!parsed) return usage_error(parsed.error());
  if (parsed->words.size() != 1) return usage_error("verify needs one folder");
  const auto keys = parsed->values.find("public-key");
  if (keys == parsed->values.end()) return usage_error("verify needs --public-key");
  // All the keys are passed on in the order given, not just the last one.
  return VerifyOptions{.folder = parsed->words.front(), .public_keys = keys->second};
}

}  // namespace

Result<Command> parse_command_line(std::span<const std::string> args) {
  if (args.empty()) return usage_error("no command given");
  const std::string& command = args.front();
  const auto rest = args.subspan(1);
  // Help is a successful result: main prints it on standard output and exits with 0, while a usage
  // error goes to standard error with exit code 2.
  if (command == "--help" || command == "-h" || command == "help") return HelpRequest{std::string(kUsage)};
  if (command == "keygen") {
    // keygen does not go through getopt, so a word with a leading dash is caught here; otherwise
    // keygen --help would take "--help" as the folder.
    if (rest.size() != 1 || rest.front().starts_with("-")) return usage_error("keygen needs one folder");
    return KeygenOptions{.folder = rest.front()};
  }
  if (command == "release") return parse_release(rest);
  if (command == "verify") return parse_verify(rest);
  return usage_error("unknown command: " + command);
}

}  // namespace launcher::publish
