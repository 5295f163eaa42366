// A writer killed at random moments never leaves a cache file that does not
// read: the file holds the old list or the new one.
#include <library/pet_list.h>
#include <platform/atomic_file.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillow::library {
namespace {

// Each pet carries a name of 200 letters, so the document for 400 pets is at least 397 * 200 =
// 79,400 bytes longer than the one for 3.
std::string document_of(int n) {
  std::vector<DesktopPetListItem> items(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    items[static_cast<std::size_t>(i)].id = "pet-" + std::to_string(i);
    items[static_cast<std::size_t>(i)].species = i % 2 ? "dog" : "cat";
    items[static_cast<std::size_t>(i)].display_name = std::string(200, 'n');
  }
  return write_pet_list_document(items);
}

TEST(CacheFileKill, a_killed_writer_leaves_a_whole_list) {
  testing::TempDir dir;
  const auto path = dir.path() / "public-pets-cache.json";
  const std::string small = document_of(3), large = document_of(400);
  // The first child may be killed before it has written anything, so a whole file must already be
  // there.
  ASSERT_TRUE(platform::write_file_atomically(path, small));
  // The fixed seed draws the same delays in every run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  for (int trial = 0; trial < 40; ++trial) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child cannot run on into the parent's checks; only the kill
      // stops it.
      for (int i = 0;; ++i) (void)platform::write_file_atomically(path, i % 2 ? small : large);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, nothing writes to the path any more, and the file can be read as
    // it was left.
    waitpid(child, &status, 0);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "trial " << trial;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(text == small || text == large) << "trial " << trial << ": " << text.size() << " bytes";
    EXPECT_TRUE(read_pet_list_response(text)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quillow::library
