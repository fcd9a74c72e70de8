murvik_add_test(murvik_catalogue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp
  LIBS murvik_model)
