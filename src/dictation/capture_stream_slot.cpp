#include "dictation/capture_stream_slot.hpp"

#include <mutex>

namespace murvik {
namespace {

// No step under this lock throws: moving a unique_ptr cannot, and a stream's destructor
// is noexcept. So the lock can never be left behind by a holder that ended abnormally,
// and there is no broken state to mark.
struct Slot {
    std::mutex mutex;
    CaptureStreamPtr stream;
};

Slot& slot() {
    static Slot* instance = new Slot; // never destroyed: streams may outlive static teardown
    return *instance;
}

} // namespace

void store_input_stream(CaptureStreamPtr stream) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.stream.reset();
    s.stream = std::move(stream);
}

CaptureStreamPtr take_input_stream() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return std::move(s.stream);
}

} // namespace murvik
