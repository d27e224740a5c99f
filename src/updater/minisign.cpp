/*
 * Decides whether a package digest was signed by the holder of a given key for a given version.
 * verify_package parses both Base64 files, compares key ids, checks the signature over the digest,
 * then the global signature over that signature and the trusted comment. The comment's version is
 * read last, because until the global signature holds the comment could be any text. The parsers
 * check layout and sizes; whether the contents match is left to verify_package.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

namespace zv::updater {

namespace {

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Rounded up to hold any decoded length: 56 characters give 45 bytes of room for a 42-byte key.
  // The resize below trims it.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so a space or newline inside the text is refused. Because `end` is
  // passed, libsodium reports where it stopped instead of failing on leftover text, hence the
  // comparison with the end of the input.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text file: a last newline ends the last line, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded bytes must outlive them. "a\nb\n" gives two lines,
  // and an empty line in the middle is kept.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, const unsigned char* from) {
  // Reads exactly N bytes unchecked; callers compare the decoded size first.
  std::copy_n(from, N, to.begin());
}

}  // namespace

Result<MinisignKey> parse_public_key(std::string_view base64_file) {
  const auto unreadable = [] { return fail("the package's public key can't be read"); };
  const auto file = from_base64(base64_file);
  if (!file) return unreadable();
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return unreadable();
  const auto key = from_base64(lines[1]);
  // 42 bytes: 2 of algorithm, 8 of key id, 32 of key. The mark here is "Ed", while verify_package
  // wants "ED" in the signature.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return unreadable();
  MinisignKey out;
  copy_into(out.key_id, key->data() + 2);
  copy_into(out.key, key->data() + 10);
  return out;
}

Result<MinisignSignature> parse_signature(std::string_view base64_file) {
  if (base64_file.size() > kSignatureMaxBytes) return fail(kSignatureUnreadable);
  const auto file = from_base64(base64_file);
  if (!file) return fail(kSignatureUnreadable);
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  // Ends in a space, which is cut off with the label so that the stored comment is exactly the
  // text the global signature covers.
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return fail(kSignatureUnreadable);
  }
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kSignatureUnreadable);
  MinisignSignature out;
  copy_into(out.algorithm, sig->data());
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(out.global_signature, global->data());
  return out;
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kKey = "version:";
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const auto token = comment.substr(0, end);
    // The first token that begins with the key wins, so "subversion:2.1.5" doesn't match. A bare
    // "version:" gives an empty string, not none.
    if (token.starts_with(kKey)) return std::string(token.substr(kKey.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<void> verify_package(std::string_view public_key_b64, std::string_view signature_b64, const Digest& digest,
                            std::string_view version) {
  const auto key = ZV_TRY(parse_public_key(public_key_b64));
  const auto sig = ZV_TRY(parse_signature(signature_b64));
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return fail(kSignatureUnreadable);
  // The id is just a label that picks out a wrong key early; the proof is the signature check that
  // follows.
  if (sig.key_id != key.key_id) return fail(kSignatureMismatch);
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return fail(kSignatureMismatch);
  }
  // The globally signed message is the 64 signature bytes followed directly by the comment, with
  // no label or newline between.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return fail(kSignatureMismatch);
  }
  const auto signed_for = signed_version(sig.trusted_comment);
  if (!signed_for) return fail("the package's signature names no version");
  // Compared as text, not by precedence: "2.1.5+a" and "2.1.5" differ here although
  // compare_versions ranks them equal.
  if (*signed_for != version) return fail("the package is signed for version {}, not {}", *signed_for, version);
  return {};
}

}  // namespace zv::updater
