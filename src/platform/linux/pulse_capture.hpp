#pragma once

#include <memory>

#include "platform/audio_input.hpp"

namespace murvik {

// Audio input from the PulseAudio sound server (PipeWire's pulse server speaks the same).
// Each device opens its own connection with a threaded main loop; that loop's thread is the
// capture thread of the device's stream.
std::unique_ptr<AudioHost> make_pulse_audio_host();

} // namespace murvik
