/*
 * Checks how a request path is turned into a decompressed page file. A small table of Brotli
 * streams, packed on the spot, exercises load_asset's exact matches, fallbacks and errors. The
 * table built into the program is then decoded entry by entry, and content types are checked by
 * file extension.
 */
#include <config/assets.h>

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <string>

namespace quillow::config {
namespace {

// Compresses text the way a table entry is expected to hold it, so the tests need no binary
// fixtures.
std::vector<std::uint8_t> pack(std::string_view text) {
  // Size goes in as the buffer's capacity and comes back as the stream's length, which is why the
  // vector is trimmed afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class AssetLookup : public ::testing::Test {
 protected:
  // The streams are declared before the table because members initialise in declaration order and
  // the table is built from them.
  std::vector<std::uint8_t> index = pack("<html>index</html>"), css = pack("body{}"), about = pack("about page"),
                            docs = pack("docs index");
  // Entries are kept in ascending path order, the same order the embedded table is checked for
  // below.
  std::vector<Asset> table = {
      {"/about.html", about}, {"/assets/app.css", css}, {"/docs/index.html", docs}, {"/index.html", index}};
};

TEST_F(AssetLookup, request_paths_and_fallbacks) {
  struct Case {
    std::string_view request, served;
  };
  // The cases cover an exact path, then the path with .html, then its index.html, and finally the
  // root document. So /about serves /about.html, /docs serves /docs/index.html, and /pets serves
  // /index.html. Matching is case-sensitive: /ASSETS/app.css ends at the root document, and so
  // does a missing script, rather than failing.
  for (const auto& c : std::vector<Case>{{"/", "/index.html"},
                                         {"", "/index.html"},
                                         {"/index.html", "/index.html"},
                                         {"/assets/app.css", "/assets/app.css"},
                                         {"/about", "/about.html"},
                                         {"/docs", "/docs/index.html"},
                                         {"/pets", "/index.html"},
                                         {"/assets/missing.js", "/index.html"},
                                         {"/ASSETS/app.css", "/index.html"}}) {
    std::string_view found;
    auto body = load_asset(table, c.request, &found);
    ASSERT_TRUE(body) << c.request;
    EXPECT_EQ(found, c.served) << c.request;
  }
  EXPECT_EQ(text(*load_asset(table, "/assets/app.css")), "body{}");
}

TEST_F(AssetLookup, table_without_a_document_reports_the_path) {
  // With no /index.html in the table the last fallback has nothing to serve, and the error names
  // the requested path.
  std::vector<Asset> bare = {{"/assets/app.css", css}};
  auto body = load_asset(bare, "/pets");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "asset not found: /pets");
}

TEST_F(AssetLookup, corrupt_stream_is_an_error_not_a_partial_file) {
  // Half of a valid stream starts well but never reaches its end, so a decoder that returned what
  // it had so far would be caught.
  std::vector<std::uint8_t> broken(css.begin(), css.begin() + static_cast<long>(css.size() / 2));
  std::vector<Asset> bad = {{"/index.html", broken}};
  EXPECT_FALSE(load_asset(bad, "/"));
}

TEST(EmbeddedPage, every_stream_decodes_and_the_document_is_there) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // Strictly less, so this rules out duplicate paths as well as wrong order.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const auto& asset : table) EXPECT_TRUE(decode_asset(asset)) << asset.path;
  auto doc = load_asset(table, "/");
  ASSERT_TRUE(doc);
  EXPECT_NE(text(*doc).find("id=\"root\""), std::string::npos);
}

TEST(ContentTypes, by_extension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/nunito-latin-400-normal.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/brand/title-logo.webp"), "image/webp");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace quillow::config
