murvik_add_test(murvik_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_test.cpp
  LIBS murvik_dictation)

murvik_add_test(murvik_delivery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_test.cpp
  LIBS murvik_dictation)

# A second X client that receives the pastes.
pkg_check_modules(MURVIK_PASTE_TARGET_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 x11 xtst)
add_executable(murvik_paste_target ${CMAKE_CURRENT_LIST_DIR}/paste_target.cpp)
murvik_target_defaults(murvik_paste_target)
target_link_libraries(murvik_paste_target PRIVATE PkgConfig::MURVIK_PASTE_TARGET_DEPS)

# Starts its own Xvfb; needs xclip and setxkbmap.
murvik_add_test(murvik_delivery_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivery_x11_test.cpp
  LIBS murvik_dictation murvik_platform_linux PkgConfig::MURVIK_PASTE_TARGET_DEPS
  LABELS unit x11)
target_compile_definitions(murvik_delivery_x11_tests PRIVATE
  MURVIK_PASTE_TARGET="$<TARGET_FILE:murvik_paste_target>")
add_dependencies(murvik_delivery_x11_tests murvik_paste_target)

# A whole dictation through the speech engine.
if(MURVIK_WHISPER)
  murvik_generated_model(murvik_dictation_model murvik_dictation_model_target tiny 4)
  # Needs the sound server of scripts/with-test-env.
  murvik_add_test(murvik_recording_pipeline_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_pipeline_test.cpp
    LIBS murvik_app
    RESOURCE_LOCK murvik_speaker)
  target_compile_definitions(murvik_recording_pipeline_tests PRIVATE
    MURVIK_DICTATION_MODEL="${murvik_dictation_model}")
  add_dependencies(murvik_recording_pipeline_tests ${murvik_dictation_model_target})
endif()

# The command table on the real parts (needs the sound server of scripts/with-test-env).
murvik_add_test(murvik_recording_operations_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_operations_test.cpp
  LIBS murvik_app)
