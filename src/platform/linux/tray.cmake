pkg_check_modules(MURVIK_TRAY_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 x11 cairo)

add_library(murvik_tray STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dbus_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sni_tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_popup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xembed_tray.cpp
)
murvik_target_defaults(murvik_tray)
target_link_libraries(murvik_tray PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_TRAY_DEPS)
