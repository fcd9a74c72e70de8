# Desktop facilities the host wires into the bridge: single instance, global shortcut, autostart.
pkg_check_modules(MURVIK_FAC_DEPS REQUIRED IMPORTED_TARGET glib-2.0 x11 xkbcommon)
add_library(murvik_facilities STATIC
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_error_trap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_event_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_global_shortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_key_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_keymap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_shortcut_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart.cpp
)
murvik_target_defaults(murvik_facilities)
target_include_directories(murvik_facilities PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(murvik_facilities PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_FAC_DEPS)
