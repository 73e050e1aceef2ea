# Shared build helpers.

# velquist_library(<name> [RECURSE]) collects every .cpp in the current source folder (with
# RECURSE, in its subfolders too) into a static library and puts the project root on its
# include path, so headers are included as "base/error.h", "core/json/json_reader.h" and so on.
function(velquist_library name)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()
