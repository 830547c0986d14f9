# qel_component(<name> [DEPS <targets>...])
# One static library per folder under src/: every .cpp of the folder (and its
# subfolders) is compiled in; the folder's headers are its public face,
# included as "<folder>/<header>.hpp" from the src/ root.
function(qel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(qel_${name} STATIC ${sources})
    target_include_directories(qel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(qel_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(qel_${name} INTERFACE)
    target_include_directories(qel_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(qel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
