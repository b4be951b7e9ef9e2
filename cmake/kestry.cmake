# Shared target helpers. Functions, not macros, so their variables stay local.

function(kestry_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    # Keep (a * b) + c as two roundings: results must not depend on the compiler's
    # choice to fuse them, nor on the machine it runs on.
    -ffp-contract=off -fno-fast-math)
  if(KESTRY_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The headers most sources include, parsed once per target instead of once per file. Only the
# sanitizer build uses them (KESTRY_PCH): under its instrumentation a library file spends about
# a third of its compile time in these headers. The g++ build keeps compiling each file on its
# own includes alone, so a source that forgets one still fails there. Each header here is seen
# by every file, so none may change what a file's own names mean: <filesystem> is left out, as
# it brings std::quoted within reach of argument-dependent lookup, where it beats a file's own
# quoted() on a std::string.
set(KESTRY_PCH_HEADERS
  <algorithm> <array> <cmath> <cstdint> <expected> <functional> <limits> <map>
  <memory> <optional> <span> <string> <string_view> <system_error> <utility> <variant> <vector>
  <fmt/format.h>)

function(kestry_precompile target)
  if(KESTRY_PCH)
    target_precompile_headers(${target} PRIVATE ${KESTRY_PCH_HEADERS})
  endif()
endfunction()

# The unit tests share one precompiled header, gtest's and gmock's with the rest: their flags
# are the same, and one per test program would cost more than it saves.
function(kestry_precompile_test target)
  if(NOT KESTRY_PCH)
    return()
  endif()
  get_property(holder GLOBAL PROPERTY KESTRY_TEST_PCH)
  if(holder)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  else()
    target_precompile_headers(${target} PRIVATE
      ${KESTRY_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    set_property(GLOBAL PROPERTY KESTRY_TEST_PCH ${target})
  endif()
endfunction()

# kestry_add_library(name [STATIC] SRCS ... DEPS ... [INCLUDE dir])
function(kestry_add_library name)
  cmake_parse_arguments(ARG "" "INCLUDE" "SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  kestry_defaults(${name})
  kestry_precompile(${name})
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(KESTRY_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# kestry_add_program(name SRCS ... DEPS ...)
function(kestry_add_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  kestry_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# `unit_tests` builds every test binary whose tests carry the label "unit", and nothing else:
# the sanitizer build of .ci/run runs only those.
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

# __FILE__ and std::source_location name a target's files from the checkout's top, not from
# this machine's folders. ccache with a base folder hands the compiler sources relative to the
# build folder, so the relative spelling of the top is mapped as well.
function(kestry_files_from_top target)
  file(RELATIVE_PATH top_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/+$" "" top_from_build "${top_from_build}")
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(top_from_build)
    target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${top_from_build}/=")
  endif()
endfunction()

# The checkout's and the build folder's paths, for programs that read fixtures or run tools from
# them. Written on a compile line they would make every test object differ from one checkout to
# the next, and the compiler cache would serve a fresh clone nothing; so they come from one
# small source file of this build folder's own, which the macros call.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestry_test_paths.cpp.in
  ${PROJECT_BINARY_DIR}/kestry_test_paths.cpp @ONLY)
add_library(kestry_test_paths STATIC ${PROJECT_BINARY_DIR}/kestry_test_paths.cpp)
target_include_directories(kestry_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/src)

function(kestry_test_paths target)
  target_link_libraries(${target} PRIVATE kestry_test_paths)
  # The header is named from the include path, not by its absolute path, for the same reason.
  target_compile_options(${target} PRIVATE -include base/kestry_test_paths.h)
  target_compile_definitions(${target} PRIVATE
    "KESTRY_SOURCE_DIR=kestry_test_source_dir()"
    "KESTRY_BINARY_DIR=kestry_test_binary_dir()"
    KESTRY_PYTHON="${KESTRY_PYTHON}")
endfunction()

# CMake's own unity files include each source by its absolute path, so they too would differ
# between checkouts. These include each by its path from the unity file, the same in every
# checkout whose build folder lies where this one does. A source marked
# SKIP_UNITY_BUILD_INCLUSION (set before the target is made) is compiled on its own.
function(kestry_unity_sources target out_var)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(loose "")
  set(batches "")
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT path MATCHES "\\.cpp$")
      list(APPEND loose ${source})
      continue()
    endif()
    file(RELATIVE_PATH from_unity ${dir} ${path})
    string(APPEND batch "#include \"${from_unity}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batches ${dir}/unity_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND batches ${dir}/unity_${index}.cpp)
  endif()
  set(${out_var} ${batches} ${loose} PARENT_SCOPE)
endfunction()

# kestry_add_tests(module SRCS ... DEPS ... [LABELS oracle|gui])
# Builds one <module>_tests binary; its tests run as "<module>/Suite.Name" and carry
# the label "unit" unless other labels are given.
function(kestry_add_tests module)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;LABELS" ${ARGN})
  set(name ${module}_tests)
  set(sources ${ARG_SRCS})
  # Most of a test file's compile time is the same headers parsed again for every file:
  # compiled eight files at a time the tests build in about a third of it (the unit tests are
  # compiled twice in CI, here and in the sanitizer build). Their helpers therefore live in
  # shared test headers or carry names of their own file.
  if(KESTRY_UNITY_TESTS)
    kestry_unity_sources(${name} sources ${ARG_SRCS})
  endif()
  add_executable(${name} ${sources})
  # The names the tests' code sees of its own files (a failure's place, std::source_location)
  # are given from the checkout's top too. A unity file's sources are spelled from its own
  # folder: those maps come last, as g++ applies the last map that fits.
  kestry_files_from_top(${name})
  if(KESTRY_UNITY_TESTS)
    set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity)
    file(RELATIVE_PATH top_from_unity ${unity_dir} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/+$" "" top_from_unity "${top_from_unity}")
    file(RELATIVE_PATH unity_from_build ${PROJECT_BINARY_DIR} ${unity_dir})
    target_compile_options(${name} PRIVATE
      "-fmacro-prefix-map=${unity_dir}/${top_from_unity}/="
      "-fmacro-prefix-map=${unity_from_build}/${top_from_unity}/=")
  endif()
  kestry_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kestry_test_paths(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # The tests' own code is assertions and fixtures; the work they check runs in the optimised
  # libraries. Unoptimised, the test sources compile in about two thirds of the processor
  # time, most of a clean build's.
  target_compile_options(${name} PRIVATE -O0)
  # In the sanitizer build the libraries carry libFuzzer's coverage hooks for the fuzz targets;
  # the tests' own code is never fuzzed, and its hooks cost a sixth of its compile time.
  if(KESTRY_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(unit_tests ${name})
    kestry_precompile_test(${name})
  endif()
  # Under the sanitizers each test program runs whole, in one process: one process per test
  # spends most of its time starting the instrumented program, a fifth of a second each over a
  # thousand tests. A program with more sources starts sooner, so that the longest is not
  # left to run alone at the end.
  if(KESTRY_FUZZ)
    list(LENGTH ARG_SRCS sources_count)
    add_test(NAME ${module}/all COMMAND ${name})
    set_tests_properties(${module}/all PROPERTIES LABELS "${ARG_LABELS}" COST ${sources_count})
    return()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${module}/"
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# kestry_add_benchmark(name SRCS ... DEPS ...)
function(kestry_add_benchmark name)
  if(NOT KESTRY_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  kestry_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
