murvik_add_test(murvik_dispatcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  LIBS murvik_dispatcher)
target_compile_definitions(murvik_dispatcher_tests PRIVATE MURVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

murvik_add_test(murvik_dispatcher_bridge_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_bridge_test.cpp
  LIBS murvik_host)
