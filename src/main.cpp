/*
 * Entry point: prepares the engine, rendering and accessibility environment, in that order, then
 * runs the program.
 */
#include "app/run.hpp"
#include "audio/whisper_engine.hpp"
#include "platform/accessibility.hpp"
#include "platform/web_rendering.hpp"

int main(int argc, char** argv) {
    murvik::prepare_engine_environment(); // before any thread exists
    murvik::choose_web_rendering();
    murvik::choose_accessibility();
    return murvik::run(argc, argv);
}
