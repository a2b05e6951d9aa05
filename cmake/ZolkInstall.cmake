# What `cmake --install` puts under the prefix, and nothing else (no test,
# benchmark or fuzz program, no static library):
#
#   bin/zolk_filter, bin/zolk_filter_mpi (when MPI is found)
#   lib/zolk-filter/zolk_filter_vtk.so          the VTK module
#   share/man/man1/zolk_filter.1.gz, zolk_filter_mpi.1.gz
#   share/bash-completion/completions/zolk_filter (and zolk_filter_mpi, a link)
#   share/doc/zolk-filter/                      README.md, docs/*.md, examples/,
#                                               copyright, changelog.gz
#
# Two components: `filter` (everything the serial converter uses) and `mpi`
# (the MPI executable and its page), so that the Debian packages built from
# them (cmake/ZolkPackage.cmake) keep Open MPI out of the serial package.

include(GNUInstallDirs)

# The module's folder under the prefix.  The executables look for the module
# beside themselves first and then at this folder's path relative to their
# own (so the installed tree can be moved or staged with DESTDIR as a whole);
# both must therefore be relative to the prefix.
set(ZOLK_INSTALL_MODULEDIR "lib/zolk-filter" CACHE STRING "Folder of the VTK module under the install prefix")
foreach(dir ZOLK_INSTALL_MODULEDIR CMAKE_INSTALL_BINDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} (${${dir}}) must be relative to the install prefix: the executables find the "
                        "VTK module by the path from their folder to its folder")
  endif()
endforeach()
file(RELATIVE_PATH ZOLK_MODULE_FROM_BINDIR "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${ZOLK_INSTALL_MODULEDIR}")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/filter/driver/vtk_module_loader.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZOLK_VTK_MODULE_INSTALLED_DIR="${ZOLK_MODULE_FROM_BINDIR}")

set(ZOLK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/zolk-filter")

install(TARGETS zolk_filter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT filter)
install(TARGETS zolk_filter_vtk LIBRARY DESTINATION ${ZOLK_INSTALL_MODULEDIR} COMPONENT filter)
if(TARGET zolk_filter_mpi)
  install(TARGETS zolk_filter_mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()

# The manual pages (docs/man/*.1.in: roff, the version filled in) and the
# Debian change log, compressed as Debian installs them (gzip -9n: no name
# or time stamp, so the same sources give the same bytes).
find_program(ZOLK_GZIP gzip REQUIRED)
set(ZOLK_PAGES zolk_filter)
if(TARGET zolk_filter_mpi)
  list(APPEND ZOLK_PAGES zolk_filter_mpi)
endif()
set(ZOLK_COMPRESSED)
# The folders of the generated files exist in every build, also one
# without MPI (the thread sanitizer's).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging ${CMAKE_BINARY_DIR}/man)
function(zolk_gzip source target)
  add_custom_command(OUTPUT ${target}
                     COMMAND sh -c "${ZOLK_GZIP} -9n -c \"$1\" > \"$2\"" sh ${source} ${target}
                     DEPENDS ${source} VERBATIM)
  set(ZOLK_COMPRESSED ${ZOLK_COMPRESSED} ${target} PARENT_SCOPE)
endfunction()
foreach(page IN LISTS ZOLK_PAGES)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  zolk_gzip(${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()

# The change log's newest entry names the version being built.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog ZOLK_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ZOLK_CHANGELOG_TOP MATCHES "^zolk-filter \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${ZOLK_CHANGELOG_TOP}\": give version "
                      "${PROJECT_VERSION} an entry of its own at the top")
endif()
zolk_gzip(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(zolk_install_files ALL DEPENDS ${ZOLK_COMPRESSED})

install(FILES ${CMAKE_BINARY_DIR}/man/zolk_filter.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT filter)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/zolk_filter
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT filter)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${ZOLK_INSTALL_DOCDIR} COMPONENT filter)
# The reference documentation beside the README, so that its links hold.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${ZOLK_INSTALL_DOCDIR}/docs COMPONENT filter
        FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples DESTINATION ${ZOLK_INSTALL_DOCDIR} COMPONENT filter
        PATTERN "__pycache__" EXCLUDE)

if(TARGET zolk_filter_mpi)
  install(FILES ${CMAKE_BINARY_DIR}/man/zolk_filter_mpi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT mpi)
  # bash-completion loads a command's completion from the file of its name.
  file(CREATE_LINK zolk_filter ${CMAKE_BINARY_DIR}/packaging/zolk_filter_mpi SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/zolk_filter_mpi
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT mpi)
  # A package of its own has a folder of its own under share/doc.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zolk-filter-mpi COMPONENT mpi)
endif()

# The thread sanitizer's build does not run it: the installed programs run
# as a user runs them, without the settings its test suite gives the
# sanitizer (the tool of the OpenMP runtime, the suppressions), and the
# installation itself has no threads to check.  The normal and the address
# sanitizer builds run it.
if(ZOLK_BUILD_TESTS AND NOT ZOLK_TSAN)
  # Installs into a temporary DESTDIR and uses the installed tree as a user
  # would (tests/install/install_test.sh).
  add_test(NAME install.destdir
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install.destdir PROPERTIES TIMEOUT 300)
endif()
