/*
 * Finds command arguments by key and words the errors for those that can't be read. A reader calls
 * find_member first, picks a detail text if that gives nothing usable, and wraps it with
 * invalid_args; type_name describes a value of the wrong type.
 */
#include "commands/command.h"

namespace zv::commands::detail {

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // dump keeps the quotes and escapes, so the text "1" can't be mistaken for the number 1.
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must register the state during start-up "
      "before using this command",
      field, command);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

const Json* find_member(const CommandCall& call, std::string_view key, bool* bytes) {
  *bytes = std::holds_alternative<BytesPayload>(call.args);
  if (*bytes) return nullptr;
  const Json& args = std::get<Json>(call.args);
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // Points into the call's own arguments. A member holding JSON null is still found.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace zv::commands::detail
