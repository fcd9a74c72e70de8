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

# The model file check against a generated model of the real layout (no engine needed).
murvik_generated_model(murvik_download_check_model murvik_download_check_model_target tiny 25)
target_compile_definitions(murvik_download_tests PRIVATE
  MURVIK_TEST_GENERATED_MODEL="${murvik_download_check_model}")
add_dependencies(murvik_download_tests ${murvik_download_check_model_target})
