murvik_add_test(murvik_state_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  LIBS murvik_app)
