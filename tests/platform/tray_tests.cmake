pkg_check_modules(MURVIK_TRAY_TEST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)

add_executable(murvik_tray_probe ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp)
murvik_target_defaults(murvik_tray_probe)
target_link_libraries(murvik_tray_probe PRIVATE murvik_app PkgConfig::MURVIK_TRAY_TEST_DEPS)

murvik_add_test(tray_sni_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_sni_test.cpp
  LIBS murvik_app PkgConfig::MURVIK_TRAY_TEST_DEPS
  LABELS unit)
add_dependencies(tray_sni_test murvik_tray_probe)
target_compile_definitions(tray_sni_test PRIVATE
  MURVIK_TRAY_PROBE="$<TARGET_FILE:murvik_tray_probe>")

pkg_check_modules(MURVIK_TRAY_XEMBED_TEST_DEPS REQUIRED IMPORTED_TARGET x11 xtst)
murvik_add_test(tray_xembed_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_xembed_test.cpp
  LIBS murvik_app PkgConfig::MURVIK_TRAY_TEST_DEPS
       PkgConfig::MURVIK_TRAY_XEMBED_TEST_DEPS
  LABELS unit)
