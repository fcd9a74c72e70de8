murvik_add_test(murvik_dispatcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  LIBS murvik_dispatcher)
