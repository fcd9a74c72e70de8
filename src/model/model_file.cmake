# The check of a model file's layout, before it is installed and before every load.
add_library(murvik_model_file STATIC ${CMAKE_CURRENT_LIST_DIR}/model_file_check.cpp)
murvik_target_defaults(murvik_model_file)
target_link_libraries(murvik_model_file PUBLIC murvik_util)
