# Install rules: the public headers, the libraries, the CMake package "OrvaneLumo" (namespaced
# targets OrvaneLumo::zem, OrvaneLumo::zem_shared, OrvaneLumo::ivra_logger and the libraries they
# link) and the pkg-config file zem.pc for the C entry points. The invoker and the tests are not
# installed. `cmake --install build/<preset> --prefix DIR` puts them under DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_ol_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneLumo)
get_target_property(_ol_zem_version zem_shared VERSION)

install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/service_framework/include/zem
    ${PROJECT_SOURCE_DIR}/logging/logger/include/ivra
    ${PROJECT_SOURCE_DIR}/logging/targets/include/ivra
    ${PROJECT_SOURCE_DIR}/platform/include/platform
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The static libraries are what the invoker links; zem_shared is the one other programs would
# normally take (its DLL goes to bin/ on Windows, beside the programs that load it).
install(TARGETS zem zem_shared ivra_logger ivra_targets ol_platform
  EXPORT OrvaneLumoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OrvaneLumoTargets
  NAMESPACE OrvaneLumo::
  DESTINATION ${_ol_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/OrvaneLumoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvaneLumoConfig.cmake
  INSTALL_DESTINATION ${_ol_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvaneLumoConfigVersion.cmake
  VERSION ${_ol_zem_version}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/OrvaneLumoConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/OrvaneLumoConfigVersion.cmake
  DESTINATION ${_ol_cmake_dir})

# zem.pc finds its prefix from its own place (${pcfiledir}), so the installed tree may be moved.
file(RELATIVE_PATH _ol_pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" _ol_pc_to_prefix "${_ol_pc_to_prefix}")
# Libs.private: what a static link (pkg-config --static, against libzem.a) needs besides.
if(WIN32)
  # libssp: the libraries are compiled with stack protection and checked C library calls.
  set(_ol_pc_private_libs "-lstdc++ -lssp -lshell32 -lshlwapi")
else()
  set(_ol_pc_private_libs "-lstdc++ -lpthread")
  foreach(_lib IN LISTS CMAKE_DL_LIBS)
    string(APPEND _ol_pc_private_libs " -l${_lib}")
  endforeach()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/zem.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zem.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zem.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
