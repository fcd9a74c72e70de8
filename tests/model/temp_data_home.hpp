/*
 * Makes a unique folder in the system temp directory, points HOME at it and XDG_DATA_HOME at its
 * data subfolder, and removes the whole tree on destruction, ignoring errors. Copying is disabled,
 * so only one object ever removes the folder.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace murvik::test {

// A fresh folder used as HOME and XDG_DATA_HOME for one test, removed afterwards.
class TempDataHome {
  public:
    TempDataHome() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "murvik-model-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; without a folder nothing else can work, so failure
        // aborts.
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~TempDataHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path models() const { return root_ / "data" / "Murvik" / "models"; }

  private:
    std::filesystem::path root_;
};

} // namespace murvik::test
