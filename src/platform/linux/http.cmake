pkg_check_modules(MURVIK_CURL REQUIRED IMPORTED_TARGET libcurl)
add_library(murvik_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/curl_http_client.cpp
)
murvik_target_defaults(murvik_http)
target_link_libraries(murvik_http PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_CURL)
