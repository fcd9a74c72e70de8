# murvik_shell_core: the set-up sequence, the settings commands and diagnostics, with every
# outside service injected. murvik_shell adds the wiring to the real services.
add_library(murvik_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
)
murvik_target_defaults(murvik_shell_core)
target_link_libraries(murvik_shell_core PUBLIC murvik_util murvik_state murvik_settings)

add_library(murvik_shell INTERFACE)
target_link_libraries(murvik_shell INTERFACE murvik_shell_core)

# setup_app and install_shell_operations join once the units they call exist; checked after
# every fragment has been read.
function(murvik_shell_link_services)
  set(needed murvik_tray murvik_stores murvik_catalogue murvik_engine)
  foreach(t IN LISTS needed)
    if(NOT TARGET ${t})
      return()
    endif()
  endforeach()
  add_library(murvik_shell_services STATIC
    ${CMAKE_SOURCE_DIR}/src/app/setup_services.cpp
    ${CMAKE_SOURCE_DIR}/src/app/shell_operations.cpp)
  murvik_target_defaults(murvik_shell_services)
  pkg_check_modules(MURVIK_SHELL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_link_libraries(murvik_shell_services PUBLIC murvik_shell_core ${needed})
  # The set-up's timers run on the GLib main loop.
  target_link_libraries(murvik_shell_services PRIVATE PkgConfig::MURVIK_SHELL_GLIB)
  target_link_libraries(murvik_shell INTERFACE murvik_shell_services)
endfunction()
cmake_language(DEFER CALL murvik_shell_link_services)
