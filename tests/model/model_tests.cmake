pkg_check_modules(MURVIK_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

murvik_add_test(murvik_download_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
  LIBS murvik_download PkgConfig::MURVIK_TEST_HTTPLIB)
