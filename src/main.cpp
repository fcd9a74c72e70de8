#include "app/run.hpp"
#include "platform/web_rendering.hpp"

int main(int argc, char** argv) {
    murvik::choose_web_rendering();
    return murvik::run(argc, argv);
}
