#include "app/run.hpp"
#include "platform/accessibility.hpp"
#include "platform/web_rendering.hpp"

int main(int argc, char** argv) {
    murvik::choose_web_rendering();
    murvik::choose_accessibility();
    return murvik::run(argc, argv);
}
