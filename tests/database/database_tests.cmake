murvik_add_test(murvik_database_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_test.cpp
  LIBS murvik_database murvik_history murvik_vocabulary)
