murvik_add_test(murvik_dispatcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  LIBS murvik_app)

murvik_add_test(murvik_dispatcher_bridge_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_bridge_test.cpp
  LIBS murvik_host)
