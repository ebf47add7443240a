// A call read by CallMessage, its arguments decoded from the parser's
// document, must answer exactly as the same call read by parse_json_text and
// decoded from the Json value: the same head, the same repeated members, the
// same decoded arguments and the same refusal texts.

#include "launcher/app/call_message.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/app/answer_encoder.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/strict_json.h"
#include "launcher/commands/command_list.h"
#include "launcher/commands/wire_records.h"

namespace launcher {
namespace {

struct SampleArgs {
  std::string name;
  std::optional<bool> flag;
  std::optional<std::uint64_t> limit;
  std::vector<ClientFileInfo> files;
  std::vector<AddonInfo> addons;
  // Unlike the optionals above, this keeps apart a member that is absent and one that is null:
  // `given` and `value` are compared separately in describe.
  Removable<ClientFileInfo> keep;

  static constexpr auto members = std::tuple{
      member("name", &SampleArgs::name),   member("flag", &SampleArgs::flag),     member("limit", &SampleArgs::limit),
      member("files", &SampleArgs::files), member("addons", &SampleArgs::addons), member("keep", &SampleArgs::keep),
  };
};

// Everything decoded, or the refusal, as one comparable text.
std::string describe(const Result<SampleArgs>& decoded) {
  // The prefix keeps a refusal from ever equaling a decoded record, whose text starts with a
  // brace.
  if (!decoded) return "refused: " + decoded.error();
  const auto& a = *decoded;
  // Each field of the record has to appear here, because a difference between the two decoders in
  // a field left out would go unnoticed. Empty optionals are written as null, so they stay visible
  // in the text.
  Json out{{"name", a.name},
           {"flag", encode_answer(a.flag)},
           {"limit", encode_answer(a.limit)},
           {"files", encode_answer(a.files)},
           {"addons", encode_answer(a.addons)},
           {"keep_given", a.keep.given},
           {"keep", encode_answer(a.keep.value)}};
  return out.dump();
}

// A bound call is reduced to one word, so for the real commands the comparison covers whether both
// ways accept the arguments and, if not, the exact refusal text. The decoded values themselves are
// compared only through SampleArgs.
std::string describe(const Result<BoundCall>& bound) { return bound ? "bound" : "refused: " + bound.error(); }

// The commands whose lists can be large, bound through the real table.
constexpr const char* kCommands[] = {"check_client_updates", "download_client_files", "save_settings"};

// Reads one text both ways and compares in stages: success or the error text, whether the top
// level is an object, the head without its arguments, the repeated members, and finally the
// decoded and bound arguments. Each stage relies on the one before, so a failed ASSERT or an
// unreadable text ends the comparison early. ASSERT macros return from this function only, and the
// callers' loops go on to the next text.
void expect_same_reading(const std::string& text) {
  // Some cases nest more than a thousand brackets, so the trace shows just the first 400 bytes of
  // a long text.
  SCOPED_TRACE(text.size() < 400 ? text : text.substr(0, 400));
  const auto generic = parse_json_text(text);
  const auto fast = CallMessage::read(text);
  ASSERT_EQ(generic.has_value(), fast.has_value());
  if (!generic) {
    EXPECT_EQ(generic.error(), fast.error());
    return;
  }
  ASSERT_EQ(generic->value.is_object(), fast->is_object());
  // A top level that is an array, a number, text or null has no head or arguments to compare, and
  // value() and erase() by key below need an object.
  if (!generic->value.is_object()) return;

  Json head = generic->value;
  // Has to be copied out before the erase below. The default stands in only when `args` is absent,
  // so a message without it is compared as if it held {}, whereas an explicit null stays null and
  // is decoded as null on both sides.
  const Json args = head.value("args", Json::object());
  head.erase("args");
  // The fast reader keeps the arguments out of its head, hence the erase above. Comparing dumps
  // rather than values also catches a number held in another form, such as 1 against 1.0.
  EXPECT_EQ(head.dump(), fast->head().value.dump());
  EXPECT_EQ(generic->repeated_members, fast->head().repeated_members);
  EXPECT_EQ(generic->repeated_member_depths, fast->head().repeated_member_depths);

  // A message that gives a member twice is refused before any decoding.
  if (generic->repeated_members.empty()) {
    EXPECT_EQ(describe(decode_args<SampleArgs>("sample", args)),
              describe(decode_call_args<SampleArgs>("sample", fast->args())));
  }
  // The repeated members were collected over the whole message, not just the arguments, and both
  // calls to bind_call receive that same list. Unlike the direct decoding above, binding is
  // compared even when the list isn't empty, so the refusal of a repeated member is checked too.
  const ParsedJson generic_args{.value = args, .repeated_members = generic->repeated_members};
  for (const char* command : kCommands) {
    EXPECT_EQ(describe(bind_call(command_table(), command, generic_args)),
              describe(bind_call(command_table(), command, fast->args(), fast->head().repeated_members)))
        << command;
  }
}

// Arguments wrapped into a call message.
std::string call(const std::string& args) { return R"({"id": 1, "cmd": "sample", "args": )" + args + "}"; }

// One process for the whole table: each case takes microseconds.
TEST(CallMessageReading, ArgumentsDecodeAsFromTheJsonValue) {
  const std::string cases[] = {
      // accepted, with every kind of member
      call(R"({"name": "Эмберфолл", "flag": false, "limit": 18446744073709551615, "extra": [1, {"a": null}],
                 "files": [{"path": "Data\\a.mpq", "sha256": "AB", "size": 0, "note": "x"}],
                 "addons": [{"name": "A", "version": "1", "folder": "F", "url": "u"}, ["B", "2", "G", "v"]],
                 "keep": {"path": "p", "sha256": "s", "size": 3},
                 "baseUrl": "https://cdn/", "fullCheck": true, "gamePath": "/g"})"),
      call(R"({"name": "a\u0000b\ud83d\ude00", "na\u006de": "escaped key", "files": [], "addons": [],
                 "keep": null})"),
      call(R"({"na\u006de": "escaped key", "files": [{"p\u0061th": "a", "sha256": "x", "size": 1}],
               "addons": []})"),
      call("{}"), call("null"), R"({"cmd": "sample"})", R"({"cmd": "sample", "args": null})",
      // wrong kinds of arguments
      call("[]"), call(R"("text")"), call("5"), call("-5"), call("true"),
      // each kind of value where another is expected
      call(R"({"name": null, "files": [], "addons": []})"), call(R"({"name": 5, "files": [], "addons": []})"),
      call(R"({"name": -5, "files": [], "addons": []})"), call(R"({"name": 1.5, "files": [], "addons": []})"),
      call(R"({"name": true, "files": [], "addons": []})"), call(R"({"name": {}, "files": [], "addons": []})"),
      call(R"({"name": [], "files": [], "addons": []})"),
      call(R"({"name": "a", "flag": "true", "files": [], "addons": []})"),
      call(R"({"name": "a", "flag": 1, "files": [], "addons": []})"),
      // integers at and past their edges
      call(R"({"name": "a", "limit": -1, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": -0, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 0, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 1.0, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 1e3, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 9223372036854775807, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 9223372036854775808, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 18446744073709551616, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": -9223372036854775809, "files": [], "addons": []})"),
      call(R"({"name": "a", "limit": 1, "files": [], "addons": [], "x": 1e400})"),
      // lists and records
      call(R"({"name": "a", "addons": []})"), call(R"({"name": "a", "files": {}, "addons": []})"),
      call(R"({"name": "a", "files": [1], "addons": []})"),
      call(R"({"name": "a", "files": [{"path": "a", "size": 1}], "addons": []})"),
      call(R"({"name": "a", "files": [{"path": "a", "sha256": "x", "size": -4}], "addons": []})"),
      call(R"({"name": "a", "files": [{"path": "a", "sha256": "x", "size": 1}, [[]]], "addons": []})"),
      call(R"({"name": "a", "files": [], "addons": [["n", "v", "f"]]})"),
      call(R"({"name": "a", "files": [], "addons": [["n", "v", "f", 4]]})"),
      call(R"({"name": "a", "files": [], "addons": [["n", "v", "f", "u", "x"]]})"),
      call(R"({"name": "a", "files": [], "addons": [{"name": "n"}]})"),
      call(R"({"name": "a", "files": [], "addons": ["x"]})"),
      call(R"({"name": "a", "files": [], "addons": [], "keep": 5})"),
      call(R"({"name": "a", "files": [], "addons": [], "keep": {"path": "p"}})"),
      // the real commands' own arguments
      call(R"({"files": [{"path": "a", "sha256": "x", "size": 1}], "baseUrl": "u", "fullCheck": false})"),
      call(R"({"files": [{"path": "a", "sha256": "x", "size": 1}], "baseUrl": 7})"),
      call(R"({"files": [{"path": "a", "url": "u", "size": 1}], "gamePath": "/g"})"),
      call(R"({"gamePath": null, "pendingArchive": null})")};
  for (const auto& text : cases) expect_same_reading(text);
}

// Covers the message around the arguments and texts that fail to parse. In the two long objects
// sixteen different members come before the repeated one, so a repeat must still be noticed among
// many. The byte FF never occurs in UTF-8, and C3 opens a two-byte character that the closing
// quote cuts short. Several texts combine an integer of 2^64 with a later fault, such as trailing
// text, a bad byte or deep nesting, and both readers must still give the same error text.
TEST(CallMessageReading, MessagesReadAsByTheJsonValueReader) {
  const std::string cases[] = {
      // members given twice, in the arguments and around them
      call(R"({"name": "a", "name": "b", "files": [], "addons": []})"),
      call(R"({"name": "a", "files": [{"path": "a", "path": "b", "sha256": "x", "size": 1}], "addons": []})"),
      call(R"({"files": [{"x": 1, "x": [{"y": 1, "y": 2}]}], "z": 1, "z": {"w": 1, "w": 2}})"),
      R"({"cmd": "sample", "cmd": "check_client_updates", "args": {}})",
      R"({"id": {"a": 1, "a": 2}, "cmd": "sample", "args": {"b": 1, "b": 2}, "id": 3})",
      R"({"cmd": "sample", "args": {"name": "first"}, "args": {"name": "second", "files": [], "addons": []}})",
      R"({"cmd": "sample", "args": {"a0": 0, "a1": 1, "a2": 2, "a3": 3, "a4": 4, "a5": 5, "a6": 6, "a7": 7,
            "a8": 8, "a9": 9, "a10": 10, "a11": 11, "a12": 12, "a13": 13, "a14": 14, "a15": 15, "a3": 16}})",
      R"({"m0": 0, "m1": 1, "m2": 2, "m3": 3, "m4": 4, "m5": 5, "m6": 6, "m7": 7, "m8": 8, "m9": 9, "m10": 10,
            "m11": 11, "m12": 12, "m13": 13, "m14": 14, "cmd": "sample", "m2": [2], "args": {}})",
      // texts that are no call at all
      "", " ", "\xEF\xBB\xBF{}", "{} x", "{\"cmd\": \"\xFF\"}", "{\"cmd\": \"sample\", \"args\": {\"name\": \"\xC3\"}}",
      "[]", "5", R"("text")", "null", R"({"cmd": "sample", "args": {)", R"({"cmd": "sample", "args": {"n": 01}})",
      R"({"cmd": "sample", "args": {"n": 18446744073709551616}} x)",
      "{\"cmd\": \"sample\", \"args\": {\"n\": 18446744073709551616, \"s\": \"\xFF\"}}",
      R"({"cmd": "sample", "args": )" + std::string(1100, '[') + std::string(1100, ']') + "}",
      R"({"cmd": "sample", "args": [18446744073709551616, )" + std::string(1100, '[') + std::string(1100, ']') + "]}"};
  for (const auto& text : cases) expect_same_reading(text);
}

}  // namespace
}  // namespace launcher
