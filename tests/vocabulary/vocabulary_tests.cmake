murvik_add_test(murvik_vocabulary_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vocabulary_test.cpp
  LIBS murvik_vocabulary)
