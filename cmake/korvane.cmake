# Build helpers shared by every area.
#
# korvane_area(NAME <name> SOURCES <dir> [TESTS <dir>] [INCLUDE <dir>] [DEPS <targets>...]
#              [TEST_DEPS <targets>...])
#   Makes the library korvane_<name> (static; in the sanitized test build its sources go to
#   korvane_modules, below) from the .cpp
#   files under SOURCES (recursively) and, when TESTS exists, the tests korvane_<name>_tests from
#   the *_test.cpp files under it (korvane_module_tests: compiled into the test program of the
#   area's layer, with a ctest entry of their own). INCLUDE is the folder that the area's headers are included from.
#   A new source or test file needs no edit here: the globs pick it up.
#
# korvane_test_executable(<exe> DIR <dir> LABEL <label> SOURCES <files>... [LIBS <targets>...])
#   One test executable of its own and its ctest entry (the end-to-end tests).

set(KORVANE_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(KORVANE_UNITY)
  # A type with internal linkage from one source of a batch used as a member of a type in another
  # source of the same batch is reported, although each source alone is fine.
  list(APPEND KORVANE_WARNINGS -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports overlapping or out-of-bounds memcpy inside inlined std::string code at -O2
  # and above, and "maybe uninitialized" members of engaged std::optionals, where none of these
  # can happen. The sanitized build, unoptimised, keeps the warnings and the sanitizers check
  # the real accesses.
  list(APPEND KORVANE_WARNINGS -Wno-restrict)
  if(NOT KORVANE_SANITIZE)
    list(APPEND KORVANE_WARNINGS -Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overflow
                                 -Wno-stringop-overread)
  endif()
endif()

# The standard, fmt and Asio headers that the runtime's headers bring into nearly every source.
# Parsing them is a large share of a batch's compile time, so every module library reuses one
# precompiled copy of them, and the test executables one copy of them with GoogleTest.
set(KORVANE_COMMON_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <functional> <limits>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <utility> <variant> <vector>
    <fmt/format.h>
    <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
    <boost/asio/cancellation_state.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
    <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
    <boost/asio/use_future.hpp> <boost/system/system_error.hpp>)

file(WRITE "${CMAKE_BINARY_DIR}/korvane_module_pch.cpp" "")
add_library(korvane_module_pch OBJECT "${CMAKE_BINARY_DIR}/korvane_module_pch.cpp")
if(KORVANE_MODULE_KIND STREQUAL "SHARED")
  set_target_properties(korvane_module_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
target_compile_options(korvane_module_pch PRIVATE ${KORVANE_WARNINGS} -Winvalid-pch)
target_link_libraries(korvane_module_pch PRIVATE fmt::fmt Boost::headers)
target_precompile_headers(korvane_module_pch PRIVATE ${KORVANE_COMMON_HEADERS})

# In the sanitized build every module's sources are compiled into one shared library,
# korvane_modules, in batches across modules (sources in path order): each module's own batches
# instantiated the same Asio, coroutine, fmt and sanitizer-instrumented templates again, which was
# most of their compile time. Each module stays a target of its own (korvane_<name>, an empty
# static library that links korvane_modules), with its include folders, definitions and links as
# declared, so everything that names a module builds and links as before; korvane_modules compiles
# with the include folders and definitions of all of them. File-local names must therefore be
# unique across the modules whose sources share a batch. korvane_merge_modules() moves the
# sources once every module is declared.
if(KORVANE_MODULE_KIND STREQUAL "SHARED")
  set(KORVANE_MERGED_MODULES ON)
  add_library(korvane_modules SHARED)
  target_compile_options(korvane_modules PRIVATE ${KORVANE_WARNINGS} -Winvalid-pch)
  target_link_libraries(korvane_modules PRIVATE fmt::fmt)
  target_precompile_headers(korvane_modules REUSE_FROM korvane_module_pch)
  file(WRITE "${CMAKE_BINARY_DIR}/korvane_module_stub.cpp" "")
else()
  set(KORVANE_MERGED_MODULES OFF)
endif()

# korvane_link_item(<name> <kind> <item>)
#   Reads one entry of a target's LINK_LIBRARIES: <name> is the library it names (an object or
#   static library's private dependency comes as $<LINK_ONLY:...>, as its consumers' links see
#   it), <kind> "own" for a library of this project, "outside" for any other library or link
#   item, "marker" for the directory markers that target_link_libraries adds when called from
#   another folder.
function(korvane_link_item name_var kind_var item)
  if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
    set(item "${CMAKE_MATCH_1}")
  endif()
  set(kind outside)
  if(item MATCHES "^::@")
    set(kind marker)
  elseif(TARGET ${item})
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      set(kind own)
    endif()
  endif()
  set(${name_var} "${item}" PARENT_SCOPE)
  set(${kind_var} ${kind} PARENT_SCOPE)
endfunction()

function(korvane_merge_modules)
  if(NOT KORVANE_MERGED_MODULES)
    return()
  endif()
  get_property(modules GLOBAL PROPERTY KORVANE_MERGED_MODULE_LIST)
  set(merged korvane_modules)
  set(copied SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS)
  set(sources "")
  foreach(module ${modules})
    get_target_property(dir ${module} SOURCE_DIR)
    get_target_property(module_sources ${module} SOURCES)
    foreach(source ${module_sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
      foreach(property ${copied})
        get_source_file_property(value "${path}" DIRECTORY "${dir}" ${property})
        if(value)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${merged} PROPERTIES ${property} "${value}")
        endif()
      endforeach()
      list(APPEND sources "${path}")
    endforeach()
    set_property(TARGET ${module} PROPERTY SOURCES "${CMAKE_BINARY_DIR}/korvane_module_stub.cpp")
    target_include_directories(${merged} PRIVATE "$<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>")
    target_compile_definitions(${merged} PRIVATE "$<TARGET_PROPERTY:${module},COMPILE_DEFINITIONS>")
    # The generators of a module's generated sources, and the outside libraries it links.
    get_target_property(generators ${module} MANUALLY_ADDED_DEPENDENCIES)
    if(generators)
      add_dependencies(${merged} ${generators})
    endif()
    get_target_property(links ${module} LINK_LIBRARIES)
    foreach(item ${links})
      korvane_link_item(link kind "${item}")
      if(kind STREQUAL "outside")
        target_link_libraries(${merged} PRIVATE ${link})
      endif()
    endforeach()
  endforeach()
  # Neighbouring folders share batches.
  list(SORT sources)
  target_sources(${merged} PRIVATE ${sources})
endfunction()

# The precompiled header that every test executable shares.
if(KORVANE_TESTS)
  file(WRITE "${CMAKE_BINARY_DIR}/korvane_test_pch.cpp" "")
  add_library(korvane_test_pch OBJECT "${CMAKE_BINARY_DIR}/korvane_test_pch.cpp")
  target_compile_options(korvane_test_pch PRIVATE ${KORVANE_WARNINGS} -Winvalid-pch)
  target_link_libraries(korvane_test_pch PRIVATE GTest::gmock GTest::gtest fmt::fmt Boost::headers)
  target_precompile_headers(korvane_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            ${KORVANE_COMMON_HEADERS})
endif()

# The main of the layers' test programs (korvane_module_tests), compiled once.
if(KORVANE_TESTS)
  add_library(korvane_test_main STATIC "${PROJECT_SOURCE_DIR}/server/tests/end_to_end/support/program/test_main.cpp")
  target_compile_options(korvane_test_main PRIVATE ${KORVANE_WARNINGS})
  target_link_libraries(korvane_test_main PRIVATE GTest::gtest)
endif()

# The helpers that tests of several folders share (scratch directories, the loopback client, the
# server process of the end-to-end tests); every test executable has them on its include path.
set(KORVANE_TEST_SUPPORT_DIR "${PROJECT_SOURCE_DIR}/server/tests/end_to_end/support")

# korvane_server_binary_source(<target> [GTEST])
#   Gives a target that starts the server `test_helpers::server_binary()`: the path of this build's
#   korvane-server and of the loopback services its servers get (loopback_services.env), compiled
#   into one small source of its own. Every other source of the target then compiles to the same
#   text in any checkout and build folder, which the compiler cache needs to serve a fresh clone.
#   GTEST: a test program, whose running test fails when a server it started tried to go beyond
#   loopback (other programs print the attempt).
function(korvane_server_binary_source target)
  cmake_parse_arguments(S "GTEST" "" "" ${ARGN})
  set(source "${KORVANE_TEST_SUPPORT_DIR}/binary/server_binary.cpp")
  set(definitions "KORVANE_SERVER_BINARY=\"$<TARGET_FILE:korvane-server>\""
                  "KORVANE_LOOPBACK_SERVICES_FILE=\"${KORVANE_TEST_SUPPORT_DIR}/binary/loopback_services.env\""
                  "KORVANE_GTEST_PROGRAM=$<BOOL:$<TARGET_PROPERTY:KORVANE_GTEST_PROGRAM>>")
  set_property(TARGET ${target} PROPERTY KORVANE_GTEST_PROGRAM ${S_GTEST})
  target_sources(${target} PRIVATE "${source}")
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_DEFINITIONS "${definitions}"
                              SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# What every test executable has: the warnings, the shared test helpers, GoogleTest and
# GoogleMock (with <main>, the library holding main()) and the precompiled header.
function(korvane_test_program exe main)
  target_compile_options(${exe} PRIVATE ${KORVANE_WARNINGS} -Winvalid-pch)
  target_include_directories(${exe} PRIVATE "${KORVANE_TEST_SUPPORT_DIR}")
  target_link_libraries(${exe} PRIVATE ${main} GTest::gmock GTest::gtest fmt::fmt)
  # GoogleTest and GoogleMock take longer to parse than most test files take to compile;
  # every test executable reuses one precompiled copy.
  target_precompile_headers(${exe} REUSE_FROM korvane_test_pch)
endfunction()

function(korvane_test_executable exe)
  cmake_parse_arguments(T "" "DIR;LABEL;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${exe} ${T_SOURCES})
  target_include_directories(${exe} PRIVATE "${T_DIR}")
  target_link_libraries(${exe} PRIVATE ${T_LIBS})
  korvane_test_program(${exe} GTest::gtest_main)
  # One ctest entry per executable: starting a sanitized binary once per test case would
  # cost more than the tests themselves. An executable whose cases mostly wait on other
  # processes (SHARDS) is split into that many entries by GoogleTest's sharding, so that ctest
  # runs its parts side by side and none comes near the time limit.
  if(T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${exe}_${shard} COMMAND ${exe} --gtest_brief=1)
      set_tests_properties(${exe}_${shard} PROPERTIES TIMEOUT 900 LABELS ${T_LABEL}
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
    set_tests_properties(${exe} PROPERTIES TIMEOUT 900 LABELS ${T_LABEL})
  endif()
endfunction()

# korvane_module_tests(<name> GROUP <group> DIR <dir> LABEL <label> SOURCES <files>... [LIBS <targets>...])
#   A module's tests, compiled into the test program korvane_test_program_<group> with the tests of
#   the other modules of its group (its layer), and its own ctest entry <name>, which runs only the
#   tests defined in its sources. Each test program of a module used to be compiled apart, and
#   most of the time of a sanitized batch goes to the templates (Asio's coroutines, the runtime's
#   waits, GoogleTest) that every batch instantiates again: one program per layer compiles its
#   sources in batches of the usual size across modules, which took a third less processor time.
#   <name> stays a build target (it builds the program) and a command in the module's build folder
#   (a script running the program on its sources), so both are used as before.
function(korvane_module_tests name)
  cmake_parse_arguments(T "" "GROUP;DIR;LABEL" "SOURCES;LIBS" ${ARGN})
  set(program korvane_test_program_${T_GROUP})
  if(NOT TARGET ${program})
    add_executable(${program})
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    korvane_test_program(${program} korvane_test_main)
  endif()
  target_sources(${program} PRIVATE ${T_SOURCES})
  target_include_directories(${program} PRIVATE "${T_DIR}")
  target_link_libraries(${program} PRIVATE ${T_LIBS})

  # The sources, relative to the checkout as the tests record them, one a line.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.sources")
  set(lines "")
  foreach(source ${T_SOURCES})
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source}")
    string(APPEND lines "${rel}\n")
  endforeach()
  file(WRITE "${list_file}.new" "${lines}")
  file(COPY_FILE "${list_file}.new" "${list_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${list_file}.new")
  set(command "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  file(GENERATE OUTPUT "${command}"
       CONTENT "#!/bin/sh\n# The tests of ${T_LABEL}, in their layer's test program.\nKORVANE_TEST_SOURCE_LIST='${list_file}' exec '$<TARGET_FILE:${program}>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
  add_custom_target(${name})
  add_dependencies(${name} ${program})
  set_target_properties(${name} PROPERTIES KORVANE_TEST_PROGRAM ${program})
  add_test(NAME ${name} COMMAND "${command}" --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS ${T_LABEL})
endfunction()

function(korvane_area)
  cmake_parse_arguments(A "" "NAME;SOURCES;TESTS;INCLUDE" "DEPS;TEST_DEPS" ${ARGN})
  set(lib korvane_${A_NAME})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${A_SOURCES}/*.cpp")
  # A nested folder with a CMakeLists.txt of its own is another module, not part of this one.
  file(GLOB_RECURSE nested LIST_DIRECTORIES false CONFIGURE_DEPENDS "${A_SOURCES}/*/CMakeLists.txt")
  set(nested_rel "")
  foreach(nested_list ${nested})
    get_filename_component(dir "${nested_list}" DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/")
    file(RELATIVE_PATH rel "${A_SOURCES}" "${dir}")
    list(APPEND nested_rel "${rel}")
  endforeach()
  if(srcs)
    if(KORVANE_MERGED_MODULES)
      add_library(${lib} STATIC ${srcs})
    else()
      add_library(${lib} ${KORVANE_MODULE_KIND} ${srcs})
    endif()
    set(scope PUBLIC)
    if(KORVANE_MERGED_MODULES)
      set_property(GLOBAL APPEND PROPERTY KORVANE_MERGED_MODULE_LIST ${lib})
      target_link_libraries(${lib} PUBLIC korvane_modules)
    endif()
  else()
    add_library(${lib} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(A_INCLUDE)
    target_include_directories(${lib} ${scope} "${A_INCLUDE}")
  endif()
  target_link_libraries(${lib} ${scope} ${A_DEPS})
  if(srcs AND NOT KORVANE_MERGED_MODULES)
    target_compile_options(${lib} PRIVATE ${KORVANE_WARNINGS} -Winvalid-pch)
    # fmt's build definitions are part of the shared precompiled header's state.
    target_link_libraries(${lib} PRIVATE fmt::fmt)
    target_precompile_headers(${lib} REUSE_FROM korvane_module_pch)
  endif()

  if(KORVANE_TESTS AND A_TESTS AND EXISTS "${A_TESTS}")
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${A_TESTS}/*_test.cpp")
    foreach(rel ${nested_rel})
      list(FILTER tests EXCLUDE REGEX "^${A_TESTS}/${rel}/")
    endforeach()
    if(tests)
      # The test program of the layer (the first folder under server/tests/, or shared/); a
      # program that links the instrumented allocator goes with the others that do.
      file(RELATIVE_PATH tests_rel "${PROJECT_SOURCE_DIR}" "${A_TESTS}")
      if(tests_rel MATCHES "^server/tests/([^/]+)(/|$)")
        set(group "${CMAKE_MATCH_1}")
      else()
        string(REGEX REPLACE "/.*" "" group "${tests_rel}")
      endif()
      if(korvane_release_watch IN_LIST A_TEST_DEPS)
        set(group release_watch)
      endif()
      korvane_module_tests(korvane_${A_NAME}_tests GROUP ${group} DIR "${A_TESTS}" LABEL ${A_NAME}
                           SOURCES ${tests} LIBS ${lib} ${A_TEST_DEPS})
    endif()
  endif()
endfunction()

# One server module: the folder of the calling CMakeLists.txt under server/src/ (it may be
# nested, as admin/operations/backup_restore), with its tests in the same place under server/tests/.
# Modules include each other's headers by their path under server/src, e.g. "rt/tasks/task.hpp".
function(korvane_module name)
  file(RELATIVE_PATH rel "${KORVANE_SERVER_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  korvane_area(NAME ${name}
               SOURCES "${CMAKE_CURRENT_SOURCE_DIR}"
               TESTS "${KORVANE_SERVER_DIR}/tests/${rel}"
               INCLUDE "${KORVANE_SERVER_DIR}/src"
               ${ARGN})
endfunction()

# korvane_whole_executable(<exe> <object library>)
#   In the sanitized build, where the modules are a shared library: the executable <exe> made of the
#   object library's objects and those of every module it reaches, linked into one executable at a
#   fixed address with the outside libraries those modules use. The modules' shared library
#   holds about a million pointers that the loader would otherwise relocate at every start (most
#   of them the sanitizers' records of their checks and of the globals they guard), which made a
#   start of the sanitized server cost about a second of processor time and 1.2 GB of resident
#   memory; the end-to-end tests start it hundreds of times. The objects are the libraries' own,
#   so it compiles nothing twice.
function(korvane_whole_executable exe main)
  set(pending ${main})
  set(seen "")
  set(objects "")
  set(outside "")
  while(pending)
    list(POP_FRONT pending item)
    korvane_link_item(dep kind "${item}")
    if(kind STREQUAL "marker" OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    if(kind STREQUAL "outside")
      list(APPEND outside ${dep})
      continue()
    endif()
    get_target_property(type ${dep} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND objects "$<TARGET_OBJECTS:${dep}>")
      get_target_property(links ${dep} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
    get_target_property(interface_links ${dep} INTERFACE_LINK_LIBRARIES)
    if(interface_links)
      list(APPEND pending ${interface_links})
    endif()
  endwhile()
  add_executable(${exe} ${objects})
  target_link_libraries(${exe} PRIVATE ${outside})
  target_link_options(${exe} PRIVATE -no-pie)
endfunction()
