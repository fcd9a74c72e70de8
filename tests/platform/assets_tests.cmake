murvik_add_test(murvik_assets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  LIBS murvik_assets)
