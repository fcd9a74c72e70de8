pkg_check_modules(MURVIK_A11Y_TEST_DEPS REQUIRED IMPORTED_TARGET gio-2.0)

murvik_add_test(murvik_accessibility_bus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accessibility_bus_test.cpp
  LIBS murvik_platform_linux PkgConfig::MURVIK_A11Y_TEST_DEPS)
