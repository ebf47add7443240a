#pragma once

// Builds a Json value from the JSON library's parse events in time linear in
// its size. The ordered object type searches all members on every insert,
// which made large objects quadratic: members are appended directly instead,
// with an index of names for large objects.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

class JsonBuilder final : public nlohmann::json_sax<Json> {
 public:
  // What happens to a value lying in max_depth or more containers.
  enum class TooDeep {
    refuse,   // the parse stops there with "JSON nested too deeply"
    read_on,  // the value is kept and too_deep() says so once the text is read
  };

  JsonBuilder(std::size_t max_depth, TooDeep when_too_deep) : max_depth_(max_depth), when_too_deep_(when_too_deep) {}

  // An object member whose name came before in the same object; it keeps
  // its first place and takes the last value. depth: the containers around
  // the member, its own object included.
  struct RepeatedMember {
    std::string name;
    std::size_t depth;
  };

  bool null() override { return add(Json()); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return refuse("binary value in a JSON text"); }
  bool start_object(std::size_t size) override { return open(Json::object(), size); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t size) override { return open(Json::array(), size); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return refuse(e.what());
  }

  // The value, or why the text was refused. parsed: what the parser answered.
  Result<Json> take(bool parsed);
  bool too_deep() const { return too_deep_; }
  // In the order their names appear in the text.
  const std::vector<RepeatedMember>& repeated_members() const { return repeated_; }

 private:
  struct Container {
    Json value;
    std::string name;                                    // of the member whose value comes next
    std::size_t name_at = 0;                             // its place, the end for a new name
    std::unordered_map<std::string, std::size_t> index;  // names of a large object
  };

  bool refuse(std::string reason);
  // Counted as the JSON library's parser callbacks count depth: the
  // containers a value lies in.
  bool depth_allowed();
  // size: the number of members or items, when known beforehand.
  bool open(Json container, std::size_t size);
  bool close();
  bool add(Json value) { return depth_allowed() && place(std::move(value)); }
  bool place(Json value);

  std::size_t max_depth_;
  TooDeep when_too_deep_;
  std::vector<Container> open_;
  std::vector<RepeatedMember> repeated_;
  Json root_;
  bool done_ = false;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace launcher
