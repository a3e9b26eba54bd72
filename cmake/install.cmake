# `cmake --install` puts the public header, libdravino.so with its SONAME
# link, a pkg-config file and a CMake package under the prefix, so that a
# host program builds with `pkg-config --cflags --libs dravino` or with
# find_package(dravino) and the imported target dravino::dravino.

include(CMakePackageConfigHelpers)

install(TARGETS dravino EXPORT dravinoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(dravino_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dravino)
install(EXPORT dravinoTargets NAMESPACE dravino:: DESTINATION ${dravino_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dravinoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dravinoConfig.cmake INSTALL_DESTINATION ${dravino_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dravinoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dravinoConfig.cmake ${PROJECT_BINARY_DIR}/dravinoConfigVersion.cmake
        DESTINATION ${dravino_cmake_dir})

# The pkg-config file finds the prefix from its own place, so the tree can
# be installed anywhere (cmake --install --prefix).
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH dravino_pc_to_prefix /${pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" dravino_pc_to_prefix ${dravino_pc_to_prefix})
configure_file(${PROJECT_SOURCE_DIR}/cmake/dravino.pc.in ${PROJECT_BINARY_DIR}/dravino.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dravino.pc DESTINATION ${pkgconfig_dir})
