/*
 * Captures microphone audio from a PulseAudio server. PulseHost opens a Connection, which is a
 * threaded main loop with a context, and asks it for the default source's name, then for that
 * source's sample spec and channel map. It builds a PulseDevice that shares the connection. The
 * device's PulseStream connects a record stream that starts corked and starts flowing on play.
 * From then on the loop thread reads each fragment, keeps split samples in pending_ and hands
 * whole samples to the caller's callback. Every library call happens under LoopLock, and waits
 * sleep in pa_threaded_mainloop_wait until a callback signals.
 */
#include "platform/linux/pulse_capture.hpp"

#include "util/format_text.hpp"
#include "util/forward_error.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace murvik {
namespace {


// The default bound for Connection::wait: connecting, server queries and uncorking all give up
// after it.
constexpr auto kServerTimeout = std::chrono::seconds(5);
// The server hands the capture over in fragments of about this length, waking the capture
// thread once for each. A stop reads what is still on its way (drain), so the size costs
// no speech: only the wait for the last fragment.
constexpr pa_usec_t kFragmentUsec = 100'000;
// How long a stop waits for the last fragment before it lets it go.
constexpr auto kDrainTimeout = std::chrono::seconds(1);

// Turns the context's most recent error code into the library's message text.
std::string describe(pa_context* ctx) {
    return pa_strerror(pa_context_errno(ctx));
}

// Holds the threaded main loop's lock for one scope. The library runs its callbacks on the loop
// thread with this lock held, so code holding it never races them.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// One connection to the sound server with its own main loop thread.
class Connection {
  public:
    // Any early return destroys c, and its destructor frees whatever was set up so far. The lock
    // is declared after c, so it is released before that destructor takes it again.
    static std::unique_ptr<Connection> open() {
        std::unique_ptr<Connection> c(new Connection);
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return nullptr;
        pa_threaded_mainloop_set_name(c->loop_, "murvik-capture");
        c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Murvik");
        if (!c->ctx_) return nullptr;
        // The state callback only signals, so each wait must re-check the state itself.
        pa_context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
        if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
        // Set only once the thread runs, because the destructor uses it to decide whether to lock
        // and to stop the loop.
        c->running_ = true;
        LoopLock lock(c->loop_);
        // With no autospawn, a missing server makes the connect fail instead of starting one.
        if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return nullptr;
        // Settles on ready or on any bad state (failed, terminated). Only ready counts as success
        // below.
        const bool settled = c->wait([&] {
            const auto s = pa_context_get_state(c->ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!settled || pa_context_get_state(c->ctx_) != PA_CONTEXT_READY) return nullptr;
        return c;
    }

    // Clears the state callback before disconnecting so it does not signal during teardown. The
    // lock is taken only when the thread runs, and it is released before the stop, which joins the
    // thread.
    ~Connection() {
        if (ctx_) {
            if (running_) {
                LoopLock lock(loop_);
                pa_context_set_state_callback(ctx_, nullptr, nullptr);
                pa_context_disconnect(ctx_);
            } else {
                pa_context_set_state_callback(ctx_, nullptr, nullptr);
                pa_context_disconnect(ctx_);
            }
        }
        // Returns once the loop thread has ended.
        if (running_) pa_threaded_mainloop_stop(loop_);
        if (ctx_) pa_context_unref(ctx_);
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return ctx_; }

    // With the loop lock held: waits until done() or the timeout. True when done.
    template <typename Done>
    bool wait(Done&& done, std::chrono::microseconds limit = kServerTimeout) {
        // The timeout flag lives on this stack frame, so the timer is freed before returning and
        // its callback cannot reach it afterwards.
        struct Timeout {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timeout{loop_, false};
        // Runs on the loop thread: it marks the expiry and wakes the waiting thread so the loop
        // below sees it.
        auto on_timeout = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
            auto* t = static_cast<Timeout*>(ud);
            t->expired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        };
        // An absolute deadline on the library's clock: the 5 s default adds 5,000,000 µs to now.
        pa_time_event* timer = pa_context_rttime_new(
            ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()), on_timeout, &timeout);
        bool ok = true;
        // done() is checked before every sleep. pa_threaded_mainloop_wait releases the lock while
        // blocked, so callbacks can run, and the loop absorbs wakeups meant for other waits.
        while (!done()) {
            if (timeout.expired) {
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        // Freed while the lock is still held, so on_timeout cannot fire after this frame ends.
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return ok;
    }

    // With the loop lock held: waits for an operation to finish; false on timeout.
    bool finish(pa_operation* op) {
        // A null operation means the request could not be issued at all.
        if (!op) return false;
        const bool ok = wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // On timeout the operation is cancelled, so its callback never writes into the caller's
        // stack data later.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  private:
    Connection() = default;

    // Every context state change only wakes the waiter, which reads the state itself.
    static void on_state(pa_context*, void* ud) { static_cast<Connection*>(ud)->signal(); }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool running_ = false;
};

// The format a stream asks for. 16-bit and float sources are handed over as they are;
// every other format the server converts to float for us (many PipeWire microphones
// report 32- or 24-bit integers), at the source's own rate and channel count.
std::optional<SampleFormat> to_sample_format(pa_sample_format_t f) {
    // 16-bit sources of either byte order map to I16, because the stream asks for native order and
    // the server converts. The listed formats map to F32, and any other format yields no format,
    // which default_input_config reports as unknown.
    switch (f) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
        return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
        return SampleFormat::F32;
    default:
        return std::nullopt;
    }
}

// Owns one record stream on a shared connection. Its callbacks run on the loop thread, and its
// methods take the loop lock, so the counters and flags are only touched under that lock.
class PulseStream final : public InputStream {
  public:
    PulseStream(std::shared_ptr<Connection> conn, DataCallback data, ErrorCallback error)
        : conn_(std::move(conn)), data_(std::move(data)), error_(std::move(error)) {}

    // Callbacks are cleared under the lock before the disconnect, so none reaches a half-destroyed
    // this. The lock's scope ends before the reset, because joining the loop thread under its own
    // lock could not return.
    ~PulseStream() override {
        if (stream_) {
            LoopLock lock(conn_->loop());
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        // Dropping the last reference to the connection joins its loop thread.
        conn_.reset();
    }

    // Callbacks are installed before the connect so no state change or data is missed. The stream
    // starts corked, so nothing flows until play.
    std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec,
                                             const pa_channel_map* map) {
        pa_context* ctx = conn_->context();
        LoopLock lock(conn_->loop());
        stream_ = pa_stream_new(ctx, "Dictation", &spec, map);
        if (!stream_) return std::unexpected(describe(ctx));
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // The server chooses every size given as -1. Fragments are about 100 ms: at 48000 Hz mono
        // float that is 4800 frames × 4 = 19200 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
            return std::unexpected(describe(ctx));
        const bool settled = conn_->wait([&] {
            const auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        // A timeout gets its own message. A failed state below takes the context's error.
        if (!settled) return std::unexpected(std::string("the sound server did not answer"));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(describe(ctx));
        return {};
    }

    std::expected<void, std::string> play() override {
        pa_context* ctx = conn_->context();
        LoopLock lock(conn_->loop());
        // Lives on this stack; finish cancels the operation on timeout, so on_done cannot write
        // here afterwards.
        struct Result {
            Connection* conn;
            bool done = false;
            bool success = false;
        } result{conn_.get(), false, false};
        auto on_done = [](pa_stream*, int success, void* ud) {
            auto* r = static_cast<Result*>(ud);
            r->done = true;
            r->success = success != 0;
            r->conn->signal();
        };
        pa_operation* op = pa_stream_cork(stream_, 0, on_done, &result);
        if (!op) return std::unexpected(describe(ctx));
        if (!conn_->finish(op) || !result.done)
            return std::unexpected(std::string("the sound server did not answer"));
        if (!result.success) return std::unexpected(describe(ctx));
        // Set only after the uncork succeeded, so on_state reports later failures but leaves
        // earlier ones to connect or play.
        playing_ = true;
        return {};
    }

    // A source hands a fragment over once it has been captured (a few report what they hold
    // as latency, others do not), so the stop waits for the first fragment the server sends
    // after it, and for the record position the server reports. The timing request's answer
    // comes behind everything the server sent before it: what arrives later is newer.
    void drain() override {
        if (!stream_) return;
        LoopLock lock(conn_->loop());
        // Nothing is on its way if the stream never played or is no longer ready.
        if (!playing_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        auto on_done = [](pa_stream*, int, void* ud) { static_cast<Connection*>(ud)->signal(); };
        // Fresh timing info is requested first. If it fails or times out, the stop returns without
        // waiting.
        if (!conn_->finish(pa_stream_update_timing_info(stream_, on_done, conn_.get()))) return;
        std::uint64_t target = 0;
        // The stream time becomes a byte target: 2 s of 16 kHz mono i16 is 32000 frames × 2 =
        // 64000 bytes. If the time is unavailable the target stays 0, and one new arrival is
        // enough.
        if (pa_usec_t captured = 0; pa_stream_get_time(stream_, &captured) == 0)
            target = pa_usec_to_bytes(captured, pa_stream_get_sample_spec(stream_));
        // Reads everything already here, so seen counts only what came before the timing answer.
        read_all(stream_);
        const std::uint64_t seen = arrivals_;
        // Makes on_read signal, so each fragment wakes this wait.
        draining_ = true;
        conn_->wait(
            [&] {
                // Done once a newer fragment has come and the bytes read reach the target, or once
                // the stream stops being ready. Otherwise it gives up after kDrainTimeout.
                return (arrivals_ > seen && received_ >= target) ||
                       pa_stream_get_state(stream_) != PA_STREAM_READY;
            },
            kDrainTimeout);
        draining_ = false;
    }

  private:
    // Every state change wakes any waiter. Exceptions from the error callback are swallowed
    // because they must not unwind into the C library.
    static void on_state(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        self->conn_->signal();
        // A failure while building or starting is that step's error, not a stream error.
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->playing_ && self->error_) {
            try {
                self->error_(describe(self->conn_->context()));
            } catch (...) {
            }
        }
    }

    static void on_read(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        // arrivals_ counts only reads that found data, which the drain wait compares against its
        // snapshot.
        if (self->read_all(s)) ++self->arrivals_;
        if (self->draining_) self->conn_->signal();
    }

    // With the loop lock held: hands everything readable to the callback. True when there
    // was something.
    bool read_all(pa_stream* s) {
        bool read = false;
        try {
            // Peeks and drops until nothing is readable. A peek error is reported and leaves the
            // loop without a drop.
            while (pa_stream_readable_size(s) > 0) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(s, &data, &bytes) < 0) {
                    if (error_) error_(describe(conn_->context()));
                    return read;
                }
                // Zero bytes means nothing is buffered yet.
                if (bytes == 0) break;
                // A hole (no data) is skipped, but it counts towards the record position.
                if (data) deliver(static_cast<const std::byte*>(data), bytes);
                pa_stream_drop(s);
                received_ += bytes;
                read = true;
            }
        } catch (...) {
            // Nothing may cross into the sound library; the block is lost.
        }
        return read;
    }

    // Only whole samples are handed over. With 10 pending bytes and float samples, 2 samples (8
    // bytes) go out and 2 bytes wait for the next fragment.
    template <typename T> void deliver_as(const std::function<void(std::span<const T>)>& fn) {
        const std::size_t count = pending_.size() / sizeof(T);
        if (count == 0) return;
        scratch_.resize(count * sizeof(T));
        std::memcpy(scratch_.data(), pending_.data(), count * sizeof(T));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count * sizeof(T)));
        // scratch_ comes from operator new, so it is aligned for any sample type.
        fn(std::span<const T>(reinterpret_cast<const T*>(scratch_.data()), count));
    }

    // Fragments can split a sample, so bytes gather in pending_ first. The visit picks the sample
    // type from the callback's alternative, and an empty callback discards everything.
    void deliver(const std::byte* data, std::size_t bytes) {
        pending_.insert(pending_.end(), data, data + bytes);
        std::visit(
            [&]<typename T>(const std::function<void(std::span<const T>)>& fn) {
                if (fn)
                    deliver_as<T>(fn);
                else
                    pending_.clear();
            },
            data_);
    }

    std::shared_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    // Touched only under the loop lock.
    bool playing_ = false;
    // True only during a drain wait, so on_read signals only when someone is waiting.
    bool draining_ = false;
    std::uint64_t received_ = 0; // bytes read from the server, holes included
    std::uint64_t arrivals_ = 0; // times the server sent something
    DataCallback data_;
    ErrorCallback error_;
    // Bytes of a sample split across fragments, kept until the rest arrives.
    std::vector<std::byte> pending_;
    // Reused between deliveries to hold the aligned copy handed to the callback.
    std::vector<std::byte> scratch_;
};

// Holds the source's name and the spec and channel map reported when the device was looked up.
// Streams built from it share its connection.
class PulseDevice final : public InputDevice {
  public:
    PulseDevice(std::shared_ptr<Connection> conn, std::string source,
                std::optional<std::string> description, pa_sample_spec spec, pa_channel_map map)
        : conn_(std::move(conn)), source_(std::move(source)), description_(std::move(description)),
          spec_(spec), map_(map) {}

    // Empty when the server gave no description, or an empty one.
    std::optional<std::string> name() override { return description_; }

    // Offers the source's own channel count and rate, with its format mapped through
    // to_sample_format.
    std::expected<InputConfig, std::string> default_input_config() override {
        if (!pa_sample_spec_valid(&spec_))
            return std::unexpected(std::string("the source has no valid sample specification"));
        const auto format = to_sample_format(spec_.format);
        if (!format) return std::unexpected(std::string("the source's sample format is unknown"));
        return InputConfig{spec_.channels, spec_.rate, *format};
    }

    std::expected<std::unique_ptr<InputStream>, std::string>
    build_input_stream(const InputConfig& config, DataCallback data, ErrorCallback error) override {
        // The callback alternative must match the requested format, and the spec asks for native
        // byte order.
        pa_sample_spec spec{};
        spec.rate = config.sample_rate;
        spec.channels = static_cast<std::uint8_t>(config.channels);
        // The server converts the source's byte order to ours.
        switch (config.format) {
        case SampleFormat::I16:
            if (!std::holds_alternative<std::function<void(std::span<const std::int16_t>)>>(data))
                return std::unexpected(std::string("the callback does not take i16 samples"));
            spec.format = PA_SAMPLE_S16NE;
            break;
        case SampleFormat::F32:
            if (!std::holds_alternative<std::function<void(std::span<const float>)>>(data))
                return std::unexpected(std::string("the callback does not take f32 samples"));
            spec.format = PA_SAMPLE_FLOAT32NE;
            break;
        default:
            return std::unexpected(format_text("the sound server cannot deliver {} samples",
                                        sample_format_name(config.format)));
        }
        if (config.channels == 0 || config.channels > PA_CHANNELS_MAX ||
            !pa_sample_spec_valid(&spec))
            return std::unexpected(std::string("invalid stream configuration"));
        // The source's channel map is reused only when the channel counts match. Otherwise null
        // leaves the layout to the library's default for that count.
        const pa_channel_map* map = map_.channels == spec.channels ? &map_ : nullptr;
        auto stream = std::make_unique<PulseStream>(conn_, std::move(data), std::move(error));
        // If connecting fails, stream goes out of scope and its destructor tears the half-built
        // stream down.
        if (auto ok = stream->connect(source_, spec, map); !ok) return forward_error(ok);
        return stream;
    }

  private:
    std::shared_ptr<Connection> conn_;
    std::string source_;
    std::optional<std::string> description_;
    pa_sample_spec spec_;
    pa_channel_map map_;
};

// Every call opens a fresh connection, which the device it returns then keeps alive.
class PulseHost final : public AudioHost {
  public:
    std::unique_ptr<InputDevice> default_input_device() override {
        std::shared_ptr<Connection> conn = Connection::open();
        if (!conn) return nullptr;
        pa_context* ctx = conn->context();
        // Held through both queries; each finish releases it while it sleeps.
        LoopLock lock(conn->loop());

        struct ServerInfo {
            Connection* conn;
            std::string default_source;
        } server{conn.get(), {}};
        auto on_server = [](pa_context*, const pa_server_info* info, void* ud) {
            auto* s = static_cast<ServerInfo*>(ud);
            // The name is copied inside the callback because info is only valid there.
            if (info && info->default_source_name) s->default_source = info->default_source_name;
            s->conn->signal();
        };
        if (!conn->finish(pa_context_get_server_info(ctx, on_server, &server))) return nullptr;
        // With no default source there is no device to offer.
        if (server.default_source.empty()) return nullptr;

        struct SourceInfo {
            Connection* conn;
            bool found = false;
            std::optional<std::string> description;
            pa_sample_spec spec{};
            pa_channel_map map{};
        } source{conn.get(), false, std::nullopt, {}, {}};
        // Called once with the source and once more with eol set. finish waits for the operation
        // to end, so both calls have run, and only the entry is recorded.
        auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* ud) {
            auto* s = static_cast<SourceInfo*>(ud);
            if (eol == 0 && info) {
                s->found = true;
                if (info->description && *info->description) s->description = info->description;
                s->spec = info->sample_spec;
                s->map = info->channel_map;
            }
            s->conn->signal();
        };
        if (!conn->finish(pa_context_get_source_info_by_name(ctx, server.default_source.c_str(),
                                                             on_source, &source)))
            return nullptr;
        // A name that matched no source yields no device.
        if (!source.found) return nullptr;
        return std::make_unique<PulseDevice>(
            conn, server.default_source, std::move(source.description), source.spec, source.map);
    }
};

} // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host() {
    return std::make_unique<PulseHost>();
}

AudioHost& system_audio_host() {
    // Built on the first call, with a thread-safe static initialization, and shared by every
    // caller afterwards.
    static const std::unique_ptr<AudioHost> host = make_pulse_audio_host();
    return *host;
}

} // namespace murvik
