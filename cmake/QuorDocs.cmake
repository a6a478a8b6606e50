# What a release installs besides programs and the SDK: the manual page quor(1)
# made from the command's own help, bash completion, and under share/doc/quor
# the license, the guides and the examples.

# quor(1), when help2man is there: the help of the built quor, plus the
# sections in tool/quor.h2m. The version is given, not asked: --version also
# names this machine's SIMD path, which does not belong in a manual.
find_program(QUOR_HELP2MAN help2man)
if(QUOR_HELP2MAN)
  set(QUOR_MAN_PAGE "${PROJECT_BINARY_DIR}/share/man/man1/quor.1")
  add_custom_command(OUTPUT "${QUOR_MAN_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/share/man/man1"
    COMMAND "${QUOR_HELP2MAN}" --no-info --no-discard-stderr "--version-string=${PROJECT_VERSION}"
            "--name=run Quartz-Composer-style patch bundles"
            "--include=${PROJECT_SOURCE_DIR}/tool/quor.h2m"
            "--output=${QUOR_MAN_PAGE}" "$<TARGET_FILE:quor>"
    DEPENDS quor "${PROJECT_SOURCE_DIR}/tool/quor.h2m"
    COMMENT "Writing the manual page quor(1)"
    VERBATIM)
  add_custom_target(quor_man ALL DEPENDS "${QUOR_MAN_PAGE}")
  install(FILES "${QUOR_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(STATUS "help2man not found: no manual page")
endif()

# Completion goes where bash-completion looks for it, relative to our prefix
# (share/bash-completion/completions unless bash-completion says otherwise).
set(QUOR_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(quor_bc_dir bash-completion completionsdir)
  pkg_get_variable(quor_bc_prefix bash-completion prefix)
  if(quor_bc_dir AND quor_bc_prefix AND quor_bc_dir MATCHES "^${quor_bc_prefix}/(.+)$")
    set(QUOR_BASH_COMPLETION_DIR "${CMAKE_MATCH_1}")
  endif()
endif()
install(FILES "${PROJECT_SOURCE_DIR}/tool/quor.bash-completion" DESTINATION "${QUOR_BASH_COMPLETION_DIR}" RENAME quor)

install(FILES LICENSE README.md CHANGELOG.md CONTRIBUTING.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY docs/ DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY examples/ DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
