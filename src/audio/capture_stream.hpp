#pragma once

#include <memory>

namespace murvik {

// A live microphone capture. Destroying it stops the capture and returns only once the
// capture thread has ended.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Hands what the device captured until now to the callback (see InputStream::drain).
    virtual void drain() {}
};

using CaptureStreamPtr = std::unique_ptr<CaptureStream>;

} // namespace murvik
