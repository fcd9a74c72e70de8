#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace murvik {

// A model file opened for its check and its load: read-only and without waiting, so a FIFO
// or a device in the model's place is refused before anything reads from it.
class ModelFile {
  public:
    // Only a regular file (links followed) opens; the error says why not, in words.
    static std::expected<ModelFile, std::string> open(const std::filesystem::path& path);

    std::FILE* stream() const noexcept { return file_.get(); }
    std::uint64_t size() const noexcept { return size_; }

  private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    ModelFile(std::FILE* file, std::uint64_t size) noexcept : file_(file), size_(size) {}

    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t size_ = 0;
};

struct ModelFileProblem {
    enum class Kind {
        unreadable, // not opened, not a regular file, or a read failed
        cut_short,  // the file ends before its layout does
        invalid,    // a value the engine does not accept
    };
    Kind kind = Kind::invalid;
    std::string what; // for the user, in words
};

// Whether the file is a Whisper model that whisper.cpp loads whole and runs: the magic,
// every hyper-parameter in the range the engine works with, a file type it can load, mel
// filters of the size it computes with, a vocabulary no larger than the model's, then
// exactly the tensors the engine asks for, each once, with the type and shape the
// hyper-parameters give and all of its data, up to the very end of the file. The engine's
// own loader asserts, overflows or reads past its buffers on several of these faults, and
// does not notice a file cut inside its last tensor. Reads with pread, so the stream's
// position stays where it was.
std::expected<void, ModelFileProblem> check_whisper_model(const ModelFile& file);

// Opens the file and checks it.
std::expected<void, ModelFileProblem> check_whisper_model_file(const std::filesystem::path& path);

} // namespace murvik
