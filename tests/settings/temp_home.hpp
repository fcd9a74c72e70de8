/*
 * Gives each test its own empty HOME, clears XDG_DATA_HOME and puts XDG_CONFIG_HOME inside that
 * HOME, so the code under test finds its folders there; TearDown deletes the whole tree.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace murvik::testing {

// A fresh HOME for one test, with the XDG variables cleared; removed afterwards.
class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "murvik-home.XXXXXX");
        // mkdtemp replaces XXXXXX in place, so afterwards pattern holds the path of the folder it
        // created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are restored first so remove_all can go into a folder whose
        // permissions were narrowed; the error_code overloads keep cleanup from throwing.
        std::filesystem::permissions(home, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(home, ec);
    }

    // With XDG_DATA_HOME unset, this is the XDG default data location under HOME.
    std::filesystem::path data_dir() const { return home / ".local" / "share" / "Murvik"; }

    static void write(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        // Missing parent folders are created, and binary mode keeps the bytes exact.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path home;
};

} // namespace murvik::testing
