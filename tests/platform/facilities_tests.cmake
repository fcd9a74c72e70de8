pkg_check_modules(MURVIK_FAC_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 x11)

add_executable(murvik_single_instance_probe
  ${CMAKE_CURRENT_LIST_DIR}/facilities_single_instance_probe.cpp)
murvik_target_defaults(murvik_single_instance_probe)
target_link_libraries(murvik_single_instance_probe PRIVATE murvik_platform_linux PkgConfig::MURVIK_FAC_TEST_DEPS)

murvik_add_test(murvik_facilities_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/facilities_single_instance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/facilities_autostart_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/facilities_global_shortcut_test.cpp
  LIBS murvik_platform_linux PkgConfig::MURVIK_FAC_TEST_DEPS)
target_compile_definitions(murvik_facilities_tests PRIVATE
  MURVIK_SI_PROBE="$<TARGET_FILE:murvik_single_instance_probe>")
add_dependencies(murvik_facilities_tests murvik_single_instance_probe)
