pkg_check_modules(MURVIK_TRAY_BENCH_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(murvik_tray_bench ${CMAKE_CURRENT_LIST_DIR}/tray_bench.cpp)
murvik_target_defaults(murvik_tray_bench)
target_link_libraries(murvik_tray_bench PRIVATE murvik_platform_linux PkgConfig::MURVIK_TRAY_BENCH_DEPS
                                                benchmark::benchmark)
