/*
 * Turns parse events into a value by keeping a stack of open containers. An opening event pushes
 * one; a closing event pops it and places it in its parent just as a scalar is placed. In an
 * object, key() records the name and its slot, which the next place() at that level uses. A value
 * placed while the stack is empty becomes the root, which take() hands over after the parse.
 */
#include "launcher/app/json_builder.h"

#include <algorithm>
#include <utility>

namespace launcher {

namespace {

// Objects up to this size are searched for a repeated name; larger ones
// keep an index of their names.
constexpr std::size_t kSearchLimit = 16;

// What the JSON library's parser passes for a size it does not know.
constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

using Members = Json::object_t::Container;

}  // namespace

bool JsonBuilder::key(string_t& name) {
  Container& parent = open_.back();
  const auto& members = static_cast<const Members&>(parent.value.get_ref<const Json::object_t&>());
  if (members.size() < kSearchLimit) {
    const auto found = std::ranges::find_if(members, [&](const auto& m) { return m.first == name; });
    parent.name_at = static_cast<std::size_t>(found - members.begin());
  } else {
    const auto found = parent.index.find(name);
    parent.name_at = found == parent.index.end() ? members.size() : found->second;
  }
  if (parent.name_at < members.size()) repeated_.push_back(RepeatedMember{.name = name, .depth = open_.size()});
  parent.name = std::move(name);
  return true;
}

Result<Json> JsonBuilder::take(bool parsed) {
  // A recorded refusal wins over the parser's own result. Both error_ and root_ are moved out, so
  // this is for one call after parsing.
  if (!error_.empty()) return failure(std::move(error_));
  if (!parsed || !done_) return failure("incomplete JSON text");
  return std::move(root_);
}

bool JsonBuilder::refuse(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
  return false;
}

bool JsonBuilder::depth_allowed() {
  // With a limit of 2, a value inside one container passes and a value inside two does not.
  if (open_.size() < max_depth_) return true;
  too_deep_ = true;
  return when_too_deep_ == TooDeep::read_on || refuse("JSON nested too deeply");
}

bool JsonBuilder::open(Json container, std::size_t size) {
  if (!depth_allowed()) return false;
  if (size != kUnknownSize && container.is_object()) {
    container.get_ref<Json::object_t&>().reserve(size);
  } else if (size != kUnknownSize) {
    container.get_ref<Json::array_t&>().reserve(size);
  }
  open_.push_back(Container{.value = std::move(container), .name = {}, .name_at = 0, .index = {}});
  return true;
}

bool JsonBuilder::close() {
  // Moved out before the pop destroys the container; place() then finds the parent on top.
  Json value = std::move(open_.back().value);
  open_.pop_back();
  return place(std::move(value));
}

bool JsonBuilder::place(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    done_ = true;
    return true;
  }
  Container& parent = open_.back();
  if (parent.value.is_array()) {
    parent.value.get_ref<Json::array_t&>().push_back(std::move(value));
    return true;
  }
  auto& members = static_cast<Members&>(parent.value.get_ref<Json::object_t&>());
  // A repeated name keeps its first place and takes the last value.
  if (parent.name_at < members.size()) {
    members[parent.name_at].second = std::move(value);
    return true;
  }
  // The name is indexed before the next line moves it away. The seventeenth member is the first
  // added here, at position 16; the first sixteen are indexed together below.
  if (members.size() >= kSearchLimit) parent.index.emplace(parent.name, members.size());
  members.emplace_back(std::move(parent.name), std::move(value));
  if (members.size() == kSearchLimit) {
    for (std::size_t i = 0; i < members.size(); ++i) parent.index.emplace(members[i].first, i);
  }
  return true;
}

}  // namespace launcher
