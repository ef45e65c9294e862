# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# The library's install rules, included by codec/CMakeLists.txt: the libraries
# that QRV_BUILD_STATIC and QRV_BUILD_SHARED ask for (QRVLIB_INSTALL_TARGETS),
# the public headers (QRVLIB_PUBLIC_HEADERS, flat into include/), the CMake
# package (find_package(qrv 3.1)), qrv.pc, and into share/doc/qrv the
# licence, the README, NEWS.md and docs/.  The tool installs itself and its
# manual page (tool/CMakeLists.txt).  Everything is relative to the prefix
# given at install time (cmake --install DIR --prefix P), qrv.pc included.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# First of all: every file that the install copies must have been built, or
# the install stops before it has copied anything (no half-filled prefix).
# The check is written at generate time, when the tool's target exists too.
set(qrv_install_checked)
foreach(qrv_target IN LISTS QRVLIB_INSTALL_TARGETS)
  string(APPEND qrv_install_checked "  \"$<TARGET_FILE:${qrv_target}>\"\n")
endforeach()
if(QRV_BUILD_TOOL)
  string(APPEND qrv_install_checked "  \"$<TARGET_FILE:qrv_demo>\"\n")
endif()
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/qrv_install_check-$<CONFIG>.cmake" CONTENT
"foreach(qrv_file
${qrv_install_checked})
  if(NOT EXISTS \"\${qrv_file}\")
    message(FATAL_ERROR \"not built: \${qrv_file}; build the default target first \"
                        \"(cmake --build ${PROJECT_BINARY_DIR}), then install\")
  endif()
endforeach()
")
install(CODE "include(\"${PROJECT_BINARY_DIR}/qrv_install_check-\${CMAKE_INSTALL_CONFIG_NAME}.cmake\")")

install(TARGETS ${QRVLIB_INSTALL_TARGETS} EXPORT qrvTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${QRVLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(qrv 3.1): qrv::qrvlib and qrv::qrvlib_shared, those built,
# and libqrv_parallel's qrv::parallel and qrv::parallel_shared
# (parallel/CMakeLists.txt), whose archive needs the threads library.
install(EXPORT qrvTargets NAMESPACE qrv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qrv)
set(qrv_config_text "")
if(QRV_BUILD_PARALLEL)
  set(qrv_config_text "include(CMakeFindDependencyMacro)\nfind_dependency(Threads)\n")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qrvConfig.cmake
  "${qrv_config_text}include(\"\${CMAKE_CURRENT_LIST_DIR}/qrvTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qrvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrvConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qrvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qrv)

# pkg-config: the prefix is found from the file's own place (${pcfiledir} is
# <prefix>/<libdir>/pkgconfig), so the file holds wherever the install puts
# it, as the CMake package does.  A libdir given as an absolute path cannot be
# followed back to the prefix: then every directory is written out whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QRV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QRV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH qrv_pc_up "/qrv-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/qrv-prefix")
  string(REGEX REPLACE "/$" "" qrv_pc_up "${qrv_pc_up}")
  set(QRV_PC_PREFIX "\${pcfiledir}/${qrv_pc_up}")
  set(QRV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QRV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QRV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(qrv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence and the documentation (the manual page goes with the tool).
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/NEWS.md"
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md")
