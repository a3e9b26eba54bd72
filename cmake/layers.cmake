# One object library per floor of tools/layers.txt, each compiled against an
# include root of its own that holds only its folder and the floors below it,
# so an include that runs up fails to compile. A folder with floors inside it
# (store, query, lang, lang/sql) is shown file by file, its subfolders left
# out. Every floor's objects then make the libraries; the shared library
# exports only dravino_*.

set(layer_file ${PROJECT_SOURCE_DIR}/tools/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layer_file})
file(STRINGS ${layer_file} layer_lines REGEX "^[^#]")

set(dravino_floors)
foreach(line ${layer_lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE "[ \t]+" ";" peers "${line}")
  list(APPEND dravino_floors "${peers}")
endforeach()

# Folders holding other floors: exposed by their own files only.
set(parent_floors)
foreach(folder ${dravino_floors})
  foreach(other ${dravino_floors})
    if(other MATCHES "^${folder}/")
      list(APPEND parent_floors ${folder})
      break()
    endif()
  endforeach()
endforeach()

set(layer_roots ${PROJECT_BINARY_DIR}/layer_roots)
file(REMOVE_RECURSE ${layer_roots})

function(dravino_expose root folder)
  if(folder IN_LIST parent_floors)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
endfunction()

set(dravino_layer_objects)
set(below)
foreach(line ${layer_lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE "[ \t]+" ";" peers "${line}")
  foreach(folder ${peers})
    string(REPLACE "/" "_" target "floor_${folder}")
    set(root ${layer_roots}/${target})
    foreach(visible ${below} ${folder})
      dravino_expose(${root} ${visible})
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    add_library(${target} OBJECT ${sources})
    # A floor's files compile in batches, each batch one translation unit:
    # the headers are parsed and their templates instantiated once a batch
    # instead of once a file, which is most of what a build costs.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${DRAVINO_UNITY} UNITY_BUILD_BATCH_SIZE 12)
    dravino_precompile(floors ${target} ${dravino_common_headers})
    target_include_directories(${target} PRIVATE ${root} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto)
    list(APPEND dravino_layer_objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  list(APPEND below ${peers})
endforeach()

set(dravino_link_deps fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto Threads::Threads
    ${GeographicLib_LIBRARIES} ${CRYPT_LIBRARY})

# Every layer in one archive, for the fuzz targets and the benchmarks of a
# build without tests; callers see all of src/.
add_library(dravino_static STATIC EXCLUDE_FROM_ALL ${dravino_layer_objects})
target_include_directories(dravino_static PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(dravino_static PUBLIC ${dravino_link_deps})

set(exports_map ${PROJECT_SOURCE_DIR}/src/capi/ffi/exports.map)
add_library(dravino SHARED ${dravino_layer_objects} ${exports_map})
set_target_properties(dravino PROPERTIES LINKER_LANGUAGE CXX
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(dravino PRIVATE ${dravino_link_deps})
target_link_options(dravino PRIVATE -Wl,--version-script=${exports_map})
target_include_directories(dravino PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(dravino PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/dravino.h)
