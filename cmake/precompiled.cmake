# Precompiled headers. Every translation unit of a floor, and of the test,
# fuzz and benchmark programs, first parses the same standard and dependency
# headers; targets compiled with the same flags form a group whose first
# target parses them once into a precompiled header that the others reuse.
# g++ refuses a header precompiled under other flags (-fPIC and -fPIE
# differ), so a group never mixes libraries with programs.

option(DRAVINO_PCH "Precompile the headers every file of a target group parses" ON)

# The standard and formatting headers most files of src/ include.
set(dravino_common_headers <algorithm> <array> <cmath> <cstdint> <expected> <functional> <map> <memory>
    <optional> <span> <string> <string_view> <utility> <variant> <vector> <fmt/format.h>)

# dravino_precompile(<group> <target> [HEADERS...]): the first target of a
# group precompiles HEADERS, the later ones reuse its header.
function(dravino_precompile group target)
  if(NOT DRAVINO_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY dravino_pch_owner_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set_property(GLOBAL PROPERTY dravino_pch_owner_${group} ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
