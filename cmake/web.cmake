# Builds web/ with Vite (when stale) and turns the output tree into a
# generated source that carries every file inside the executable.
set(BV_WEB_OUT ${CMAKE_BINARY_DIR}/web-build)
set(BV_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
find_program(NPM npm)

if(BV_WEB AND NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  file(GLOB_RECURSE BV_WEB_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/*
    ${CMAKE_SOURCE_DIR}/web/public/*)
  list(APPEND BV_WEB_INPUTS
    ${CMAKE_SOURCE_DIR}/web/index.html
    ${CMAKE_SOURCE_DIR}/web/package.json
    ${CMAKE_SOURCE_DIR}/web/package-lock.json
    ${CMAKE_SOURCE_DIR}/web/vite.config.ts)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web.stamp
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${CMAKE_SOURCE_DIR}/web -DOUT_DIR=${BV_WEB_OUT}
            -P ${CMAKE_SOURCE_DIR}/cmake/vite_build.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web.stamp
    DEPENDS ${BV_WEB_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/vite_build.cmake
    COMMENT "Building the browser application"
    VERBATIM)
  set(BV_EMBED_DIR ${BV_WEB_OUT})
  set(BV_EMBED_STAMP ${CMAKE_BINARY_DIR}/web.stamp)
else()
  # Without the web toolchain a minimal page keeps the static server whole.
  set(BV_EMBED_DIR ${CMAKE_SOURCE_DIR}/cmake/fallback-web)
  file(GLOB_RECURSE BV_EMBED_STAMP CONFIGURE_DEPENDS ${BV_EMBED_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${BV_EMBED_CPP}
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${BV_EMBED_DIR} -DOUT=${BV_EMBED_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${BV_EMBED_STAMP} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the browser application"
  VERBATIM)
set(BV_EMBED_SOURCES ${BV_EMBED_CPP})
