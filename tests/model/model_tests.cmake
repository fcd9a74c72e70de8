pkg_check_modules(MURVIK_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

murvik_add_test(murvik_download_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
  LIBS murvik_model PkgConfig::MURVIK_TEST_HTTPLIB)

murvik_add_test(murvik_http_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS murvik_platform_linux PkgConfig::MURVIK_TEST_HTTPLIB)

murvik_add_test(murvik_network_operations_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_operations_test.cpp
  LIBS murvik_app PkgConfig::MURVIK_TEST_HTTPLIB)

# The model file check against generated models of the real layout (no engine needed).
murvik_generated_model(murvik_check_micro_model murvik_check_micro_target micro 25)
murvik_generated_model(murvik_check_tiny_model murvik_check_tiny_target tiny 25)
murvik_add_test(murvik_model_file_check_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_file_check_test.cpp
  LIBS murvik_model)
target_compile_definitions(murvik_model_file_check_tests PRIVATE
  MURVIK_TEST_MICRO_MODEL="${murvik_check_micro_model}"
  MURVIK_TEST_TINY_MODEL="${murvik_check_tiny_model}")
add_dependencies(murvik_model_file_check_tests ${murvik_check_micro_target}
                 ${murvik_check_tiny_target})

# The HTTP client under tr_TR.UTF-8, in a process of its own: it sets the process locale.
murvik_add_test(murvik_turkish_locale_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/turkish_locale_test.cpp
  LIBS murvik_model murvik_polish PkgConfig::MURVIK_TEST_HTTPLIB)
