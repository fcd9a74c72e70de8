if(MURVIK_WHISPER)
  set(murvik_bench_fixtures ${CMAKE_BINARY_DIR}/fixtures/engine-bench)
  find_program(MURVIK_ESPEAK espeak-ng REQUIRED)
  find_program(MURVIK_SOX sox REQUIRED)
  murvik_generated_model(murvik_engine_bench_model murvik_engine_bench_model_target base 25)
  murvik_generated_model(murvik_engine_bench_tiny murvik_engine_bench_tiny_target tiny 25)
  # About 35 s of speech, cut (or padded) to exactly 5 s and 30 s, and said twice for 60 s.
  set(murvik_bench_text
      "The meeting starts at nine. Please bring the budget figures for the second quarter, "
      "the notes from the design review, and a list of open questions for the vendor. "
      "After the break we will go through the release plan, the test results from last week, "
      "and the support tickets that are still waiting for an answer. Lunch is at noon. "
      "In the afternoon the team will split up: half of us will work on the documentation, "
      "the other half will fix the bugs that came in from the beta. We meet again at four.")
  string(JOIN "" murvik_bench_text ${murvik_bench_text})
  add_custom_command(
    OUTPUT ${murvik_bench_fixtures}/speech-5s-48k-stereo.f32
           ${murvik_bench_fixtures}/speech-30s-48k-stereo.f32
           ${murvik_bench_fixtures}/speech-60s-48k-stereo.f32
    COMMAND ${CMAKE_COMMAND} -E make_directory ${murvik_bench_fixtures}
    COMMAND ${MURVIK_ESPEAK} -w ${murvik_bench_fixtures}/speech.wav "${murvik_bench_text}"
    COMMAND ${MURVIK_SOX} ${murvik_bench_fixtures}/speech.wav -r 48000 -c 2 -e floating-point
            -b 32 -t raw ${murvik_bench_fixtures}/speech-5s-48k-stereo.f32 pad 0 5 trim 0 5
    COMMAND ${MURVIK_SOX} ${murvik_bench_fixtures}/speech.wav -r 48000 -c 2 -e floating-point
            -b 32 -t raw ${murvik_bench_fixtures}/speech-30s-48k-stereo.f32 pad 0 30 trim 0 30
    COMMAND ${MURVIK_SOX} ${murvik_bench_fixtures}/speech.wav ${murvik_bench_fixtures}/speech.wav
            -r 48000 -c 2 -e floating-point -b 32 -t raw
            ${murvik_bench_fixtures}/speech-60s-48k-stereo.f32 pad 0 60 trim 0 60
    COMMENT "Speaking the benchmark recordings")
  add_custom_target(murvik_engine_bench_fixtures
    DEPENDS ${murvik_bench_fixtures}/speech-60s-48k-stereo.f32)
  add_dependencies(murvik_engine_bench_fixtures ${murvik_engine_bench_model_target}
                   ${murvik_engine_bench_tiny_target})

  add_executable(murvik_engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  murvik_target_defaults(murvik_engine_bench)
  target_link_libraries(murvik_engine_bench PRIVATE murvik_audio murvik_util murvik_whisper_dep
                                                    benchmark::benchmark)
  target_compile_definitions(murvik_engine_bench PRIVATE
                             MURVIK_BENCH_FIXTURES="${murvik_bench_fixtures}"
                             MURVIK_BENCH_MODEL="${murvik_engine_bench_model}"
                             MURVIK_BENCH_TINY_MODEL="${murvik_engine_bench_tiny}")
  add_dependencies(murvik_engine_bench murvik_engine_bench_fixtures)
endif()
