#pragma once

#include <atomic>
#include <string_view>

namespace quillow {

inline constexpr std::string_view kUpdateRequiredMessage = "Quillow must be updated before you can use this feature.";

// Closed once a check found the running version below the lowest one the
// service supports; it stays closed for the run. Gated commands refuse while
// it is closed. The updater closes it; everything else only reads it.
class UpdateGate {
 public:
  bool closed() const { return closed_.load(); }
  void close() { closed_.store(true); }

 private:
  std::atomic<bool> closed_{false};
};

}  // namespace quillow
