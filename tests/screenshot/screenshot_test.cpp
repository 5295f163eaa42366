/*
 * Checks the plain-value parts of the screenshot feature: the PNG data URL codec, the fallback
 * file name, the payload's JSON form, the geometry of a pinned picture, and the state shared by
 * one capture and its finish. The URL and placement tests run tables of inputs against exact
 * results. The session tests drive one ScreenshotState through open, store, close and take, where
 * the value returned by try_open() is the ticket that a later take_pending() must present.
 */
#include <screenshot/payload.h>
#include <screenshot/pin_geometry.h>
#include <screenshot/session.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillow::screenshot {
namespace {

TEST(ScreenshotDataUrl, EncodesAndDecodesPaddedBase64) {
  // Lengths 0, 1, 2, 3 and 7 cover the three Base64 remainders. The lone byte 0x89 is 10001001,
  // which splits into 34 (i) and 16 (Q) plus two pad signs, while three bytes fill four characters
  // without padding.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {0x89}, {0x89, 'P'}, {0x89, 'P', 'N'}, {0x89, 'P', 'N', 'G', 0, 0xff, 0x10}};
  EXPECT_EQ(png_data_url(inputs[1]), "data:image/png;base64,iQ==");
  EXPECT_EQ(png_data_url(inputs[3]), "data:image/png;base64,iVBO");
  for (const auto& bytes : inputs) {
    auto back = decode_png_data_url(png_data_url(bytes), "en");
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(ScreenshotDataUrl, RefusesAnythingButAPngDataUrl) {
  struct Case {
    std::string url, error;
  };
  // Two stages refuse with different messages. A prefix that is not exactly the PNG one, including
  // its letter case and a leading blank, fails first; after a good prefix come a foreign
  // character, data after padding, and a length that is no multiple of four.
  const Case cases[] = {
      {"data:image/jpeg;base64,/9j/", "Invalid screenshot data."},
      {"data:image/PNG;base64,iVBO", "Invalid screenshot data."},
      {"data:image/png,iVBO", "Invalid screenshot data."},
      {"data:image/png;base64", "Invalid screenshot data."},
      {" data:image/png;base64,iVBO", "Invalid screenshot data."},
      {"", "Invalid screenshot data."},
      {"data:image/png;base64,iV#O", "invalid Base64 data"},
      {"data:image/png;base64,iQ=A", "invalid Base64 data"},
      {"data:image/png;base64,iVBOx", "invalid Base64 data"},
  };
  for (const auto& c : cases) {
    auto bytes = decode_png_data_url(c.url, "en");
    ASSERT_FALSE(bytes.has_value()) << c.url;
    EXPECT_EQ(bytes.error(), c.error) << c.url;
  }
  EXPECT_FALSE(is_png_data_url("data:image/webp;base64,AAAA"));
  EXPECT_TRUE(is_png_data_url("data:image/png;base64,"));
  // An empty body is a valid URL for zero bytes, so callers cannot take success to mean there is a
  // picture.
  auto empty = decode_png_data_url("data:image/png;base64,", "en");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ScreenshotDataUrl, FileNameFallsBackOnlyWhenBlank) {
  EXPECT_EQ(screenshot_file_name(std::nullopt, "en"), "Quillow-screenshot.png");
  EXPECT_EQ(screenshot_file_name(std::string(" \t "), "en"), "Quillow-screenshot.png");
  // A name with any visible character is kept as it is, outer blanks included; blanks are looked
  // at just to decide on the fallback.
  EXPECT_EQ(screenshot_file_name(std::string(" shot.png "), "en"), " shot.png ");
  EXPECT_NE(screenshot_file_name(std::nullopt, "de"), "");
}

TEST(ScreenshotPayloadJson, KeysInOrder) {
  Json j = ScreenshotPayload{"data:image/png;base64,", 1.5};
  EXPECT_EQ(j.dump(), R"({"imageDataUrl":"data:image/png;base64,","scaleFactor":1.5})");
}

TEST(ScreenshotPin, PlacementFitsEightyPercentAndTheMinimum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double capture_scale, editor_scale;
    PhysicalPoint position;
    PhysicalSize size;
    std::optional<PixelRect> selection;
    PinPlacement expected;
  };
  // Lengths are divided by the scale, then limited to 80% of the monitor and raised to at least 80
  // by 60. In the first row x is 3840/2 + 200/2 = 2020. In the second, 1800 exceeds 1920 * 0.8 =
  // 1536, so the height shrinks by the same factor, 500 * 1536 / 1800. In the row with scales 1
  // and 2 the selection stays 400 by 300, so it is measured in the capture's scale, not the
  // editor's.
  const Case cases[] = {
      {"scale 2, fits", 2, 2, {3840, 0}, {3840, 2160}, PixelRect{200, 100, 1600, 1000}, {2020, 50, 800, 500}},
      {"too wide", 1, 1, {0, 0}, {1920, 1080}, PixelRect{10, 20, 1800, 500}, {10, 20, 1536, 500 * 0.8 * 1920 / 1800}},
      {"too tall", 1, 1, {0, 0}, {1920, 1080}, PixelRect{0, 0, 100, 1080}, {0, 0, 80, 864}},
      {"minimum", 1.5, 1.5, {0, 0}, {2880, 1620}, PixelRect{30, 15, 30, 15}, {20, 10, 80, 60}},
      {"no selection", 1, 1, {-1920, 0}, {1920, 1080}, std::nullopt, {-1920, 0, 1536, 864}},
      {"capture already taken", 1, 2, {0, 0}, {3840, 2160}, PixelRect{100, 100, 400, 300}, {100, 100, 400, 300}},
      {"empty selection", 1, 1, {0, 0}, {1920, 1080}, PixelRect{5, 5, 0, 0}, {5, 5, 80, 60}},
      {"not a number", 1, 1, {0, 0}, {1920, 1080}, PixelRect{0, 0, nan, nan}, {0, 0, 80, 60}},
  };
  for (const auto& c : cases) {
    auto got = pin_placement(c.capture_scale, c.editor_scale, c.position, c.size, c.selection);
    EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.what;
    EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.what;
    EXPECT_NEAR(got.width, c.expected.width, 1e-9) << c.what;
    EXPECT_NEAR(got.height, c.expected.height, 1e-9) << c.what;
  }
}

TEST(ScreenshotSession, OnlyOneOpensAndCloseAlwaysReopens) {
  ScreenshotState state;
  auto first = state.try_open();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(state.try_open().has_value());
  EXPECT_TRUE(state.is_open());
  state.close();
  auto second = state.try_open();
  ASSERT_TRUE(second.has_value());
  // Tickets differ between openings, which is what lets a late finish be told from the current
  // one.
  EXPECT_NE(*first, *second);
}

TEST(ScreenshotSession, FinishTakesOnlyItsOwnCapture) {
  ScreenshotState state;
  auto old_session = *state.try_open();
  state.store_pending(old_session, {"data:image/png;base64,AAAA", 1});
  state.close();  // the old finish closes, then waits on its save dialog
  auto new_session = *state.try_open();
  state.store_pending(new_session, {"data:image/png;base64,BBBB", 2});
  // The old ticket must get nothing and must also leave the new capture in place, or the late
  // finish would steal or destroy it.
  EXPECT_FALSE(state.take_pending(old_session).has_value());
  ASSERT_TRUE(state.pending().has_value());
  EXPECT_EQ(state.pending()->scale_factor, 2);
  auto taken = state.take_pending(new_session);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->image_data_url, "data:image/png;base64,BBBB");
  EXPECT_FALSE(state.pending().has_value());
}

TEST(ScreenshotSession, PinnedSlotIsIndependent) {
  ScreenshotState state;
  state.store_pinned({"data:image/png;base64,AAAA", 1.25});
  auto s = *state.try_open();
  // A pinned picture must not be handed out as the pending capture, even to the session that is
  // open.
  EXPECT_FALSE(state.take_pending(s).has_value());
  EXPECT_EQ(state.pinned()->scale_factor, 1.25);
  EXPECT_TRUE(state.take_pinned().has_value());
  EXPECT_FALSE(state.pinned().has_value());
}

}  // namespace
}  // namespace quillow::screenshot
