/*
 * Parses minisign public keys and signatures and checks them with libsodium against a package in
 * memory or on disk. Both parsers bring their input to lines, decode the Base64 ones and copy
 * bytes at fixed offsets into plain structs. The verify functions take these structs, start
 * libsodium and compare key ids, then check the signature over the message or its digest, and last
 * the global signature over that signature and the trusted comment. Failures come back as error
 * text.
 */
#include <app_updater/minisign.h>

#include <core/crypto.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillow::app_updater {
namespace {

// Blanks inside a Base64 line are skipped.
constexpr char kBase64Blanks[] = " \t\r\n";

constexpr std::string_view kBadSignature = "The update package's signature does not match the package.";

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so 0 and 1 both mean ready. The
  // static keeps the first outcome, a failure included, for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string_view strip_blanks(std::string_view line) {
  line = strip_line_end(line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The lines that hold more than blanks, each without its line end only: a
// trusted comment's trailing blanks are part of what was signed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller must keep that string alive and unchanged while it
  // uses them. Dropping blank lines lets a signature file with extra newlines still count as four
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = strip_line_end(text.substr(0, nl));
    if (!strip_blanks(line).empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The text itself when it holds the marker, else its Base64 decoding.
std::optional<std::string> decoded_text(std::string_view text, std::string_view marker) {
  if (text.find(marker) != std::string_view::npos) return std::string(text);
  auto bytes = base64_decode(strip_blanks(text), kBase64Blanks);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::expected<void, std::string> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return std::unexpected(std::string("The signature library could not start."));
  // A matching id proves nothing about the package; it gives a clear error for a wrong key before
  // the signature checks run.
  if (key.key_id != sig.key_id) {
    return std::unexpected(std::string("The update was signed with a different key than the one this build trusts."));
  }
  return {};
}

std::expected<void, std::string> verify_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The signed bytes are the 64 signature bytes directly followed by the comment, without its
  // prefix or line end. One trimmed or changed byte makes the check fail.
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("The update signature's trusted comment does not match its signature."));
  }
  return {};
}

// `data` is the raw message in the legacy form and the digest in the prehashed one. Both
// signatures must pass: the global one covers the comment and the first signature, not the package
// bytes.
std::expected<void, std::string> verify_digest_or_message(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                          const std::uint8_t* data, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0) {
    return std::unexpected(std::string(kBadSignature));
  }
  return verify_global(key, sig);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto fail = [](std::string why) { return std::unexpected("Invalid update public key: " + why); };
  auto trimmed = strip_blanks(text);
  std::string file;
  // 42 bytes make 56 Base64 characters without padding, and the leading bytes 'E' 'd' encode to
  // "RW", which is how a bare key line is told from the whole-file forms.
  if (trimmed.starts_with("RW") && trimmed.size() == 56) {
    file = std::string(trimmed);
  } else if (auto decoded = decoded_text(text, "untrusted comment:")) {
    file = std::move(*decoded);
  } else {
    return fail("not a minisign public key");
  }
  std::string_view key_line;
  for (auto line : lines_of(file)) {
    if (line.starts_with("untrusted comment:")) continue;
    key_line = strip_blanks(line);
    break;
  }
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. If no key line was
  // found, the view is still empty and fails here.
  auto bytes = base64_decode(key_line, kBase64Blanks);
  if (!bytes || bytes->size() != 42) return fail("the key line is not 42 bytes of Base64");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("unsupported key algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  auto fail = [](std::string why) { return std::unexpected("Invalid update signature: " + why); };
  auto decoded = decoded_text(text, "untrusted comment:");
  if (!decoded) return fail("not a minisign signature");
  auto lines = lines_of(*decoded);
  if (lines.size() != 4) return fail("expected four lines");
  if (!lines[0].starts_with("untrusted comment:")) return fail("missing the untrusted comment");
  // The last space belongs to the prefix, not to the comment. Since lines keep their trailing
  // blanks, an empty comment still matches.
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("missing the trusted comment");
  auto sig = base64_decode(strip_blanks(lines[1]), kBase64Blanks);
  if (!sig || sig->size() != 74) return fail("the signature line is not 74 bytes of Base64");
  MinisignSignature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return fail("unsupported signature algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(strip_blanks(lines[3]), kBase64Blanks);
  if (!global || global->size() != 64) return fail("the global signature is not 64 bytes of Base64");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> message) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (!sig.prehashed) return verify_digest_or_message(key, sig, message.data(), message.size());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // The hash takes no key. Its output length is an input to BLAKE2b, so a shorter digest would not
  // be a prefix of this one and the signature would not match.
  crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
  return verify_digest_or_message(key, sig, digest.data(), digest.size());
}

std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                      const std::filesystem::path& file) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  // fstat asks the open descriptor, so type and size belong to the file that is read below, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("The update package is not a regular file."));
  }
  std::expected<void, std::string> result;
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
      // A read may return less than a full chunk, so `got` bytes are hashed and not the chunk
      // size. EINTR is a signal that came before any data and is retried; 0 is the end of the
      // file.
      auto got = ::read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result = std::unexpected(std::string(std::strerror(errno)));
        break;
      }
      if (got == 0) break;
      crypto_generichash_update(&state, chunk.data(), static_cast<std::size_t>(got));
    }
    // `result` starts as success and holds an error only after a failed read. The hash then covers
    // just part of the file, so it is not checked.
    if (result) {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash_final(&state, digest.data(), digest.size());
      result = verify_digest_or_message(key, sig, digest.data(), digest.size());
    }
  } else if (st.st_size == 0) {
    // mmap refuses a length of 0, so an empty file is verified as an empty message.
    result = verify_digest_or_message(key, sig, nullptr, 0);
  } else {
    // The legacy check needs the whole message in one buffer, and the mapping must last until that
    // call returns.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      result = std::unexpected(std::string(std::strerror(errno)));
    } else {
      result = verify_digest_or_message(key, sig, static_cast<const std::uint8_t*>(mapped),
                                        static_cast<std::size_t>(st.st_size));
      ::munmap(mapped, static_cast<std::size_t>(st.st_size));
    }
  }
  ::close(fd);
  return result;
}

}  // namespace quillow::app_updater
