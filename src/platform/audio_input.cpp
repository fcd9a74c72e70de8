/*
 * Gives each sample format the short upper-case name the audio layer uses for it in messages; the
 * two companded formats read ALAW and ULAW.
 */
#include "platform/audio_input.hpp"

namespace murvik {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
        return "I8";
    case SampleFormat::I16:
        return "I16";
    case SampleFormat::I24:
        return "I24";
    case SampleFormat::I32:
        return "I32";
    case SampleFormat::I64:
        return "I64";
    case SampleFormat::U8:
        return "U8";
    case SampleFormat::U16:
        return "U16";
    case SampleFormat::U32:
        return "U32";
    case SampleFormat::U64:
        return "U64";
    case SampleFormat::F32:
        return "F32";
    case SampleFormat::F64:
        return "F64";
    case SampleFormat::ALaw:
        return "ALAW";
    case SampleFormat::ULaw:
        return "ULAW";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer, since
    // every named format returns inside the switch.
    return "unknown";
}

} // namespace murvik
