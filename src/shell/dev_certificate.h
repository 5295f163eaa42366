#pragma once

// Developer builds trust the stand-in service's generated test CA; the web
// engine checks certificates against the system store only, so its
// certificate errors are settled here. Plain C++ for tests without a display.

#include <string>
#include <string_view>

namespace quillow::shell {

// True when `leaf_der` (a DER certificate) chains to a certificate of the
// PEM bundle at `ca_bundle_path`, is within its validity period and names
// `host`. Any failure, an empty path included, gives false.
bool signed_by_developer_ca(std::string_view leaf_der, const std::string& ca_bundle_path, const std::string& host);

}  // namespace quillow::shell
