#pragma once

#include <memory>

namespace murvik {

// A live microphone capture. Destroying it stops the capture and returns only once the
// capture thread has ended.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
};

using CaptureStreamPtr = std::unique_ptr<CaptureStream>;

} // namespace murvik
