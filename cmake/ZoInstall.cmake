# Install rules: what `cmake --install` puts into a prefix, and the CMake package and pkg-config files.
#
# Layout below the prefix (GNUInstallDirs):
#   include/                        the public headers (C interface, object model, C++ API)
#   lib/                            the public libraries and the driver libraries beside them
#   lib/orvant-duzudav/gentl/       the GenTL producers (.cti), the directory GENICAM_GENTL64_PATH names
#   lib/cmake/OrvantDuzudav/        find_package(OrvantDuzudav): imported targets OrvantDuzudav::...
#   lib/pkgconfig/                  one .pc file per public library
#   bin/                            the example programs and tools
#   share/orvant-duzudav/env.sh     sets GENICAM_GENTL64_PATH for the installed producers
#   share/orvant-duzudav/KernelDrivers/<driver>/   the capture drivers' INF files (their modules are in lib/)
# Static support libraries, internal headers and tests are never installed.
#
# Installed targets are linked with their installed run path (BUILD_WITH_INSTALL_RPATH), so the
# install copies them unchanged. Otherwise CMake pads the build tree's run path with ':' for the
# later edit, and an empty entry makes the loader search the working directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZO_INSTALL_PRODUCERDIR "${CMAKE_INSTALL_LIBDIR}/orvant-duzudav/gentl"
    CACHE STRING "Directory of the GenTL producers (.cti), relative to the prefix")
set(ZO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/OrvantDuzudav")
set(ZO_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/orvant-duzudav")
set(ZO_INSTALL_STAGE_DIR "${CMAKE_BINARY_DIR}/zo_install")
# The run paths are relative ($ORIGIN/...): every installed directory lies below the prefix.
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR
            ZO_INSTALL_PRODUCERDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} (${${dir}}) must be relative to the installation prefix")
  endif()
endforeach()

# Every target the kit installs is recorded for the aggregate target `kit` (zo_install_package), which
# builds what a user runs (libraries, producers, drivers, programs) and no test or benchmark.
function(zo_kit_targets)
  set_property(GLOBAL APPEND PROPERTY ZO_KIT_TARGETS ${ARGN})
endfunction()

# "$ORIGIN/<path from one installed directory to another>".
function(zo_origin_path out from to)
  file(RELATIVE_PATH relative "/${from}" "/${to}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# Installs template (a file.in) as <destination>/<file> and substitutes @ZO_INSTALL_PREFIX@ when
# installing, because `cmake --install --prefix DIR` may name another prefix than the configured one.
function(zo_install_configured template destination)
  get_filename_component(name "${template}" NAME_WLE)
  install(CODE "
    string(MD5 zo_stage \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(zo_stage \"${ZO_INSTALL_STAGE_DIR}/\${zo_stage}\")
    set(ZO_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"\${zo_stage}/${name}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE
         FILES \"\${zo_stage}/${name}\")
    file(REMOVE_RECURSE \"\${zo_stage}\")
  ")
endfunction()

# A public library: a shared library or a header-level (INTERFACE) one, its headers, an imported
# target OrvantDuzudav::<target> in the CMake package (and an alias of that name in the build
# tree) and a pkg-config file <target>.pc.
#   zo_install_public_library(target HEADERS dir DESCRIPTION text [REQUIRES pkg...] [PKGCONFIG_ONLY])
# HEADERS is the folder whose contents go to include/ as they are (include/devhub/... stays devhub/...).
# REQUIRES names the pkg-config packages a user of this one needs as well. PKGCONFIG_ONLY leaves
# the library out of the CMake package (it links private shared libraries the package does not
# describe).
function(zo_install_public_library target)
  cmake_parse_arguments(L "PKGCONFIG_ONLY" "HEADERS;DESCRIPTION" "REQUIRES" ${ARGN})
  zo_kit_targets(${target})
  if(L_PKGCONFIG_ONLY)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    add_library(OrvantDuzudav::${target} ALIAS ${target})
    install(TARGETS ${target} EXPORT OrvantDuzudavTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${L_HEADERS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()

  # The Requires and Libs lines of the .pc file, each only when it has something to say.
  set(ZO_PC_FIELDS "")
  if(L_REQUIRES)
    list(JOIN L_REQUIRES " " requires)
    string(APPEND ZO_PC_FIELDS "Requires: ${requires}\n")
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    string(APPEND ZO_PC_FIELDS "Libs: -L\${libdir} -l${name}\n")
  endif()
  set(ZO_PC_NAME ${target})
  set(ZO_PC_DESCRIPTION "${L_DESCRIPTION}")
  set(ZO_INSTALL_PREFIX "@ZO_INSTALL_PREFIX@")  # kept for the install step
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zo_library.pc.in ${ZO_INSTALL_STAGE_DIR}/${target}.pc.in @ONLY)
  zo_install_configured(${ZO_INSTALL_STAGE_DIR}/${target}.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# Shared libraries that libraries of the kit link but users do not (the display's platform
# layers, the host adapters): into the library directory, not part of the CMake package.
function(zo_install_private_library)
  zo_kit_targets(${ARGN})
  set_target_properties(${ARGN} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# Driver libraries that devhub loads at run time. devhub searches its own directory first (as in
# the build tree's out/), so they go beside libdevhub.so.
function(zo_install_driver)
  zo_install_private_library(${ARGN})
endfunction()

# The INF file of a kernel module: copied to out/KernelDrivers/<module>/ (the built tree works as an
# installation) and installed to share/orvant-duzudav/KernelDrivers/<module>/.
#   zo_install_driver_inf(module file)
function(zo_install_driver_inf module file)
  configure_file(${file} ${ZO_OUTPUT_DIR}/KernelDrivers/${module}/${module}.inf COPYONLY)
  install(FILES ${file} DESTINATION ${ZO_INSTALL_DATADIR}/KernelDrivers/${module})
endfunction()

# A GenTL producer (a shared library with the .cti suffix) into the producer directory, which the
# environment file puts on GENICAM_GENTL64_PATH. A producer links no library of the kit (the
# shared subsystems are static); LIBRARIES names those it loads from its own directory at run
# time (the caller's directory comes first), installed beside it.
#   zo_install_producer(target [LIBRARIES library...])
function(zo_install_producer target)
  cmake_parse_arguments(P "" "" "LIBRARIES" ${ARGN})
  zo_kit_targets(${target} ${P_LIBRARIES})
  set_target_properties(${target} ${P_LIBRARIES} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} ${P_LIBRARIES} LIBRARY DESTINATION ${ZO_INSTALL_PRODUCERDIR})
endfunction()

# Programs (examples, simulators, tools) into bin/. Their run path holds their own directory, as
# in the build tree's out/, and the installed library directory.
#   zo_install_program([OWN_NAME] target ...)
function(zo_install_program)
  cmake_parse_arguments(P "OWN_NAME" "" "" ${ARGN})
  zo_kit_targets(${P_UNPARSED_ARGUMENTS})
  zo_origin_path(libdir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${P_UNPARSED_ARGUMENTS} PROPERTIES INSTALL_RPATH "$ORIGIN;${libdir}" BUILD_WITH_INSTALL_RPATH ON)
  # Installed programs are named zo-NAME (display would meet ImageMagick's display in bin/), in the
  # build tree as well, so that it works as an installation. OWN_NAME: the kit's tools, whose names
  # no system program has, keep theirs.
  if(NOT P_OWN_NAME)
    foreach(program IN LISTS P_UNPARSED_ARGUMENTS)
      string(REPLACE "_" "-" name "zo-${program}")
      set_target_properties(${program} PROPERTIES OUTPUT_NAME ${name})
    endforeach()
  endif()
  install(TARGETS ${P_UNPARSED_ARGUMENTS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The CMake package, the reserved producer directory and the environment file; called once, at the
# end of the top-level CMakeLists.txt, after every zo_install_public_library.
function(zo_install_package)
  get_property(kit GLOBAL PROPERTY ZO_KIT_TARGETS)
  add_custom_target(kit)
  add_dependencies(kit ${kit})
  install(EXPORT OrvantDuzudavTargets NAMESPACE OrvantDuzudav:: DESTINATION ${ZO_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvantDuzudavConfig.cmake.in
                                ${ZO_INSTALL_STAGE_DIR}/OrvantDuzudavConfig.cmake
                                INSTALL_DESTINATION ${ZO_INSTALL_CMAKEDIR}
                                PATH_VARS ZO_INSTALL_PRODUCERDIR)
  write_basic_package_version_file(${ZO_INSTALL_STAGE_DIR}/OrvantDuzudavConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${ZO_INSTALL_STAGE_DIR}/OrvantDuzudavConfig.cmake
                ${ZO_INSTALL_STAGE_DIR}/OrvantDuzudavConfigVersion.cmake
          DESTINATION ${ZO_INSTALL_CMAKEDIR})

  # Reserved even while no producer is built, so the environment file names a directory that exists.
  install(DIRECTORY DESTINATION ${ZO_INSTALL_PRODUCERDIR})
  set(ZO_INSTALL_PREFIX "@ZO_INSTALL_PREFIX@")
  # env.sh finds the prefix from its own folder: one ".." per component of the data directory.
  string(REGEX REPLACE "[^/]+" ".." ZO_ENV_TO_PREFIX "${ZO_INSTALL_DATADIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/env.sh.in ${ZO_INSTALL_STAGE_DIR}/env.sh.in @ONLY)
  zo_install_configured(${ZO_INSTALL_STAGE_DIR}/env.sh.in ${ZO_INSTALL_DATADIR})
endfunction()
