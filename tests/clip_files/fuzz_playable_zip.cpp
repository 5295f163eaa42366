// The playable package reader on arbitrary bytes, extracting into a
// private temporary folder that is emptied by the reader for every input.
#include <clip_files/playable_zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  struct Scratch {
    std::filesystem::path path;
    Scratch() {
      std::string pattern = (std::filesystem::temp_directory_path() / "quillow-fuzz-zip-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Scratch scratch;
  const auto& folder = scratch.path;
  auto bytes = std::as_bytes(std::span(data, size));
  (void)quillow::clip_files::read_playable_zip(bytes, folder / ".extract-f", "tease");
  // Nothing may ever land beside the extraction folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != ".extract-f") std::abort();
  }
  return 0;
}
