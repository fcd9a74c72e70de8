# The GTK + WebKitGTK host (target murvik_host) and the compiled-in application
# configuration (target murvik_config).
pkg_check_modules(MURVIK_HOST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 x11)

add_library(murvik_config STATIC
  ${CMAKE_SOURCE_DIR}/config/app_config.cpp
  ${CMAKE_SOURCE_DIR}/config/grants.cpp
)
murvik_target_defaults(murvik_config)
target_include_directories(murvik_config PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(murvik_config PUBLIC murvik_util)

set(murvik_host_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(murvik_host STATIC
  ${murvik_host_dir}/bridge_message.cpp
  ${murvik_host_dir}/gtk_host.cpp
  ${murvik_host_dir}/gtk_window.cpp
  ${murvik_host_dir}/page_operations.cpp
  ${murvik_host_dir}/facilities.cpp
  ${murvik_host_dir}/web_rendering.cpp
)
murvik_target_defaults(murvik_host)
target_link_libraries(murvik_host PUBLIC murvik_util murvik_config PRIVATE PkgConfig::MURVIK_HOST_DEPS)
target_link_libraries(murvik_host PRIVATE murvik_tray) # the program's icon
if(MURVIK_TEST_BUILD)
  target_compile_definitions(murvik_host PRIVATE MURVIK_TEST_BUILD)
  target_sources(murvik_host PRIVATE ${murvik_host_dir}/test_console.cpp)
endif()

# The desktop services come from their own target, read in another fragment: wired once
# every fragment is read.
function(murvik_host_wire_facilities)
  if(TARGET murvik_facilities)
    target_sources(murvik_host PRIVATE ${murvik_host_dir}/frontend_facilities.cpp)
    target_link_libraries(murvik_host PUBLIC murvik_facilities)
  else()
    message(FATAL_ERROR "murvik: the desktop facilities (murvik_facilities) cannot be built")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murvik_host_wire_facilities)
