#pragma once

#include <clip_files/clip_file_fixtures.h>
#include <local_clips/lifecycle_hooks.h>

namespace quillow::local_clips::testing {

using clip_files::testing::put_file;
using clip_files::testing::slurp;
using clip_files::testing::webp_bytes;
using clip_files::testing::write_clip;

// The action lifecycle's hooks as far as the clip commands' own tests need
// them: a deletion runs its file steps; the lifecycle's part is tested with
// the program's wiring.
inline ActionLifecycleHooks file_steps_only_hooks() {
  return {.clip_recorded = [](App&, const std::string&, const std::string&, const std::string&) {},
          .reset_action = [](App&, const std::string&, const std::string&, const ClipFileSteps& files) -> Result<> {
            if (auto aside = files.set_aside(); !aside) return aside;
            return files.remove();
          }};
}

}  // namespace quillow::local_clips::testing
