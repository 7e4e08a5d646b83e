// The fake AI gateway (e2e/fakes/gateway-cli.mjs) as a child process of a native test: scripted
// with JSON steps, queried for its request log.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kq::testing {

class FakeGateway {
  // A temporary folder, removed with its files when the test program ends.
  struct CertDir {
    std::string path;
    CertDir() {
      gchar* made = g_dir_make_tmp("kq-relay-test-XXXXXX", nullptr);
      path = made ? made : "";
      g_free(made);
    }
    ~CertDir() {
      if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) g_remove((path + "/" + name).c_str());
        g_dir_close(dir);
      }
      g_rmdir(path.c_str());
    }
  };

 public:
  // `own_ca`: a CA of its own, which no relay client of this program trusts.
  explicit FakeGateway(bool own_ca = false) {
    const std::string script = std::string(KQ_TEST_FIXTURES) + "/../../../e2e/fakes/gateway-cli.mjs";
    // One test CA for the whole test program: its relay client, made once, trusts only that.
    static const CertDir certs;
    const char* argv[] = {"node", script.c_str(), own_ca ? nullptr : "--certs", certs.path.c_str(), nullptr};
    int in = -1, out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid_, &in, &out, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start the fake gateway: " + message);
    }
    to_ = fdopen(in, "w");
    from_ = fdopen(out, "r");
    info_ = read_line();
  }

  ~FakeGateway() {
    if (to_) fclose(to_);  // the fake ends when its input closes
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) kill(pid_, SIGKILL);
    if (from_) fclose(from_);
    g_spawn_close_pid(pid_);
  }

  std::string base_address() const { return info_["baseAddress"]; }
  std::string ca_file() const { return info_["caFile"]; }
  std::string silent_address() const { return info_["silentAddress"]; }
  std::string closed_address() const { return info_["closedAddress"]; }
  std::string proxy_address() const { return info_["proxyAddress"]; }
  std::string expired_address() const { return info_["expiredAddress"]; }

  void answer(const nlohmann::json& step) { command({{"answer", nlohmann::json::array({step})}}); }
  void reset() { command({{"reset", true}}); }
  // {"requests": [...], "connections": {"https": n, "http": n}, "connects": n}
  nlohmann::json log() { return command({{"requests", true}}); }
  nlohmann::json requests() { return log()["requests"]; }

 private:
  nlohmann::json command(const nlohmann::json& value) {
    const std::string line = value.dump() + "\n";
    if (fwrite(line.data(), 1, line.size(), to_) != line.size() || fflush(to_) != 0) {
      throw std::runtime_error("the fake gateway is gone");
    }
    return read_line();
  }

  nlohmann::json read_line() {
    std::string line;
    for (int c; (c = fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (line.empty()) throw std::runtime_error("the fake gateway said nothing");
    return nlohmann::json::parse(line);
  }

  GPid pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  nlohmann::json info_;
};

}  // namespace kq::testing
