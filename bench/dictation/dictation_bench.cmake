# The wait after a 5 s dictation, with the generated base model (needs the speech engine).
if(MURVIK_WHISPER)
  murvik_generated_model(murvik_dictation_bench_model murvik_dictation_bench_target base 4)
  add_executable(murvik_dictation_bench ${CMAKE_CURRENT_LIST_DIR}/stop_latency_bench.cpp)
  murvik_target_defaults(murvik_dictation_bench)
  target_link_libraries(murvik_dictation_bench PRIVATE murvik_app benchmark::benchmark)
  target_compile_definitions(murvik_dictation_bench PRIVATE
    MURVIK_BENCH_MODEL="${murvik_dictation_bench_model}")
  add_dependencies(murvik_dictation_bench ${murvik_dictation_bench_target})
endif()
