# Shared build helpers.

# velquist_library(<name> [SOURCES_GLOB_DIR <dir>]) collects every .cpp directly in the
# current source folder into a static library and puts the project root on its include path,
# so headers are included as "core/error.h", "platform/http/http.h" and so on.
function(velquist_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()
