pkg_check_modules(MURVIK_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(murvik_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
)
murvik_target_defaults(murvik_settings)
target_link_libraries(murvik_settings PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_GLIB)
