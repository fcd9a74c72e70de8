/*
 * Recording fakes for the application handle, its windows and the autostart entry, plus a
 * throw-away home folder for one test. FakeApp owns the Journal and passes a reference to each
 * FakeWindow it builds, while FakeAutostart takes its journal from the test, so one list holds
 * every call in order across all of them. Delayed work given to FakeApp runs only when the test
 * advances its ManualTimers. TempHome points HOME and both XDG variables at a fresh folder for the
 * whole process and deletes that folder when it is destroyed.
 */
#pragma once

// Recording stand-ins for the application handle, its windows and the autostart entry.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/autostart.hpp"
#include "../support/manual_timers.hpp"

namespace murvik::testing {

// Every call of every fake lands in one journal, so tests can check order across them.
using Journal = std::vector<std::string>;

// Logs each request as label.call, for example main.show. Arguments to set_position and
// set_ignore_cursor_events are ignored.
class FakeWindow final : public AppWindow {
  public:
    FakeWindow(Journal& journal, std::string label) : journal_(journal), label_(std::move(label)) {}
    void show() override { note("show"); }
    void hide() override { note("hide"); }
    void unminimize() override { note("unminimize"); }
    void set_focus() override { note("set_focus"); }
    void set_position(PhysicalPosition) override { note("set_position"); }
    void set_ignore_cursor_events(bool) override { note("set_ignore_cursor_events"); }

  private:
    void note(const char* what) { journal_.push_back(label_ + "." + what); }
    // A reference: the journal must outlive the window. FakeApp declares journal before windows_,
    // so the windows are destroyed first.
    Journal& journal_;
    std::string label_;
};

class FakeApp final : public AppHandle {
  public:
    // With with_main false only the overlay exists, so window("main") returns null.
    explicit FakeApp(bool with_main = true) {
        if (with_main) windows_["main"] = std::make_unique<FakeWindow>(journal, "main");
        windows_["overlay"] = std::make_unique<FakeWindow>(journal, "overlay");
    }
    // The payload is dumped in compact form, so a string payload keeps its quotes, as in emit
    // model-missing "base".
    void emit(std::string_view event, const nlohmann::json& payload) override {
        journal.push_back("emit " + std::string(event) + " " + payload.dump());
    }
    AppWindow* window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    std::optional<MonitorInfo> primary_monitor() override { return MonitorInfo{1920, 1080, 1.0}; }
    // Runs inline, so work sent to the main thread happens inside the calling step and is
    // journaled in order.
    void run_on_main(std::function<void()> fn) override { fn(); }
    // Logs the delay, for example "after 250 ms", then stores fn. It runs only when the test
    // advances timers.
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        journal.push_back("after " + std::to_string(delay.count()) + " ms");
        timers.add(delay, std::move(fn));
    }
    void hold_shortcut(std::string_view shortcut) override {
        journal.push_back("hold " + std::string(shortcut));
    }
    // Only logs the request; the test process keeps running.
    void exit(int status) override { journal.push_back("exit " + std::to_string(status)); }

    Journal journal;
    ManualTimers timers;

  private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

// An autostart entry held in memory; the query can be made to fail.
class FakeAutostart final : public Autostart {
  public:
    // present sets the entry's starting state. query_fails makes is_enabled fail while present_
    // still tracks the entry.
    FakeAutostart(Journal& journal, bool present, bool query_fails = false)
        : journal_(journal), present_(present), query_fails_(query_fails) {}
    // The query is journaled before it fails, so failed queries still appear in call order.
    std::expected<bool, std::string> is_enabled() override {
        journal_.push_back("autostart.query");
        if (query_fails_) return std::unexpected("query failed");
        return present_;
    }
    // Enable and disable always succeed and only flip present_.
    std::expected<void, std::string> enable() override {
        journal_.push_back("autostart.enable");
        present_ = true;
        return {};
    }
    std::expected<void, std::string> disable() override {
        journal_.push_back("autostart.disable");
        present_ = false;
        return {};
    }
    // Reads the state without journaling, so assertions do not change the journal.
    bool present() const { return present_; }

  private:
    Journal& journal_;
    bool present_;
    bool query_fails_;
};

// A fresh folder used as HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for one test.
class TempHome {
  public:
    // mkdtemp fills in the XXXXXX part of the buffer in place. The variables are set for the whole
    // process with overwrite on and are not restored, so the most recently built TempHome wins.
    TempHome() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "murvik-shell-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    // The error_code overload reports failure through ec instead of throwing from the destructor.
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Copies are deleted, because each copy would delete the same folder.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Matches the XDG_DATA_HOME set above; tests look for settings.json here.
    std::filesystem::path app_data() const { return root_ / "data" / "Murvik"; }

  private:
    std::filesystem::path root_;
};

} // namespace murvik::testing
