murvik_add_test(murvik_history_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_operations_test.cpp
  LIBS murvik_history murvik_app)
