#pragma once

#include <memory>

namespace murvik {

// A loaded speech model. The engine's context type derives from it; the dictation state
// only moves handles around, and the model is freed with its last holder.
class SpeechModel {
public:
    virtual ~SpeechModel() = default;
};

using ModelHandle = std::shared_ptr<SpeechModel>;

} // namespace murvik
