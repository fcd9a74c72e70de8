murvik_add_test(murvik_web_rendering_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_rendering_test.cpp
  LIBS murvik_host)
