murvik_add_test(murvik_modes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modes_test.cpp
  LIBS murvik_app)
