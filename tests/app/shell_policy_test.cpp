// The shell's rules that need no display: which files the scoped scheme
// may read, the policy put into the page document, the engine's flags and
// the protocol client's handshake.

#include <shell/asset_scope.h>
#include <shell/page_policy.h>
#include <support/cdp_client.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace quillow::shell {
namespace {

namespace fs = std::filesystem;

class ScopedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillow-scope-" + std::to_string(std::random_device{}()));
    pets_ = root_ / "data" / "pets";
    fs::create_directories(pets_ / "p1" / "clip");
    touch(pets_ / "p1" / "avatar.webp");
    touch(pets_ / "p1" / "clip" / "000.webp");
    touch(root_ / "data" / "quillow.sqlite3");
    touch(root_ / "secret.txt");
    fs::create_symlink(root_ / "secret.txt", pets_ / "p1" / "escape.webp");
    fs::create_symlink(pets_ / "p1" / "avatar.webp", pets_ / "p1" / "alias.webp");
    fs::create_directories(root_ / "pets-other");
    touch(root_ / "data" / "pets-other.webp");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root_, pets_;
};

TEST_F(ScopedFiles, only_regular_files_below_the_pets_folder_are_served) {
  struct Case {
    std::string name;
    std::string requested;
    std::optional<AssetRefusal> refusal;  // nullopt: served
  };
  const std::vector<Case> cases = {
      {"avatar", (pets_ / "p1/avatar.webp").string(), std::nullopt},
      {"clip frame", (pets_ / "p1/clip/000.webp").string(), std::nullopt},
      {"link to a file inside", (pets_ / "p1/alias.webp").string(), std::nullopt},
      {"dot segments staying inside", (pets_ / "p1/clip/../avatar.webp").string(), std::nullopt},
      {"missing file inside", (pets_ / "p1/none.webp").string(), AssetRefusal::not_found},
      {"a folder inside", (pets_ / "p1/clip").string(), AssetRefusal::not_found},
      {"the pets folder itself", pets_.string(), AssetRefusal::outside_scope},
      {"database beside it", (root_ / "data/quillow.sqlite3").string(), AssetRefusal::outside_scope},
      {"dot segments leaving", (pets_ / "p1/../../quillow.sqlite3").string(), AssetRefusal::outside_scope},
      {"link leaving", (pets_ / "p1/escape.webp").string(), AssetRefusal::outside_scope},
      {"sibling with the same prefix", (root_ / "data/pets-other.webp").string(), AssetRefusal::outside_scope},
      {"missing file outside", (root_ / "none.txt").string(), AssetRefusal::outside_scope},
      {"relative path", "p1/avatar.webp", AssetRefusal::outside_scope},
      {"empty", "", AssetRefusal::not_found},
      {"embedded NUL", (pets_ / "p1/avatar.webp").string() + std::string(1, '\0') + "x", AssetRefusal::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = resolve_scoped_file(pets_, c.requested);
    if (!c.refusal) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, fs::canonical(c.requested));
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), *c.refusal);
    }
  }
}

TEST_F(ScopedFiles, a_pets_folder_that_is_a_link_is_resolved_first) {
  const fs::path link = root_ / "pets-link";
  fs::create_directory_symlink(pets_, link);
  auto served = resolve_scoped_file(link, (pets_ / "p1/avatar.webp").string());
  ASSERT_TRUE(served.has_value());
  auto refused = resolve_scoped_file(link, (root_ / "secret.txt").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AssetRefusal::outside_scope);
}

TEST(PageDocument, policy_is_the_first_element_of_the_head) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy("") + "\">";
  const std::string with_script =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy("<script></script>") + "\">";
  struct Case {
    std::string html, expected;
  };
  const std::vector<Case> cases = {
      {"<!doctype html><html><head><meta charset=\"UTF-8\"><title>Q</title></head></html>",
       "<!doctype html><html><head>" + meta + "<meta charset=\"UTF-8\"><title>Q</title></head></html>"},
      {"<HTML><HEAD lang=\"x\">\n<script></script></HEAD>",
       "<HTML><HEAD lang=\"x\">" + with_script + "\n<script></script></HEAD>"},
      {"<html><header></header><head></head>", "<html><header></header><head>" + meta + "</head>"},
      {"<!DOCTYPE html><body>x</body>", "<!DOCTYPE html>" + meta + "<body>x</body>"},
      {"<p>x</p>", meta + "<p>x</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(with_content_security_policy(c.html), c.expected);
  }
}

TEST(PageDocument, policy_keeps_everything_to_our_own_schemes) {
  const std::string csp = content_security_policy("");
  EXPECT_NE(csp.find("default-src 'self' quillow:"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_EQ(csp.find('*'), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
}

TEST(PageDocument, inline_scripts_run_by_their_hash_only) {
  const std::string html =
      "<html><head><script type=\"module\" src=\"/src/main.tsx\"></script></head>"
      "<body><SCRIPT>if(!Object.hasOwn){x()}</SCRIPT></body></html>";
  EXPECT_EQ(inline_script_hashes(html),
            (std::vector<std::string>{"'sha256-2MLRrF+jxfAwGa9RNQNZGW39tubk3PrPRv9Dvnq9wT0='"}));
  const std::string csp = content_security_policy(html);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-2MLRrF+jxfAwGa9RNQNZGW39tubk3PrPRv9Dvnq9wT0=';"), std::string::npos)
      << csp;
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
}

TEST(PageDocument, pictures_come_from_the_https_origins_of_the_service) {
  struct Case {
    std::vector<std::string> urls;
    std::string images;
  };
  const std::vector<Case> cases = {
      {{"https://api.example.com", "https://dl.example.com/packs/"},
       "img-src 'self' quillow: quillow-asset: data: blob: https://api.example.com https://dl.example.com;"},
      {{"https://127.0.0.1:8787", "https://127.0.0.1:8787"},
       "img-src 'self' quillow: quillow-asset: data: blob: https://127.0.0.1:8787;"},
      // Plain http, and texts that would add a source or a directive, are left out.
      {{"http://api.example.com", "https://a.example.com; script-src *", "https://b.example.com 'unsafe-inline'", ""},
       "img-src 'self' quillow: quillow-asset: data: blob:;"},
      {{"HTTPS://Api.Example.COM:443/x?y#z"},
       "img-src 'self' quillow: quillow-asset: data: blob: https://api.example.com:443;"},
  };
  for (const auto& c : cases) {
    const std::string csp = content_security_policy("", c.urls);
    EXPECT_NE(csp.find(c.images), std::string::npos) << csp;
  }
}

TEST(EngineFlags, a_flag_is_added_once_to_the_users_flags_and_a_value_they_gave_it_stays) {
  struct Case {
    std::string flag, existing, expected;
  };
  const std::string site = "--process-per-site", audio = "--audio-service-quit-timeout-ms=10000";
  const std::vector<Case> cases = {
      {site, "", "--process-per-site"},
      {site, "--disable-gpu", "--disable-gpu --process-per-site"},
      {site, "--disable-gpu  ", "--disable-gpu --process-per-site"},
      {site, "--process-per-site", "--process-per-site"},
      {site, "--disable-gpu --process-per-site", "--disable-gpu --process-per-site"},
      {site, "--process-per-site-instance", "--process-per-site-instance --process-per-site"},
      {audio, "", "--audio-service-quit-timeout-ms=10000"},
      {audio, "--disable-gpu", "--disable-gpu --audio-service-quit-timeout-ms=10000"},
      {audio, "--audio-service-quit-timeout-ms=0", "--audio-service-quit-timeout-ms=0"},
      {audio, "--audio-service-quit-timeout-ms", "--audio-service-quit-timeout-ms"},
      {audio, "--audio-service-quit-timeout-ms-x=1",
       "--audio-service-quit-timeout-ms-x=1 --audio-service-quit-timeout-ms=10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + " to " + c.existing);
    EXPECT_EQ(append_chromium_flag(c.existing, c.flag), c.expected);
  }
}

TEST(DevServer, only_plain_loopback_addresses_are_taken) {
  struct Case {
    std::string url;
    std::optional<std::string> base;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1420", "http://127.0.0.1:1420/"},
      {"http://localhost:1420/", "http://localhost:1420/"},
      {"http://[::1]:5173", "http://[::1]:5173/"},
      {"http://127.0.0.1.evil.example:1420", std::nullopt},
      {"http://localhost:1420@evil.example/", std::nullopt},
      {"https://127.0.0.1:1420", std::nullopt},
      {"http://192.168.1.2:1420", std::nullopt},
      {"http://127.0.0.1:1420/other/", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"file:///tmp/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(loopback_dev_server(c.url), c.base);
  }
}

TEST(ProtocolClient, websocket_accept_key_matches_the_rfc_example) {
  EXPECT_EQ(testing::websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(EngineFlags, software_gl_renderers_are_told_from_gpus) {
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 swrast", "Google SwiftShader",
                           "Software Rasterizer", "Microsoft Basic Render Driver", "LLVMPIPE"})
    EXPECT_TRUE(is_software_gl(name)) << name;
  for (const char* name :
       {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)",
        "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", "virgl", ""})
    EXPECT_FALSE(is_software_gl(name)) << name;
}

}  // namespace
}  // namespace quillow::shell
