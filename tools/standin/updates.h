#pragma once

#include "pets.h"

namespace standin {

// The download host's update manifest and packages, as tests set them, and
// the development manifest that developer builds rehearse updates with:
//   POST /__standin/update-manifest        body: the manifest served verbatim
//   DELETE /__standin/update-manifest      latest.json answers 404 again
//   POST /__standin/update-package?name=N[&omitLength=1][&cutAt=BYTES]
//                                          body: the package bytes, whatever its content type
//   GET /download/desktop/latest.json
//   GET /download/desktop/packages/N       (cutAt: the connection drops there)
//   POST /__standin/dev-update-manifest    body: the development manifest served verbatim
//   DELETE /__standin/dev-update-manifest  back to the default: this build's version
//   GET /api/desktop/check-updates         the development manifest (logged, rules apply)
void add_update_routes(httplib::Server& server, const Wrap& wrap);

}  // namespace standin
