#include "lib/run.hpp"

int main(int argc, char** argv) { return murvik::run(argc, argv); }
