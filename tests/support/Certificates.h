// Certificates for a TLS broker, made by the test with the openssl command: a CA, a broker
// certificate it signs for 127.0.0.1, one that has expired, one for another host, and a CA the
// broker's certificates do not come from.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace irdload::test {

class Certificates {
 public:
  static bool Available() { return ::access("/usr/bin/openssl", X_OK) == 0; }

  explicit Certificates(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    made_ = Ca("ca") && Ca("other-ca") && Broker("good", "IP:127.0.0.1,DNS:localhost", "30") &&
            Broker("expired", "IP:127.0.0.1,DNS:localhost", "-1") &&
            Broker("other-host", "DNS:broker.example", "30");
  }

  bool made() const { return made_; }
  /// "ca", "other-ca", "good", "expired", "other-host": its certificate, and a broker's key.
  std::string Pem(const std::string& name) const { return Path(name + ".pem"); }
  std::string Key(const std::string& name) const { return Path(name + ".key"); }

 private:
  std::string Path(const std::string& file) const { return (folder_ / file).string(); }

  bool Ca(const std::string& name) {
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", Key(name), "-out", Pem(name), "-days", "30", "-subj",
                "/CN=irdload test " + name});
  }
  bool Broker(const std::string& name, const std::string& names, const std::string& days) {
    const std::string request = Path(name + ".csr"), extensions = Path(name + ".ext");
    std::ofstream(extensions) << "subjectAltName=" << names << "\n";
    return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", Key(name), "-out", request, "-subj", "/CN=irdload test broker"}) &&
           Run({"x509", "-req", "-in", request, "-CA", Pem("ca"), "-CAkey", Key("ca"),
                "-CAcreateserial", "-out", Pem(name), "-days", days, "-extfile", extensions});
  }
  static bool Run(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its chatter is not the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  std::filesystem::path folder_;
  bool made_ = false;
};

}  // namespace irdload::test
