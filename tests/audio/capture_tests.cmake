murvik_add_test(murvik_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_convert_test.cpp
  LIBS murvik_audio)

# Needs the sound server of scripts/with-test-env, espeak-ng, sox and paplay.
murvik_add_test(murvik_capture_pulse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_pulse_test.cpp
  LIBS murvik_audio murvik_platform_linux
  RESOURCE_LOCK murvik_speaker)
