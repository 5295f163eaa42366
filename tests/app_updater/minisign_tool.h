#pragma once

#include <support/temp_env.h>

#include <filesystem>
#include <string>

namespace quillow::testing {

// A key pair made by the minisign command-line tool, which signs files too.
class MinisignTool {
 public:
  MinisignTool();
  const std::filesystem::path& public_key_file() const { return pub_; }
  std::string public_key_text() const;
  std::string public_key_base64() const;  // the key file's text in Base64, as builds carry it

  // The signature file's text for `file` (prehashed unless legacy).
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "timestamp:1 file:pkg",
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::filesystem::path pub_, sec_;
};

std::string base64(std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// POSTs bytes as `content_type` to a loopback URL (the stand-in's test CA
// trusted); the status, 0 when nothing answered.
long post_octets(const std::string& url, const std::string& bytes, const std::filesystem::path& ca_file,
                 const std::string& content_type = "application/octet-stream");

}  // namespace quillow::testing
