# Build-time settings. A developer build points at the stand-in service on
# loopback and lets tests override addresses through the environment; a
# release build takes the production addresses and ignores every override.
option(QUILLOW_DEVELOPER_BUILD "Developer build (loopback stand-in service, environment overrides)" ON)
option(QUILLOW_BUILD_TESTS "Build the test suites" ON)
option(QUILLOW_BUILD_SHELL "Build the Qt application shell" ON)

if(QUILLOW_DEVELOPER_BUILD)
  set(_service "https://127.0.0.1:8787")
  set(_download "https://127.0.0.1:8787")
  set(_origin "https://127.0.0.1:8787")
else()
  set(_service "https://api.quillow.app")
  set(_download "https://download.quillow.app")
  set(_origin "https://quillow.app")
endif()

set(QUILLOW_SERVICE_BASE_URL "${_service}" CACHE STRING "Base URL of the online service API")
set(QUILLOW_DOWNLOAD_HOST "${_download}" CACHE STRING "Public download host (pet packs, update manifest)")
set(QUILLOW_WEB_ORIGIN "${_origin}" CACHE STRING "Web origin of the online service, opened in the browser")
set(QUILLOW_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key that update packages are verified against")
# A developer build without a key trusts the stand-in's test signing key.
if(QUILLOW_DEVELOPER_BUILD AND QUILLOW_UPDATE_PUBKEY STREQUAL "" AND EXISTS ${CMAKE_SOURCE_DIR}/build-ca/update.pub.b64)
  file(READ ${CMAKE_SOURCE_DIR}/build-ca/update.pub.b64 _dev_update_pubkey)
  string(STRIP "${_dev_update_pubkey}" _dev_update_pubkey)
  set(QUILLOW_UPDATE_PUBKEY "${_dev_update_pubkey}")
endif()
set(QUILLOW_WEB_DIST "" CACHE PATH "Prebuilt page folder to embed (empty: build web/ with npm)")

# CA bundle the developer build trusts in addition to the system store
# (the stand-in's generated test CA).
set(QUILLOW_DEV_CA_BUNDLE "${CMAKE_SOURCE_DIR}/build-ca/ca.pem" CACHE FILEPATH "Extra CA bundle for developer builds")
if(QUILLOW_DEVELOPER_BUILD)
  set(QUILLOW_DEVELOPER_BUILD_BOOL true)
else()
  set(QUILLOW_DEVELOPER_BUILD_BOOL false)
endif()
