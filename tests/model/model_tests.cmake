pkg_check_modules(MURVIK_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

murvik_add_test(murvik_download_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
  LIBS murvik_download PkgConfig::MURVIK_TEST_HTTPLIB)

murvik_add_test(murvik_http_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS murvik_http PkgConfig::MURVIK_TEST_HTTPLIB)

murvik_add_test(murvik_network_operations_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_operations_test.cpp
  LIBS murvik_network_ops PkgConfig::MURVIK_TEST_HTTPLIB)
