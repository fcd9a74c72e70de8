murvik_add_test(murvik_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_test.cpp
  LIBS murvik_dictation murvik_state)
