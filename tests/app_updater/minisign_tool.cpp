/*
 * Provides helpers for tests: keys and signatures made by running the minisign program through the
 * shell, Base64 through libsodium, whole-file reads and writes, and an HTTPS-capable POST through
 * libcurl. The constructor writes the key pair into the object's own temporary directory, and
 * later signing reads the secret key from there. A failed command is raised as an exception, while
 * a failed transfer is reported as status 0.
 */
#include "minisign_tool.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace quillow::testing {
namespace {

// Single quotes keep blanks and shell characters literal, so the path must not contain a single
// quote itself.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& command) {
  // Input from /dev/null keeps the command from waiting at a prompt. Its output is dropped, so the
  // exception carries just the command.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

}  // namespace

MinisignTool::MinisignTool() : pub_(dir_.path() / "key.pub"), sec_(dir_.path() / "key.sec") {
  // -W makes a key without a password, which lets later signing run unattended.
  run("minisign -G -W -p " + quoted(pub_) + " -s " + quoted(sec_));
}

std::string MinisignTool::public_key_text() const { return read_file(pub_); }
std::string MinisignTool::public_key_base64() const { return base64(public_key_text()); }

std::string MinisignTool::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                               bool legacy) const {
  auto sig = dir_.path() / "out.minisig";
  // Signatures share one output path. With the old file gone, a stale signature cannot be read
  // back as the new one.
  std::filesystem::remove(sig);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(sec_) + " -m " + quoted(file) + " -x " +
      quoted(sig) + " -t '" + trusted_comment + "'");
  return read_file(sig);
}

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  // The length includes the terminating zero: 3 input bytes need 4 characters plus 1. The return
  // below relies on that zero to find the end.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

long post_octets(const std::string& url, const std::string& bytes, const std::filesystem::path& ca_file,
                 const std::string& content_type) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
  auto ca = ca_file.string();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl does not copy this buffer, so it has to live until the transfer ends. The explicit size
  // keeps zero bytes in the body from ending it early.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Claims the whole response body as consumed and drops it; returning a smaller number would make
  // curl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace quillow::testing
