add_library(murvik_download STATIC
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
)
murvik_target_defaults(murvik_download)
target_link_libraries(murvik_download PUBLIC murvik_catalogue murvik_model_file murvik_http murvik_settings murvik_util)
