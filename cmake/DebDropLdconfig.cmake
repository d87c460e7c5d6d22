# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives every package with a shared object under /usr/lib postinst and
# postrm scripts that only run ldconfig. The program's modules are private
# (/usr/lib/vantler, outside ldconfig's folders), so the package is rebuilt
# without those scripts. Scripts that do anything else are left alone.

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb -R "${_deb}" "${_tree}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${_deb} failed")
  endif()
  set(_dropped FALSE)
  foreach(_script postinst postrm)
    set(_path "${_tree}/DEBIAN/${_script}")
    if(NOT EXISTS "${_path}")
      continue()
    endif()
    file(READ "${_path}" _text)
    # What remains without the shebang, set -e and the ldconfig call.
    string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi"
      "" _rest "${_text}")
    string(STRIP "${_rest}" _rest)
    if(_rest STREQUAL "")
      file(REMOVE "${_path}")
      set(_dropped TRUE)
    endif()
  endforeach()
  if(_dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${_tree}" "${_deb}"
      OUTPUT_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${_deb} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
