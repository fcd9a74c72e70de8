#pragma once

// A private data folder per test: HOME, XDG_CONFIG_HOME (once per process, before the first
// folder lookup, because GLib remembers the home and Documents folders) and a fresh
// XDG_DATA_HOME for every test, so each test starts without murvik.db.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/folders.hpp"
#include "database/database.hpp"

namespace murvik::test {

class ProcessRoot {
  public:
    static const std::filesystem::path& get() {
        static ProcessRoot root;
        return root.path_;
    }

  private:
    ProcessRoot() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/murvik-stores-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path_ = templ;
        std::filesystem::create_directories(path_ / "home");
        std::filesystem::create_directories(path_ / "config");
        ::setenv("HOME", (path_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    }
    ~ProcessRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& root = ProcessRoot::get();
        static int counter = 0;
        data_home_ = root / ("data-" + std::to_string(++counter));
        std::filesystem::create_directories(data_home_);
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        // The Documents folder is shared by the tests of one process.
        std::filesystem::remove_all(documents_dir() / "Murvik");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(data_home_, ec);
    }

    std::filesystem::path app_dir() const { return data_home_ / "Murvik"; }
    std::filesystem::path db_file() const { return app_dir() / "murvik.db"; }

    // A second, independent connection for arranging and checking the file directly.
    Database raw_db() const {
        std::filesystem::create_directories(app_dir());
        auto db = Database::open(db_file());
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }
    void exec(const std::string& sql) const {
        auto db = raw_db();
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
    }
    std::int64_t count(const std::string& sql) const {
        auto db = raw_db();
        auto stmt = db.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        if (!stmt) return -1;
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value() && *row) << sql;
        auto n = stmt->integer(0);
        return n ? *n : -1;
    }
    bool has_table(const std::string& name) const {
        auto db = raw_db();
        auto stmt =
            db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt || !stmt->bind(1, std::string_view(name))) return false;
        auto row = stmt->step();
        return row && *row && stmt->integer(0).value_or(0) == 1;
    }

    // Open descriptors of this process that point at the database file or its journal.
    int open_db_descriptors() const {
        int n = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(fd.path(), ec);
            if (!ec && target.native().starts_with(db_file().native())) ++n;
        }
        return n;
    }

    std::filesystem::path data_home_;
};

} // namespace murvik::test
