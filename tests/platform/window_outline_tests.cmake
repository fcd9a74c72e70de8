murvik_add_test(murvik_window_outline_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_outline_test.cpp
  LIBS murvik_host)
