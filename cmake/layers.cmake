# One static library per folder under src/, with the folders it may use.
#
#   bv_library(<name> [DEPS <name>...] [LINK <target>...] [FILES <dir/file.cpp>...] [SOURCES <path>...])
#
# Without FILES the library is every src/<name>/*.cpp not claimed by a
# library declared before it; FILES (paths under src/) makes a smaller
# library out of part of a folder. The target is bv_<name>; DEPS name other
# bv_library names and are linked publicly. bv_check_layers() then adds the
# build step that refuses an #include "x/..." from a folder not in DEPS.

set(BV_SRC ${CMAKE_SOURCE_DIR}/src)
set_property(GLOBAL PROPERTY BV_LAYER_LIBS "")
set_property(GLOBAL PROPERTY BV_LAYER_CLAIMED "")

add_library(bv_common INTERFACE)
target_include_directories(bv_common INTERFACE ${BV_SRC} ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(bv_common INTERFACE BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL)
target_link_libraries(bv_common INTERFACE Threads::Threads nlohmann_json::nlohmann_json)

function(bv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LINK;FILES;SOURCES" ${ARGN})
  get_property(claimed GLOBAL PROPERTY BV_LAYER_CLAIMED)
  if(ARG_FILES)
    set(srcs "")
    foreach(f ${ARG_FILES})
      list(APPEND srcs ${BV_SRC}/${f})
    endforeach()
    list(GET ARG_FILES 0 first)
    get_filename_component(folder ${first} DIRECTORY)
  else()
    set(folder ${name})
    file(GLOB srcs CONFIGURE_DEPENDS ${BV_SRC}/${name}/*.cpp)
    foreach(c ${claimed})
      list(REMOVE_ITEM srcs ${c})
    endforeach()
    if(NOT srcs)
      message(FATAL_ERROR "bv_library(${name}): no src/${name}/*.cpp")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY BV_LAYER_CLAIMED ${srcs})
  add_library(bv_${name} STATIC ${srcs} ${ARG_SOURCES})
  set(deps "")
  foreach(d ${ARG_DEPS})
    if(NOT TARGET bv_${d})
      message(FATAL_ERROR "bv_library(${name}): declare ${d} before it")
    endif()
    list(APPEND deps bv_${d})
  endforeach()
  target_link_libraries(bv_${name} PUBLIC bv_common ${deps} ${ARG_LINK})
  set(rel "")
  foreach(s ${srcs})
    file(RELATIVE_PATH r ${BV_SRC} ${s})
    list(APPEND rel "\"${r}\"")
  endforeach()
  set(jdeps "")
  foreach(d ${ARG_DEPS})
    list(APPEND jdeps "\"${d}\"")
  endforeach()
  list(JOIN rel "," rel)
  list(JOIN jdeps "," jdeps)
  set_property(GLOBAL APPEND PROPERTY BV_LAYER_LIBS
    "\"${name}\":{\"folder\":\"${folder}\",\"files\":[${rel}],\"deps\":[${jdeps}]}")
endfunction()

# Writes the layer table and adds the check_layers target every executable
# built here depends on.
function(bv_check_layers)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(libs GLOBAL PROPERTY BV_LAYER_LIBS)
  list(JOIN libs ",\n" body)
  set(manifest ${CMAKE_BINARY_DIR}/layers.json)
  file(WRITE ${manifest}.in "{\n${body}\n}\n")
  configure_file(${manifest}.in ${manifest} COPYONLY)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${BV_SRC}/*.cpp ${BV_SRC}/*.hpp)
  set(stamp ${CMAKE_BINARY_DIR}/layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${manifest} ${BV_SRC}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all} ${manifest} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py
    COMMENT "Checking includes against declared library dependencies"
    VERBATIM)
  add_custom_target(check_layers ALL DEPENDS ${stamp})
  set(BV_LAYERS_MANIFEST ${manifest} PARENT_SCOPE)
endfunction()
