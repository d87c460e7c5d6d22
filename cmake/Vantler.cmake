# Helpers shared by every folder: warnings, sanitizers, tests, fuzz targets
# and benchmarks.

set(VANTLER_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(VANTLER_FUZZ)
  # The libFuzzer build uses clang, whose warnings differ from g++'s: the
  # warning-free promise is kept by the ordinary build.
  set(VANTLER_WARNINGS -Wall)
endif()

# Optimised builds keep their debug information: the package strips it into
# its debug-symbols package, so crash reports of installed programs stay
# readable.
if(NOT CMAKE_CXX_FLAGS_RELEASE MATCHES "(^| )-g")
  string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")
  string(APPEND CMAKE_C_FLAGS_RELEASE " -g")
endif()

if(VANTLER_FUZZ)
  # Every object a fuzz target links gets coverage feedback and the address
  # and undefined-behaviour checks; only the harness executables link the
  # libFuzzer driver itself (vantler_fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # `make fuzz` builds these alone: the tests and the program are not
  # built with libFuzzer.
  add_custom_target(fuzz_targets)
endif()

if(VANTLER_SANITIZE)
  string(REPLACE "," ";" _san "${VANTLER_SANITIZE}")
  foreach(s ${_san})
    add_compile_options(-fsanitize=${s})
    add_link_options(-fsanitize=${s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The vptr check refers to the type information of every polymorphic class
  # a file uses; the client module uses client::Client, whose type
  # information lives in the program, so the module would not link.
  if("undefined" IN_LIST _san)
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()

# Relative path from the installed program to its installed modules, so the
# installed binary finds them without any build path baked in.
file(RELATIVE_PATH VANTLER_MODULE_RELDIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vantler)
set(VANTLER_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vantler)

# vantler_library(<name> [SHARED_MODULE] DEPS <targets...>)
# A library target `vantler_<name>` from every .cpp in the calling folder.
function(vantler_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER _src EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(vantler_${name} STATIC ${_src})
  target_include_directories(vantler_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(vantler_${name} PRIVATE ${VANTLER_WARNINGS})
  target_link_libraries(vantler_${name} PUBLIC ${ARG_DEPS})
endfunction()

# vantler_module(<name> SOURCES <files...> DEPS <targets...>)
# An on-demand shared object `<name>.so` (no "lib" prefix) that exports only
# its entry symbol.
function(vantler_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${VANTLER_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  # clang's sanitizer runtimes live in the executable only, so a sanitized
  # module has undefined references by design there.
  if(NOT VANTLER_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${VANTLER_MODULE_INSTALL_DIR})
endfunction()

# vantler_test(<module> SOURCES <files...> DEPS <targets...> [LABELS <labels...>])
# One test executable per module, `test_<module>`, registered with CTest
# test by test.
include(GoogleTest)
# The executables of the tests labelled "concurrency", which `make test-tsan`
# builds and runs alone.
add_custom_target(vantler_concurrency_tests)
function(vantler_test module)
  cmake_parse_arguments(ARG "" "TIMEOUT;LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(test_${module} ${ARG_SOURCES})
  target_compile_options(test_${module} PRIVATE ${VANTLER_WARNINGS})
  target_include_directories(test_${module} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${module} PRIVATE
    VANTLER_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTLER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${module} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # gtest_discover_tests passes the properties through three list expansions
  # before set_tests_properties sees them: escape the label separators for
  # each of them, or only the first label survives.
  set(_labels ${module} ${ARG_LABELS})
  list(JOIN _labels "\\\\\\\\\\\\\\;" _labels)
  set(_lock "")
  if(ARG_LOCK)
    # Tests that share a fixed resource (such as the login port) never run
    # at the same time.
    set(_lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(vantler_concurrency_tests test_${module})
  endif()
  gtest_discover_tests(test_${module} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT} ${_lock})
endfunction()

# vantler_fuzzer(<name> SOURCES <files...> DEPS <targets...>)
# With VANTLER_FUZZ a libFuzzer executable `fuzz_<name>`; otherwise the same
# target linked with a replay driver that CTest runs over fuzz/corpus/<name>
# (kept crashes included; the folder may be missing) plus a fixed number of
# seeded random inputs.
function(vantler_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(VANTLER_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
  else()
    add_executable(fuzz_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_replay.${name}
      COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz" TIMEOUT 120)
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
endfunction()

set(VANTLER_BENCH_CORPUS_DIR ${CMAKE_BINARY_DIR}/bench-corpus)

# vantler_bench(<name> SOURCES <files...> DEPS <targets...>)
# `bench_<name>`, run by `make bench`. A benchmark prints its results as
# report rows (bench/report.hpp) that the runner gathers into one table.
# Every benchmark depends on the generated transcripts (bench/CMakeLists.txt)
# and finds them in VANTLER_BENCH_CORPUS_DIR.
function(vantler_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${VANTLER_WARNINGS})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(bench_${name} PRIVATE
    VANTLER_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTLER_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VANTLER_BENCH_CORPUS_DIR="${VANTLER_BENCH_CORPUS_DIR}")
  add_dependencies(bench_${name} transcripts)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
