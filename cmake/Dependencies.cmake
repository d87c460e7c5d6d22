# Debian packages the build uses. Libraries that are costly at process start
# (libcurl; cpp-httplib serves only tests and tools) are only linked into
# modules that the program loads on first use (core/module.hpp). libsystemd's
# sd-bus is for tests: the scripted Secret Service is written with it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

# Small C libraries linked statically into the program: no extra shared
# object to map at start.
find_library(UTF8PROC_STATIC NAMES libutf8proc.a REQUIRED)
find_library(UUID_STATIC NAMES libuuid.a REQUIRED)
find_path(UTF8PROC_INCLUDE utf8proc.h REQUIRED)
add_library(vantler_utf8proc INTERFACE)
target_link_libraries(vantler_utf8proc INTERFACE ${UTF8PROC_STATIC})
target_include_directories(vantler_utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE})
target_compile_definitions(vantler_utf8proc INTERFACE UTF8PROC_STATIC)
add_library(vantler_uuid INTERFACE)
target_link_libraries(vantler_uuid INTERFACE ${UUID_STATIC})

# yaml-cpp statically as well, when Debian ships the archive.
find_library(YAML_CPP_STATIC NAMES libyaml-cpp.a)
add_library(vantler_yaml INTERFACE)
if(YAML_CPP_STATIC)
  # Debian's archive is not position-independent: shared objects (the
  # on-demand modules) take the shared library instead.
  target_link_libraries(vantler_yaml INTERFACE
    "$<IF:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>,yaml-cpp,${YAML_CPP_STATIC}>")
  get_target_property(_yaml_inc yaml-cpp INTERFACE_INCLUDE_DIRECTORIES)
  if(_yaml_inc)
    target_include_directories(vantler_yaml SYSTEM INTERFACE ${_yaml_inc})
  endif()
else()
  target_link_libraries(vantler_yaml INTERFACE yaml-cpp)
endif()

# fmt in header-only mode: one less shared object at start.
add_library(vantler_fmt INTERFACE)
target_link_libraries(vantler_fmt INTERFACE fmt::fmt-header-only)
