#include "launcher/app/call_message.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "launcher/app/document_json.h"

namespace launcher {

namespace {

constexpr std::string_view kArgs = "args";

// Repeated names are looked up as parse_json_text's converter does: small
// objects by search, large ones through a set of names.
class NameSet {
 public:
  explicit NameSet(std::size_t size) : large_(size >= kSearchLimit) {}

  // False when the name was seen before.
  bool insert(std::string_view name) {
    if (large_) return set_.insert(name).second;
    if (std::ranges::find(list_, name) != list_.end()) return false;
    list_.push_back(name);
    return true;
  }

 private:
  static constexpr std::size_t kSearchLimit = 16;
  bool large_;
  std::vector<std::string_view> list_;
  std::unordered_set<std::string_view> set_;
};

// Notes the members given twice inside element, in the order the converter
// notes them (a member after whatever repeats inside its value), without
// building a value.
void note_repeated(simdjson::dom::element element, std::size_t depth, ParsedJson& parsed) {
  if (element.type() == simdjson::dom::element_type::ARRAY) {
    const simdjson::dom::array array = element.get_array().value_unsafe();
    for (auto item : array) note_repeated(item, depth + 1, parsed);
    return;
  }
  if (element.type() != simdjson::dom::element_type::OBJECT) return;
  const simdjson::dom::object object = element.get_object().value_unsafe();
  const std::size_t object_depth = depth + 1;
  NameSet names(object.size());
  for (auto field : object) {
    const bool repeated = !names.insert(field.key);
    note_repeated(field.value, object_depth, parsed);
    if (repeated) {
      parsed.repeated_members.emplace_back(field.key);
      parsed.repeated_member_depths.push_back(object_depth);
    }
  }
}

}  // namespace

CallMessage::CallMessage() = default;
CallMessage::CallMessage(CallMessage&& other) noexcept = default;
CallMessage& CallMessage::operator=(CallMessage&& other) noexcept = default;
CallMessage::~CallMessage() = default;

Result<CallMessage> CallMessage::read(std::string_view text) {
  CallMessage message;
  if (text.starts_with("\xEF\xBB\xBF")) return failure("byte-order mark before JSON text");
  message.parser_ = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  if (const auto error = message.parser_->parse(text.data(), text.size()).get(root); error != simdjson::SUCCESS) {
    if (error != simdjson::NUMBER_ERROR) return failure(simdjson::error_message(error));
    // A number past 64 bits: the general reader takes the text, and the
    // arguments are decoded from its value.
    auto parsed = parse_json_text(text);
    if (!parsed) return failure(std::move(parsed.error()));
    message.parser_.reset();
    message.head_ = std::move(*parsed);
    if (message.head_.value.is_object()) {
      auto& head = message.head_.value;
      if (const auto found = head.find(kArgs); found != head.end()) {
        message.tree_args_ = std::move(*found);
        head.erase(found);
      }
    }
    return message;
  }

  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    message.head_.value = document_json(root, 0, message.head_);
    return message;
  }
  // The top level as the converter builds it: a repeated member keeps its
  // first place and takes the last value.
  constexpr std::size_t kDepth = 1;
  Json head = Json::object();
  NameSet names(object.size());
  for (auto field : object) {
    const bool repeated = !names.insert(field.key);
    if (field.key == kArgs) {
      note_repeated(field.value, kDepth, message.head_);
      message.args_ = field.value;
    } else {
      Json value = document_json(field.value, kDepth, message.head_);
      if (repeated) {
        head[std::string(field.key)] = std::move(value);
      } else {
        auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(head.get_ref<Json::object_t&>());
        members.emplace_back(std::string(field.key), std::move(value));
      }
    }
    if (repeated) {
      message.head_.repeated_members.emplace_back(field.key);
      message.head_.repeated_member_depths.push_back(kDepth);
    }
  }
  message.head_.value = std::move(head);
  return message;
}

ArgsView CallMessage::args() const {
  static const Json kNoArgs = Json::object();
  if (args_) return *args_;
  if (tree_args_) return std::cref(*tree_args_);
  return std::cref(kNoArgs);
}

}  // namespace launcher
