pkg_check_modules(MURVIK_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(murvik_download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
murvik_target_defaults(murvik_download_bench)
target_link_libraries(murvik_download_bench PRIVATE murvik_model benchmark::benchmark
                                                    PkgConfig::MURVIK_BENCH_HTTPLIB)
