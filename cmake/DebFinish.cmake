# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# for what dh_strip and dh_makeshlibs would have done differently:
# - CPack gives every package with a shared object under /usr/lib postinst and
#   postrm scripts that only run ldconfig. The program's modules are private
#   (/usr/lib/vantler, outside ldconfig's folders): those scripts are dropped.
#   Scripts that do anything else are left alone.
# - The compilers' version notes (.comment) are removed from the stripped
#   binaries; the md5sums are written anew.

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
    endif()
  endforeach()

  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_tree}" "${_tree}/usr/*")
  list(SORT _files)
  set(_md5sums "")
  foreach(_file IN LISTS _files)
    file(READ "${_tree}/${_file}" _magic LIMIT 4 HEX)
    if(_magic STREQUAL "7f454c46")
      execute_process(COMMAND objcopy --remove-section=.comment "${_tree}/${_file}"
        RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "objcopy --remove-section=.comment ${_file} failed")
      endif()
    endif()
    file(MD5 "${_tree}/${_file}" _sum)
    string(APPEND _md5sums "${_sum}  ${_file}\n")
  endforeach()
  file(WRITE "${_tree}/DEBIAN/md5sums" "${_md5sums}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${_tree}" "${_deb}"
    OUTPUT_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${_deb} failed")
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
