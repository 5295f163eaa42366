# Builds web/ into a folder and embeds it (quillow_page_assets).
if(QUILLOW_WEB_DIST)
  set(QUILLOW_PAGE_DIR ${QUILLOW_WEB_DIST})
  set(_page_stamp ${QUILLOW_WEB_DIST}/index.html)
else()
  set(QUILLOW_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
  set(_page_stamp ${CMAKE_BINARY_DIR}/page.stamp)
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/*
    ${CMAKE_SOURCE_DIR}/web/public/*
    ${CMAKE_SOURCE_DIR}/web/scripts/*
    ${CMAKE_SOURCE_DIR}/web/index.html
    ${CMAKE_SOURCE_DIR}/web/package.json
    ${CMAKE_SOURCE_DIR}/web/vite.config.*
    ${CMAKE_SOURCE_DIR}/catalogs/*.json)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${_page_stamp}
    COMMAND ${CMAKE_COMMAND} -E env QUILLOW_WEB_ORIGIN=${QUILLOW_WEB_ORIGIN}
            QUILLOW_DEVELOPER_BUILD=${QUILLOW_DEVELOPER_BUILD_BOOL}
            ${NPM} run --silent build -- --outDir ${QUILLOW_PAGE_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${_page_stamp}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${_page_sources}
    COMMENT "Building the page")
endif()

set(QUILLOW_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
set(QUILLOW_PAGE_BLOB ${CMAKE_BINARY_DIR}/generated/page_assets.blob)
add_custom_command(
  OUTPUT ${QUILLOW_PAGE_CPP} ${QUILLOW_PAGE_BLOB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quillow_embed_assets ${QUILLOW_PAGE_DIR} ${QUILLOW_PAGE_CPP} ${QUILLOW_PAGE_BLOB}
  DEPENDS quillow_embed_assets ${_page_stamp}
  COMMENT "Embedding the page")

add_library(quillow_page_assets STATIC ${QUILLOW_PAGE_CPP})
target_link_libraries(quillow_page_assets PUBLIC quillow_config)
