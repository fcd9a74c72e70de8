if(TARGET murvik AND TARGET murvik_engine)
  pkg_check_modules(MURVIK_WINDOW_BENCH_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  murvik_generated_model(murvik_window_bench_model murvik_window_bench_model_target base 25)

  # The reference: a one-window WebKitGTK browser showing a blank page.
  add_executable(murvik_blank_browser ${CMAKE_CURRENT_LIST_DIR}/blank_browser.cpp)
  murvik_target_defaults(murvik_blank_browser)
  target_link_libraries(murvik_blank_browser PRIVATE PkgConfig::MURVIK_WINDOW_BENCH_DEPS)

  add_executable(murvik_window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  murvik_target_defaults(murvik_window_bench)
  target_link_libraries(murvik_window_bench PRIVATE PkgConfig::MURVIK_WINDOW_BENCH_DEPS
                                                    benchmark::benchmark)
  target_compile_definitions(murvik_window_bench PRIVATE
                             MURVIK_BENCH_PROGRAM="$<TARGET_FILE:murvik>"
                             MURVIK_BENCH_BROWSER="$<TARGET_FILE:murvik_blank_browser>"
                             MURVIK_BENCH_MODEL="${murvik_window_bench_model}")
  add_dependencies(murvik_window_bench murvik murvik_blank_browser
                   ${murvik_window_bench_model_target})
endif()
