// Replays the committed fuzz corpora through their targets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzCorpus, pet_list_reader_survives_its_corpus) {
  const std::filesystem::path dir = QUILLOW_PET_LIST_CORPUS;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A crash in the target ends the whole test program, so the path is printed only when the
    // target returns something other than 0.
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << entry.path();
    ++replayed;
  }
  // An empty corpus directory would skip the loop and check nothing, so at least one replay is
  // required.
  EXPECT_GT(replayed, 0);
}

}  // namespace
