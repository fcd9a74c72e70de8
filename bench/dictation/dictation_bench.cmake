# The wait after a 5 s dictation, with the generated base model (needs the speech engine).
if(TARGET murvik_engine AND TARGET murvik_dictation_ops)
  set(murvik_dictation_bench_fixtures ${CMAKE_BINARY_DIR}/fixtures/dictation-bench)
  add_custom_command(
    OUTPUT ${murvik_dictation_bench_fixtures}/base-eot.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${murvik_dictation_bench_fixtures}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py
            ${murvik_dictation_bench_fixtures}/base-eot.bin --size base --eot-bias 4
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py
    COMMENT "Generating a base model for the dictation benchmark")
  add_custom_target(murvik_dictation_bench_fixtures
    DEPENDS ${murvik_dictation_bench_fixtures}/base-eot.bin)
  add_executable(murvik_dictation_bench ${CMAKE_CURRENT_LIST_DIR}/stop_latency_bench.cpp)
  murvik_target_defaults(murvik_dictation_bench)
  target_link_libraries(murvik_dictation_bench PRIVATE murvik_dictation_ops murvik_engine
                                                       benchmark::benchmark)
  target_compile_definitions(murvik_dictation_bench PRIVATE
    MURVIK_BENCH_MODEL="${murvik_dictation_bench_fixtures}/base-eot.bin")
  add_dependencies(murvik_dictation_bench murvik_dictation_bench_fixtures)
endif()
