#pragma once

namespace httplib {
class Server;
}

namespace standin {

// The download host's update manifest and packages, as tests set them:
//   POST /__standin/update-manifest        body: the manifest served verbatim
//   DELETE /__standin/update-manifest      latest.json answers 404 again
//   POST /__standin/update-package?name=N[&omitLength=1][&cutAt=BYTES]
//                                          body: the package bytes
//   GET /download/desktop/latest.json
//   GET /download/desktop/packages/N       (cutAt: the connection drops there)
void add_update_routes(httplib::Server& server);

}  // namespace standin
