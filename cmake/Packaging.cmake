# Installation and the Debian package. The manual pages and the completion
# scripts are generated at build time by the program itself, from its own
# command tree, so they can never drift from the commands.

set(VANTLER_GENERATED ${CMAKE_BINARY_DIR}/share)
set(VANTLER_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(_completions
  ${VANTLER_GENERATED}/bash-completion/completions/vantler
  ${VANTLER_GENERATED}/zsh/vendor-completions/_vantler
  ${VANTLER_GENERATED}/fish/vendor_completions.d/vantler.fish)

add_custom_command(
  OUTPUT ${_completions}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTLER_GENERATED}/bash-completion/completions
    ${VANTLER_GENERATED}/zsh/vendor-completions ${VANTLER_GENERATED}/fish/vendor_completions.d
  COMMAND sh -c "$<TARGET_FILE:vantler> completion bash > ${VANTLER_GENERATED}/bash-completion/completions/vantler"
  COMMAND sh -c "$<TARGET_FILE:vantler> completion zsh > ${VANTLER_GENERATED}/zsh/vendor-completions/_vantler"
  COMMAND sh -c "$<TARGET_FILE:vantler> completion fish > ${VANTLER_GENERATED}/fish/vendor_completions.d/vantler.fish"
  DEPENDS vantler
  COMMENT "Generating shell completion scripts"
  VERBATIM)

# Plain pages in build/man (man ./build/man/vantler.1), compressed copies for
# installation.
add_custom_command(
  OUTPUT ${VANTLER_MAN_DIR}/vantler.1
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VANTLER_MAN_DIR}
  COMMAND $<TARGET_FILE:vantler> __manpages ${VANTLER_MAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTLER_MAN_DIR}/gz
  COMMAND sh -c "for p in ${VANTLER_MAN_DIR}/*.1; do gzip -n -9 -c \"$p\" > ${VANTLER_MAN_DIR}/gz/$(basename \"$p\").gz; done"
  DEPENDS vantler
  COMMENT "Generating manual pages"
  VERBATIM)

# The package's documentation: the changelog, compressed as Debian wants it,
# and the copyright file in the machine-readable format.
set(VANTLER_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${VANTLER_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTLER_DOC_DIR}
  COMMAND sh -c "gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${VANTLER_DOC_DIR}/changelog.gz"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)

add_custom_target(vantler_generated ALL DEPENDS ${_completions} ${VANTLER_MAN_DIR}/vantler.1
  ${VANTLER_DOC_DIR}/changelog.gz)

install(FILES ${VANTLER_GENERATED}/bash-completion/completions/vantler
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${VANTLER_GENERATED}/zsh/vendor-completions/_vantler
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VANTLER_GENERATED}/fish/vendor_completions.d/vantler.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(DIRECTORY ${VANTLER_MAN_DIR}/gz/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${VANTLER_DOC_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vantler maintainers <maintainers@vantler.ai>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Terminal client for the vantler AI model gateway")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
A full-screen terminal chat for a hosted AI model gateway used for coding
work, showing how the gateway routed every reply. It signs in through the
browser, keeps the token in the desktop's Secret Service, and offers project
memory, media and data commands and shell completion.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantler.ai")
# Dependencies from the program and from the module it loads on first use
# (libcurl), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Stripped binaries in the package; their debug information goes to
# vantler-dbgsym_<version>_<arch>.ddeb as /usr/lib/debug/.build-id/xx/yyyy.debug,
# where gdb and debuginfod-style tools look it up by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Then the finishing touches CPack lacks: no ldconfig scripts for our private
# modules, no compiler notes in the binaries (cmake/DebFinish.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebFinish.cmake)
include(CPack)
