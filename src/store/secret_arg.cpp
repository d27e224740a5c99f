/*
 * Takes a secret out of a command call's JSON. The optional reader settles the missing and null
 * cases itself and leaves the rest to the required one.
 */
#include "store/secret_arg.h"

namespace zv::store {

Result<SecretBytes> read(commands::detail::CallContext& c, const SecretArg& p) {
  using namespace commands::detail;
  Json* args = std::get_if<Json>(&c.call.args);
  if (!args) return fail(invalid_args(p.key, c.call.name, bytes_payload_detail(c.call.name, p.key)));
  // Arguments that are JSON but not an object count as a missing key.
  auto it = args->is_object() ? args->find(p.key) : args->end();
  if (!args->is_object() || it == args->end())
    return fail(invalid_args(p.key, c.call.name, missing_key_detail(c.call.name, p.key)));
  // The reason names the type only: type_name would quote a text, and this one is secret.
  if (!it->is_string()) return fail(invalid_args(p.key, c.call.name, convert<std::string>(*it).error().message));
  // A reference, not a copy: take must work on the call's own string.
  auto& text = it->get_ref<std::string&>();
  return SecretBytes::take(text);
}

Result<std::optional<SecretBytes>> read(commands::detail::CallContext& c, const OptSecretArg& p) {
  Json* args = std::get_if<Json>(&c.call.args);
  if (args && args->is_object()) {
    auto it = args->find(p.key);
    if (it == args->end() || it->is_null()) return std::optional<SecretBytes>();
  }
  // Bytes payloads, non-object arguments and wrong types come here for the usual error texts.
  return std::optional<SecretBytes>(ZV_TRY(read(c, SecretArg(p.key))));
}

}  // namespace zv::store
