# Launch to first paint of the main window's views, beside a bare WebKitGTK window (the
# floor), and the size of the front-end files. Run inside scripts/with-test-env.
if(MURVIK_WHISPER)
  pkg_check_modules(MURVIK_PAINT_BENCH_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  murvik_generated_model(murvik_paint_bench_model murvik_paint_bench_model_target base 25)

  add_executable(murvik_blank_window ${CMAKE_CURRENT_LIST_DIR}/blank_window.cpp)
  murvik_target_defaults(murvik_blank_window)
  target_link_libraries(murvik_blank_window PRIVATE PkgConfig::MURVIK_PAINT_BENCH_DEPS)

  add_executable(murvik_window_paint_bench ${CMAKE_CURRENT_LIST_DIR}/window_paint_bench.cpp)
  murvik_target_defaults(murvik_window_paint_bench)
  target_link_libraries(murvik_window_paint_bench PRIVATE murvik_ui
                        PkgConfig::MURVIK_PAINT_BENCH_DEPS benchmark::benchmark)
  target_compile_definitions(murvik_window_paint_bench PRIVATE
                             MURVIK_BENCH_PROGRAM="$<TARGET_FILE:murvik>"
                             MURVIK_BENCH_BLANK="$<TARGET_FILE:murvik_blank_window>"
                             MURVIK_BENCH_MODEL="${murvik_paint_bench_model}")
  add_dependencies(murvik_window_paint_bench murvik murvik_blank_window
                   ${murvik_paint_bench_model_target})
endif()
