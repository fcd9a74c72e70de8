#include "audio/whisper_engine.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include <ggml-backend.h>
#include <ggml-vulkan.h>
#include <ggml.h>
#include <whisper.h>

#include "audio/vulkan_gpu_look.hpp"
#include "model/model_file_check.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

constexpr std::string_view kLoadFailed = "Failed to load whisper model: ";
constexpr std::string_view kNoContextReason = "Failed to create a new whisper context.";

std::string invalid_model_file(const std::string& path, const std::string& what) {
    return std::string(kLoadFailed) + "Invalid model file " + path + ": " + what;
}

// The engine reports progress and chatter at info level; only its warnings and errors
// are worth a user's stderr. Continuation pieces follow the level of the line they
// continue. Never throws: it is called from C.
void engine_log(ggml_log_level level, const char* text, void*) noexcept {
    static thread_local ggml_log_level last = GGML_LOG_LEVEL_INFO;
    if (level == GGML_LOG_LEVEL_CONT) {
        level = last;
    } else {
        last = level;
    }
    if (text == nullptr || (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR)) {
        return;
    }
    std::fputs(text, stderr);
}

// ggml's own abort path prints its message and then starts gdb (or lldb) on the process to
// print a backtrace before it aborts; the message alone is what a user's stderr needs.
void engine_abort_message(const char* message) noexcept {
    if (message != nullptr) {
        std::fputs(message, stderr);
        std::fputc('\n', stderr);
    }
}

// The engine reads the file that was checked, through the descriptor the check used, never
// the path again.
whisper_model_loader loader_of(const ModelFile& file) {
    whisper_model_loader loader{};
    loader.context = file.stream();
    loader.read = [](void* ctx, void* output, std::size_t size) noexcept -> std::size_t {
        return std::fread(output, 1, size, static_cast<std::FILE*>(ctx));
    };
    loader.eof = [](void* ctx) noexcept -> bool { return std::feof(static_cast<std::FILE*>(ctx)); };
    loader.close = [](void*) noexcept {}; // the ModelFile owns the stream
    return loader;
}

} // namespace

WhisperContext::~WhisperContext() {
    whisper_free(ctx_);
}

void install_engine_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(engine_log, nullptr);
        ggml_set_abort_callback(engine_abort_message);
    });
}

void build_engine_registry_without_vulkan() {
    constexpr const char* kDisable = "GGML_DISABLE_VULKAN";
    const bool ours = std::getenv(kDisable) == nullptr;
    if (ours) ::setenv(kDisable, "1", 1);
    (void)ggml_backend_reg_count();
    if (ours) ::unsetenv(kDisable); // not for the processes the program starts
}

void prepare_engine_environment() {
    // What ggml_cpu_init sets when it first runs, with the same value; finding it set, it
    // leaves the environment alone. (Running ggml_cpu_init here would do as well, but its
    // tables cost the start some milliseconds.)
    ::setenv("KMP_BLOCKTIME", "200", 0);
}

std::vector<VulkanDevice> list_vulkan_devices() {
    install_engine_logging();
    // Counting devices directly throws (and so aborts) when the loader finds no driver;
    // the registry entry point catches that and answers none.
    if (ggml_backend_vk_reg() == nullptr) {
        return {};
    }
    const int count = ggml_backend_vk_get_device_count();
    std::vector<VulkanDevice> devices;
    for (int i = 0; i < count; ++i) {
        std::array<char, 256> description{};
        ggml_backend_vk_get_device_description(i, description.data(), description.size());
        description.back() = '\0';
        std::size_t free_bytes = 0;
        std::size_t total_bytes = 0;
        ggml_backend_vk_get_device_memory(i, &free_bytes, &total_bytes);
        devices.push_back(
            {i, lossy_utf8(std::string_view(description.data())), free_bytes, total_bytes});
    }
    return devices;
}

std::vector<GpuDevice> list_gpu_devices() {
    std::vector<GpuDevice> out;
    for (auto& device : list_vulkan_devices()) {
        out.push_back({device.index, std::move(device.name), device.total_bytes >> 20});
    }
    return out;
}

std::expected<ModelHandle, std::string> create_whisper_context(const std::filesystem::path& path,
                                                               bool gpu_enabled,
                                                               std::int32_t gpu_device) {
    install_engine_logging();
    const std::string& utf8_path = path.native();
    if (!is_valid_utf8(utf8_path)) {
        return std::unexpected(std::string("Invalid model path (non-UTF-8)"));
    }

    // Checked whole before the engine sees it: the engine's loader aborts, overflows or
    // reads past its buffers on a damaged header or tensor table, and a FIFO would hold
    // this thread for good.
    auto file = ModelFile::open(path);
    if (!file) return std::unexpected(invalid_model_file(utf8_path, file.error()));
    if (auto checked = check_whisper_model(*file); !checked)
        return std::unexpected(invalid_model_file(utf8_path, checked.error().what));

    bool use_gpu = false;
    if (gpu_enabled) {
        const auto devices =
            vulkan_gpu_known_absent() ? std::vector<VulkanDevice>{} : list_vulkan_devices();
        if (devices.empty()) {
            std::fputs("[murvik] no Vulkan GPU found; falling back to CPU\n", stderr);
        } else {
            for (const auto& device : devices) {
                const std::string line = "[murvik] Vulkan device " + std::to_string(device.index) +
                                         ": " + device.name + " (" +
                                         std::to_string(device.total_bytes >> 20) + " MB)\n";
                std::fputs(line.c_str(), stdout);
            }
            std::fflush(stdout);
            // Already registered when the back end is built in; the registry ignores a
            // repeat, so this only matters for an engine that leaves it out.
            if (ggml_backend_reg_t reg = ggml_backend_vk_reg()) {
                ggml_backend_register(reg);
            }
            use_gpu = true;
        }
    }

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = use_gpu;
    params.flash_attn = false;
    params.gpu_device = gpu_device;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = {0, nullptr};
    params.dtw_mem_size = 134217728;

    whisper_model_loader loader = loader_of(*file);
    whisper_context* ctx = whisper_init_with_params_no_state(&loader, params);
    if (ctx == nullptr) {
        return std::unexpected(std::string(kLoadFailed) + std::string(kNoContextReason));
    }
    return std::make_shared<WhisperContext>(ctx);
}

} // namespace murvik
