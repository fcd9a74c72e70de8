# The test build's AI address override exists only in the test build.
if(MURVIK_TEST_BUILD)
  pkg_check_modules(MURVIK_TEST_ADDRESS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  murvik_add_test(murvik_polish_test_address_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_address_test.cpp
    LIBS murvik_polish PkgConfig::MURVIK_TEST_ADDRESS_HTTPLIB)
endif()
