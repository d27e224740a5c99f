#include "sync/contacts.h"

#include <fmt/format.h>

#include "core/json.h"

namespace zv::sync {

namespace {

// Streams the reply once; every element is read as it arrives (the SAX events stand in
// for the element-by-element reader), and the first refusal stops the parse.
class ContactsReader : public nlohmann::json_sax<Json> {
 public:
  std::vector<Contact> contacts;
  std::string problem;
  bool saw_contacts = false;

  bool null() override { return scalar("null", true, std::nullopt); }
  bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v), false, std::nullopt); }
  bool number_integer(number_integer_t v) override { return scalar(fmt::format("integer `{}`", v), false, std::nullopt); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(fmt::format("integer `{}`", v), false, std::nullopt); }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(fmt::format("floating point `{}`", v), false, std::nullopt);
  }
  bool string(string_t& v) override { return scalar(fmt::format("string \"{}\"", v), false, v); }
  bool binary(binary_t&) override { return scalar("byte array", false, std::nullopt); }

  bool start_object(std::size_t) override { return open("map", true); }
  bool start_array(std::size_t) override { return open("sequence", false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      top_key_ = k;
      if (k == "contacts") {
        if (saw_contacts) return refuse("duplicate field `contacts`");
        saw_contacts = true;
      }
    } else if (depth_ == 3 && element_is_object_) {
      field_ = k;
      if (k == "email" && element_email_) return refuse("duplicate field `email`");
      if (k == "name" && element_name_seen_) return refuse("duplicate field `name`");
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return refuse(what);
  }

 private:
  bool refuse(std::string text) {
    if (problem.empty()) problem = std::move(text);
    return false;
  }
  bool in_contacts() const { return depth_ >= 2 && top_key_ == "contacts"; }

  // A value that is not a container.
  bool scalar(const std::string& described, bool is_null, const std::optional<std::string>& text) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return refuse(fmt::format("invalid type: {}, expected a map", described));
    if (depth_ == 1) {
      if (top_key_ == "contacts") return refuse(fmt::format("invalid type: {}, expected a sequence", described));
      return true;
    }
    if (!in_contacts()) return true;
    if (depth_ == 2) return refuse(fmt::format("invalid type: {}, expected struct Contact", described));
    // depth 3: a member of an element
    if (element_is_object_) {
      if (field_ == "email") {
        if (!text) return refuse(fmt::format("invalid type: {}, expected a string", described));
        element_email_ = *text;
      } else if (field_ == "name") {
        if (!text && !is_null) return refuse(fmt::format("invalid type: {}, expected a string", described));
        element_name_seen_ = true;
        element_name_ = text;
      }
      return true;
    }
    ++position_;
    if (position_ == 1) {
      if (!text) return refuse(fmt::format("invalid type: {}, expected a string", described));
      element_email_ = *text;
    } else if (position_ == 2) {
      if (!text && !is_null) return refuse(fmt::format("invalid type: {}, expected a string", described));
      element_name_ = text;
    } else {
      return refuse("invalid length 3, expected struct Contact with 2 elements");
    }
    return true;
  }

  bool open(const char* kind, bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      if (!object) return refuse("invalid type: sequence, expected a map");
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (top_key_ == "contacts") {
        if (object) return refuse("invalid type: map, expected a sequence");
        depth_ = 2;
      } else {
        skip_ = 1;  // another key's value, whatever it holds
      }
      return true;
    }
    if (depth_ == 2) {  // an element
      depth_ = 3;
      element_is_object_ = object;
      element_email_.reset();
      element_name_.reset();
      element_name_seen_ = false;
      position_ = 0;
      field_.clear();
      return true;
    }
    // depth 3: a container inside an element
    if (element_is_object_ && field_ != "email" && field_ != "name") {
      skip_ = 1;
      return true;
    }
    return refuse(fmt::format("invalid type: {}, expected a string", kind));
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (depth_ == 3) {
      depth_ = 2;
      if (!element_is_object_ && position_ < 2)
        return refuse(fmt::format("invalid length {}, expected struct Contact with 2 elements", position_));
      if (!element_email_) return refuse("missing field `email`");
      contacts.push_back({*element_email_, element_name_});
      return true;
    }
    if (depth_ == 2) {
      depth_ = 1;
      top_key_.clear();
      return true;
    }
    if (depth_ == 1) {
      depth_ = 0;
      if (!saw_contacts) return refuse("missing field `contacts`");
    }
    return true;
  }

  int depth_ = 0;  // 1: the reply object, 2: the contacts array, 3: an element
  int skip_ = 0;   // open containers of a value being skipped
  std::string top_key_;
  bool element_is_object_ = true;
  std::string field_;
  std::optional<std::string> element_email_;
  std::optional<std::string> element_name_;
  bool element_name_seen_ = false;
  int position_ = 0;
};

}  // namespace

Result<std::vector<Contact>> read_team_contacts_reply(std::string_view text) {
  ContactsReader reader;
  const bool ok = Json::sax_parse(text, &reader);
  if (!ok || !reader.problem.empty()) return fail(reader.problem.empty() ? "invalid reply" : reader.problem);
  return std::move(reader.contacts);
}

}  // namespace zv::sync
