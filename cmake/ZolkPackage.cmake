# Debian packages, built from the install components (cmake/ZolkInstall.cmake)
# by `cpack -G DEB` in the build directory:
#
#   zolk-filter      zolk_filter, the VTK module, the manual page, the bash
#                    completion, the README, the documentation and the examples
#   zolk-filter-mpi  zolk_filter_mpi and its page; depends on zolk-filter of the
#                    same version (it loads the VTK module from there)
#
# Their Depends come from the shared libraries the files actually link
# (dpkg-shlibdeps), so the serial package does not pull Open MPI.
# scripts/check_package.sh builds them, shows their control fields, runs the
# examples from their extracted files and runs lintian on them.

set(ZOLK_PACKAGE_MAINTAINER "ZOLK filter developers <zolk-filter@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME zolk-filter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZOLK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL filter)
if(TARGET zolk_filter_mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A component's DEPENDS become a Depends on the package of that component at
# this version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILTER_PACKAGE_NAME zolk-filter)
set(CPACK_DEBIAN_FILTER_DESCRIPTION
    "divide simulation results into sub-volumes for volume visualization
zolk_filter reads the mesh and the per-step variables of a simulation data
set (AVS UCD ascii and binary, AVS field, PLOT3D, STL, VTK legacy and XML
files), divides its bounding box by an octree into 8^n sub-volumes and
writes every sub-volume, step by step, as little-endian binary files with
KVSML descriptions and a binary summary. It also checks, describes and
exports (as VTK multiblock data sets) the output of a conversion.")

set(CPACK_DEBIAN_MPI_PACKAGE_NAME zolk-filter-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS openmpi-bin)
set(CPACK_DEBIAN_MPI_DESCRIPTION
    "zolk_filter for several MPI processes
zolk_filter_mpi converts one data set with several processes (Open MPI), on
one machine or on a cluster, sharing the sub-volumes, the steps or both among
them. Its output is byte for byte that of zolk_filter.")

include(CPack)
cpack_add_component(filter DISPLAY_NAME "zolk_filter" REQUIRED)
if(TARGET zolk_filter_mpi)
  cpack_add_component(mpi DISPLAY_NAME "zolk_filter_mpi" DEPENDS filter)
endif()
