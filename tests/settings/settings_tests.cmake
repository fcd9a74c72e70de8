pkg_check_modules(MURVIK_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

murvik_add_test(murvik_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  LIBS murvik_settings PkgConfig::MURVIK_TEST_GLIB)
