murvik_add_test(murvik_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_convert_test.cpp
  LIBS murvik_capture)

# Tests that play sound into the shared sink "spk" take this lock, so no two of them mix
# their speech (needs the sound server of scripts/with-test-env, espeak-ng, sox, paplay).
function(murvik_add_speaker_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  murvik_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MURVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             MURVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit RESOURCE_LOCK murvik_speaker)
  set_property(GLOBAL APPEND PROPERTY MURVIK_UNIT_TEST_TARGETS ${name})
endfunction()

murvik_add_speaker_test(murvik_capture_pulse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_pulse_test.cpp
  LIBS murvik_capture)
