# One static library per layer, each globbing its own folder so that a new
# source file needs no build edit; the shared library exports only dravino_*.

function(dravino_layer name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.cc)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

dravino_layer(dravino_kernel src/core/kernel fmt::fmt Threads::Threads)
dravino_layer(dravino_engine src/core/engine dravino_kernel nlohmann_json::nlohmann_json OpenSSL::Crypto
              ${GeographicLib_LIBRARIES})
dravino_layer(dravino_lang src/lang dravino_engine OpenSSL::Crypto ${CRYPT_LIBRARY})
dravino_layer(dravino_dist src/dist dravino_lang)

add_library(dravino SHARED ${PROJECT_SOURCE_DIR}/src/dist/ffi/exports.map)
set_target_properties(dravino PROPERTIES LINKER_LANGUAGE CXX
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(dravino PRIVATE -Wl,--whole-archive dravino_dist -Wl,--no-whole-archive
                      dravino_lang dravino_engine dravino_kernel)
target_link_options(dravino PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/dist/ffi/exports.map)
target_include_directories(dravino PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(dravino PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/dravino.h)
