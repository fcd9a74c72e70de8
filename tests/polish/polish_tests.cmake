pkg_check_modules(MURVIK_POLISH_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

murvik_add_test(murvik_polish_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/polish_test.cpp
  LIBS murvik_polish PkgConfig::MURVIK_POLISH_TEST_HTTPLIB)
