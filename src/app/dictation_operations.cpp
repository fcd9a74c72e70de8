/*
 * Connects the dictation commands to the program's real subsystems. real_dictation_services fills
 * a DictationServices record with lambdas that forward to capture, transcription, mode prompts,
 * vocabulary, polish, history and the task pools. install_dictation_operations shares one
 * immutable copy of that record between the start and stop operations, and one Delivery object
 * between copy and paste. It also converts each operation's result into the Reply form the
 * dispatcher expects.
 */
#include "app/dictation_operations.hpp"

#include "audio/transcribe.hpp"
#include "dictation/capture_stream_slot.hpp"
#include "dictation/delivery.hpp"
#include "history/history.hpp"
#include "app/unit_result.hpp"
#include "platform/audio_input.hpp"
#include "polish/modes.hpp"
#include "polish/polish.hpp"
#include "util/forward_error.hpp"
#include "util/task_pool.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {

DictationServices real_dictation_services() {
    DictationServices s;
    s.start_capture = [](const SharedFlag& recording, const SharedSamples& samples) {
        // The stream that capture starts is handed to the stream slot through store_input_stream,
        // where take_input_stream can later take it back out.
        return start_capture(system_audio_host(), recording, samples, [](CaptureStreamPtr stream) {
            store_input_stream(std::move(stream));
        });
    };
    s.take_input_stream = [] { return take_input_stream(); };
    s.transcribe_samples = [](const ModelHandle& model, std::span<const float> samples,
                              std::uint32_t rate, std::uint16_t channels,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& prompt) {
        return transcribe_samples(model, samples, rate, channels, language, prompt);
    };
    s.mode_initial_prompt = [](std::string_view mode) { return mode_initial_prompt(mode); };
    s.mode_polish_prompt = [](std::string_view mode) { return mode_polish_prompt(mode); };
    s.apply_vocabulary = [](std::string_view text, std::string_view mode) {
        return apply_vocabulary(text, mode);
    };
    s.polish = [](const std::string& provider, const std::string& key, const std::string& model,
                  const std::string& prompt,
                  const std::string& text) { return polish(provider, key, model, prompt, text); };
    s.add_transcript_history = [](std::string_view text, std::string_view mode,
                                  std::string_view language) {
        return add_transcript_history(text, mode, language);
    };
    // Delayed work and ordinary tasks go to the general task pool; post_blocking is sent to a
    // separate blocking pool instead.
    s.post_after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
        task_pool().post_after(delay, std::move(fn));
    };
    s.post_blocking = [](std::function<void()> fn) { blocking_pool().post(std::move(fn)); };
    s.post_task = [](std::function<void()> fn) { task_pool().post(std::move(fn)); };
    return s;
}

void install_dictation_operations(Operations& ops, AppState& state, AppHandle& app) {
    // Held through shared_ptr, so the copies captured by the start and stop lambdas all refer to
    // one record that lives as long as either lambda.
    auto services = std::make_shared<const DictationServices>(real_dictation_services());
    follow_monitor_changes(app);
    ops.start_recording = [&state, &app, services](std::string lang, std::string mode,
                                                   Reply reply) {
        start_recording(state, app, *services, lang, mode,
                        [reply = std::move(reply)](std::expected<void, std::string> r) {
                            // unit_result turns the result with no value into the CommandResult
                            // the reply takes.
                            reply(unit_result(r));
                        });
    };
    ops.stop_recording = [&state, &app, services](Reply reply) {
        stop_recording(state, app, *services,
                       [reply = std::move(reply)](std::expected<std::string, std::string> r) {
                           // An error passes through forward_error unchanged; a transcript becomes
                           // the answer's value.
                           if (!r)
                               reply(forward_error(std::move(r)));
                           else
                               reply(CommandResult::value_type(std::move(*r)));
                       });
    };
    // One for the program: a copy asked during a paste waits for it.
    auto delivery = std::make_shared<Delivery>(
        system_clipboard(), create_keyboard_simulator,
        [&app](std::chrono::milliseconds delay, std::function<void()> fn) {
            // Delays that Delivery asks for run through the application handle, not through a task
            // pool.
            app.run_after(delay, std::move(fn));
        });
    // Both operations capture the same Delivery pointer, so its ordering between copy and paste
    // holds across the two commands.
    ops.copy_to_clipboard = [delivery](std::string text, Reply reply) {
        delivery->copy(std::move(text), [reply = std::move(reply)](auto r) { reply(unit_result(r)); });
    };
    ops.auto_paste = [delivery](std::string text, Reply reply) {
        delivery->paste(std::move(text), [reply = std::move(reply)](auto r) { reply(unit_result(r)); });
    };
}

} // namespace murvik
