if(MURVIK_WHISPER)
  # Fixtures made at build time: a generated tiny model and a few seconds of speech.
  set(murvik_engine_fixtures ${CMAKE_BINARY_DIR}/fixtures/engine)
  murvik_generated_model(murvik_engine_tiny_model murvik_engine_tiny_target tiny 25)
  murvik_generated_model(murvik_engine_micro_model murvik_engine_micro_target micro 25)
  find_program(MURVIK_ESPEAK espeak-ng REQUIRED)
  find_program(MURVIK_SOX sox REQUIRED)
  add_custom_command(
    OUTPUT ${murvik_engine_fixtures}/speech.wav ${murvik_engine_fixtures}/speech-48k-stereo.f32
           ${murvik_engine_fixtures}/speech-16k-mono.f32
    COMMAND ${CMAKE_COMMAND} -E make_directory ${murvik_engine_fixtures}
    COMMAND ${MURVIK_ESPEAK} -w ${murvik_engine_fixtures}/speech.wav
            "Please send the quarterly report to the team before Friday."
    COMMAND ${MURVIK_SOX} ${murvik_engine_fixtures}/speech.wav -r 48000 -c 2 -e floating-point
            -b 32 -t raw ${murvik_engine_fixtures}/speech-48k-stereo.f32
    COMMAND ${MURVIK_SOX} ${murvik_engine_fixtures}/speech.wav -r 16000 -c 1 -e floating-point
            -b 32 -t raw ${murvik_engine_fixtures}/speech-16k-mono.f32
    COMMENT "Speaking the test recording")
  add_custom_target(murvik_engine_fixtures
    DEPENDS ${murvik_engine_fixtures}/speech-48k-stereo.f32)
  add_dependencies(murvik_engine_fixtures ${murvik_engine_tiny_target}
                   ${murvik_engine_micro_target})

  murvik_add_test(murvik_resample_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/resample_test.cpp
                  LIBS murvik_audio)

  function(murvik_engine_test name source lib label)
    murvik_add_test(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source} LIBS ${lib}
                    LABELS ${label})
    target_compile_definitions(${name} PRIVATE
                               MURVIK_ENGINE_FIXTURES="${murvik_engine_fixtures}"
                               MURVIK_ENGINE_TINY_MODEL="${murvik_engine_tiny_model}"
                               MURVIK_ENGINE_MICRO_MODEL="${murvik_engine_micro_model}")
    add_dependencies(${name} murvik_engine_fixtures)
  endfunction()
  murvik_engine_test(murvik_engine_tests engine_test.cpp murvik_audio unit)
  # It calls into ggml itself, to make it abort.
  target_link_libraries(murvik_engine_tests PRIVATE murvik_whisper_dep)
  # Single-field damage to a model's header and tensor table, each load in a child process.
  murvik_engine_test(murvik_model_fuzz_tests model_fuzz_test.cpp murvik_audio unit)
  # A process of its own: it reads the process's resident memory.
  murvik_engine_test(murvik_engine_memory_tests engine_memory_test.cpp murvik_audio unit)
  # Each of these fixes the Vulkan environment of its whole process. The lavapipe suite
  # runs a JIT-compiling driver and a slow transcription: not under the sanitizers.
  murvik_engine_test(murvik_engine_vulkan_tests engine_vulkan_test.cpp murvik_app gpu)
  target_link_libraries(murvik_engine_vulkan_tests PRIVATE murvik_whisper_dep)
  murvik_engine_test(murvik_engine_no_driver_tests engine_no_driver_test.cpp murvik_audio unit)
  # Its own process too: the launch's GPU look, with the helper the build puts beside it.
  murvik_engine_test(murvik_vulkan_gpu_look_tests vulkan_gpu_look_test.cpp murvik_audio unit)
  target_compile_definitions(murvik_vulkan_gpu_look_tests PRIVATE
                             MURVIK_VULKAN_PROBE="$<TARGET_FILE:murvik-vulkan-probe>")
  add_dependencies(murvik_vulkan_gpu_look_tests murvik-vulkan-probe)
  # Its own process: what the first load of a process does to the environment.
  murvik_engine_test(murvik_engine_environment_tests engine_environment_test.cpp murvik_audio unit)
  murvik_engine_test(murvik_engine_operations_tests engine_operations_test.cpp murvik_app unit)
endif()
