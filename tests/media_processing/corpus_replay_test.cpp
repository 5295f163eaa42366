/*
 * Feeds each file of a stored corpus to the libFuzzer entry point from an ordinary test, so known
 * inputs are replayed without a fuzzing run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(StripPngFuzzCorpus, every_input_is_handled) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLOW_STRIP_PNG_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++count;
  }
  // Keeps an emptied corpus folder from passing unnoticed.
  EXPECT_GE(count, 5u);
}
