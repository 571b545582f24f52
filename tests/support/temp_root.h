/*
 * Gives each test its own new folder under /tmp as the platform root, with /opt/set created
 * inside, a simulated command runner installed, tracing and syslog off and log capture started;
 * the destructor undoes these settings and deletes the folder.
 */
#pragma once
// A temporary root folder for one test: /opt/set inside it, the simulated command
// runner installed, everything removed afterwards.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/runner.h"

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/paxion-test-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/opt/set");
    platform::SetRoot(dir_);
    runner_ = std::make_shared<platform::SimulatedRunner>();
    platform::SetRunner(runner_);
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    platform::StartCapture();
  }
  ~TempRoot() {
    platform::StopCapture();
    platform::SetRoot("");
    platform::SetRunner(nullptr);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  // A logical path such as "/opt/set/LOGtemp.txt" is simply appended to the test folder.
  std::string path(const std::string& logical) const { return dir_ + logical; }
  platform::SimulatedRunner& runner() { return *runner_; }

  void write(const std::string& logical, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(logical)).parent_path());
    std::ofstream(path(logical), std::ios::binary) << text;
  }
  std::string read(const std::string& logical) const {
    std::ifstream in(path(logical), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& logical) const { return std::filesystem::exists(path(logical)); }

 private:
  std::string dir_;
  std::shared_ptr<platform::SimulatedRunner> runner_;
};
