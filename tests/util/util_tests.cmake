murvik_add_test(murvik_util_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unicode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/os_error_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/owned_fd_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/task_pool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/warm_worker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/forward_error_test.cpp
  LIBS murvik_util)
