#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/ipc/app.h"
#include "app/shell/assembly.h"
#include "app/updates/commands.h"
#include "app/updates/flow.h"
#include "app/updates/minisign.h"
#include "app/updates/state.h"
#include "app/updates/test_support.h"
#include "app/updates/updates.h"

namespace tarno::app::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::b64;
using testing::make_tar_gz;
using testing::SigningKey;

// ---- fixtures made by the tests themselves --------------------------------

class FakeShell : public platform::Shell {
 public:
  bool emit_to(std::string_view label, const std::string& envelope) override {
    std::lock_guard lock(mutex);
    if (label == "main") events.push_back(Json::parse(envelope));
    return true;
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
  }
  void show_main_window() override {}
  std::optional<bool> is_maximized(std::string_view) override { return std::nullopt; }
  std::optional<bool> is_focused(std::string_view) override { return std::nullopt; }
  std::optional<bool> is_minimized(std::string_view) override { return std::nullopt; }
  bool has_window(std::string_view) override { return true; }
  std::optional<std::string> choose_folder(std::string_view) override { return std::nullopt; }
  std::vector<std::string> choose_files(std::string_view, bool, const std::vector<std::string>&) override { return {}; }
  base::Result<void> show_in_file_manager(const std::string&) override { return {}; }

  std::vector<std::string> states() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Json& e : events) out.push_back(e["payload"]["state"].get<std::string>());
    return out;
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex);
    return exits;
  }

  std::mutex mutex;
  std::vector<Json> events;
  std::vector<int> exits;
};

// A loopback HTTP server answering GET requests from a path table.
class TestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      Reply reply{404, "missing"};
      {
        std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      }
      std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", reply.status,
                                    reply.body.size()) +
                        reply.body;
      for (std::size_t sent = 0; sent < out.size();) {
        ssize_t n = ::write(c, out.data() + sent, out.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> hits_;
};

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

std::string read_text(const fs::path& p) { return base::read_file(p).value_or("<missing>"); }

// A temporary installed application, data and caches folders, a server and an App.
struct Fixture {
  fs::path root;
  fs::path app_dir, exe, data, cache;
  TestServer server;
  SigningKey key;
  FakeShell shell;
  std::unique_ptr<ipc::App> app;
  int backups = 0;

  Fixture() {
    static int counter = 0;
    root = fs::temp_directory_path() / fmt::format("tb-updates-{}-{}", ::getpid(), counter++);
    fs::remove_all(root);
    app_dir = root / "apps" / "Tarno";
    exe = app_dir / "tarnobooks";
    data = root / "data";
    cache = root / "cache";
    fs::create_directories(app_dir);
    EXPECT_TRUE(base::write_file_atomic(exe, "old exe").has_value());
    EXPECT_TRUE(base::write_file_atomic(app_dir / kInstallMarker, "").has_value());
    EXPECT_TRUE(base::write_file_atomic(app_dir / "res.txt", "old").has_value());
    make_app();
  }
  ~Fixture() { fs::remove_all(root); }

  void make_app() {
    app = std::make_unique<ipc::App>(shell, [](const std::string&) {});
    auto state = std::make_shared<UpdatesState>();
    state->config = UpdaterConfig{endpoint(), key.public_text(), "2.4.0", exe, true};
    state->backup_before_update = [this](ipc::App&) -> std::optional<std::string> {
      ++backups;
      return std::nullopt;
    };
    app->states().add(state);
  }
  UpdatesState& state() { return updates_state(*app); }
  std::string endpoint() const { return server.base() + "/updates/{{target}}-{{arch}}.json"; }
  std::string package_url() const { return server.base() + "/updates/pkg/tarno.tar.gz"; }

  std::string package() const {
    return make_tar_gz({{"tarnobooks", "new exe"}, {std::string(kInstallMarker), ""}, {"res.txt", "new"}});
  }
  // Serves a release of `version` whose package is `pkg`, signed with `signer`.
  Json serve_release(const std::string& version, const std::string& pkg, const SigningKey& signer,
                     std::string url = "") {
    Json manifest = {
        {"version", version},
        {"notes", "- first\n\n\xE2\x80\xA2 second"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", url.empty() ? package_url() : url}, {"signature", b64(signer.sign(pkg))}}}}},
        {"tarnobooks", {{"size", pkg.size()}}}};
    server.set("/updates/linux-x86_64.json", {200, manifest.dump()});
    server.set("/updates/pkg/tarno.tar.gz", {200, pkg});
    return manifest;
  }
  void start() { update_start(*app, data, cache, /*start_thread=*/false); }
};

// Calls a command entry as the shell would and waits for its one answer.
std::pair<bool, Json> call(ipc::App& app, std::string_view name, std::string window) {
  std::promise<std::pair<bool, Json>> answer;
  auto done = answer.get_future();
  ipc::Invocation inv;
  inv.app = &app;
  inv.window = std::move(window);
  inv.name = std::string(name);
  inv.responder = ipc::Responder([&answer](bool ok, Json v) { answer.set_value({ok, std::move(v)}); });
  for (const ipc::CommandRow& row : updates_command_rows())
    if (row.name == name) row.entry(std::move(inv));
  return done.get();
}

// ---- pure functions --------------------------------------------------------

TEST(UpdateStatusJson, WritesEachStateWithItsMembers) {
  struct Case {
    UpdateStatus status;
    const char* json;
  };
  const Case cases[] = {
      {UpdateStatus::unavailable(), R"({"state":"unavailable"})"},
      {UpdateStatus::idle(0), R"({"state":"idle","checked":0})"},
      {UpdateStatus::checking(), R"({"state":"checking"})"},
      {UpdateStatus::check_failed(-5), R"({"state":"check_failed","checked":-5})"},
      {UpdateStatus::downloading("3.0", {}, 10, 20),
       R"({"state":"downloading","version":"3.0","notes":{},"received":10,"total":20})"},
      {UpdateStatus::ready("3.0", {{"fr", {"b"}}, {"de", {"a"}}}, 7),
       R"({"state":"ready","version":"3.0","notes":{"de":["a"],"fr":["b"]},"size":7})"},
      {UpdateStatus::installing("3.0"), R"({"state":"installing","version":"3.0"})"},
      {UpdateStatus::failed("3.0", UpdateProblem::cant_replace, 9),
       R"({"state":"failed","version":"3.0","problem":"cant_replace","checked":9})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(update_status_json(c.status), c.json);
  }
  EXPECT_EQ(restart_outcome_serialize({}), R"({"outcome":"restarting"})");
  EXPECT_EQ(restart_outcome_serialize({RunningJob{"send", "Kobo"}}),
            R"({"outcome":"job_running","job":{"kind":"send","device":"Kobo"}})");
}

TEST(UpdateFolder, PackagesMustLieUnderTheEndpointFolder) {
  struct Case {
    const char* endpoint;
    const char* url;
    bool passes;
  };
  const Case cases[] = {
      {"https://u.example/tb/{{target}}.json", "https://u.example/tb/p.tar.gz", true},
      {"https://u.example/tb/{{target}}.json", "https://u.example/tb/sub/p.tar.gz", true},
      {"https://u.example/tb/{{target}}.json", "https://u.example/tb", false},
      {"https://u.example/tb/{{target}}.json", "https://other.example/tb/p.tar.gz", false},
      {"https://u.example/tb/{{target}}.json", "https://u.example/TB/p.tar.gz", false},
      {"https://u.example/{{target}}.json", "https://u.example/p.tar.gz", false},
      {"", "https://u.example/p.tar.gz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.endpoint, c.url));
    EXPECT_EQ(update_folder_check(c.endpoint, c.url), c.passes);
  }
  EXPECT_TRUE(update_check_due(true, true, 100, 90));
  EXPECT_FALSE(update_check_due(false, true, 100, 90));
  EXPECT_TRUE(update_check_due(false, true, 86400 + 90, 90));
  EXPECT_FALSE(update_check_due(true, false, 86400 + 90, 0));
}

TEST(UpdateReleaseInfo, NotesFromManifestOrText) {
  UpdateRecord r;
  r.notes = "- first line \n\n  \xE2\x80\xA2* second\n   \n";
  r.manifest = {{"tarnobooks", {{"size", -3}, {"notes", Json::object()}}}};
  ReleaseInfo info = update_release_info(r);
  EXPECT_EQ(info.notes, (ReleaseNotes{{"en", {"first line", "second"}}}));
  EXPECT_EQ(info.size, -3);
  r.manifest = {{"tarnobooks", {{"size", 1.5}, {"notes", {{"de", {"Eins"}}}}}}};
  info = update_release_info(r);
  EXPECT_EQ(info.notes, (ReleaseNotes{{"de", {"Eins"}}}));
  EXPECT_EQ(info.size, 0);
}

TEST(Minisign, VerifiesAndRefusesClearly) {
  SigningKey key, other;
  auto pub = minisign_key_parse(key.public_text());
  ASSERT_TRUE(pub.has_value());
  const std::string msg = "package bytes";
  struct Case {
    const char* name;
    std::string sig_text;
    const char* error;  // nullptr = verifies
  };
  std::string good = key.sign(msg);
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  const Case cases[] = {
      {"prehashed", good, nullptr},
      {"plain", key.sign(msg, false), nullptr},
      {"another key", other.sign(msg), "minisign.wrong_key"},
      {"other message", key.sign("other"), "minisign.invalid"},
      {"trusted comment changed", tampered_comment, "minisign.invalid"},
      {"three lines", "untrusted comment: x\nAAAA\ntrusted comment: y\n", "minisign.bad_signature"},
      {"garbage", "\x01\x02", "minisign.bad_signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = minisign_signature_parse(c.sig_text);
    base::Result<void> r = sig ? minisign_verify(msg, *sig, *pub) : tl::unexpected(sig.error());
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.error);
    }
  }
  EXPECT_FALSE(minisign_key_parse("not a key").has_value());
}

// ---- the flow against a local server --------------------------------------

TEST(UpdateFlow, StartIsUnavailableWithoutAnInstalledFolderOrConfig) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> spoil;
  };
  const Case cases[] = {
      {"developer build (no marker)", [](Fixture& f) { fs::remove(f.app_dir / kInstallMarker); }},
      {"no configuration", [](Fixture& f) { f.state().config.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.spoil(f);
    f.start();
    EXPECT_EQ(update_status_get(*f.app), UpdateStatus::unavailable());
    EXPECT_EQ(update_check(*f.app, true), UpdateStatus::unavailable());
    EXPECT_TRUE(f.shell.states().empty());
    EXPECT_EQ(f.server.hits("/updates/linux-x86_64.json"), 0);
  }
}

TEST(UpdateFlow, ChecksWithoutAnUpdate) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> serve;
    UpdateState want;
  };
  const Case cases[] = {
      {"older release", [](Fixture& f) { f.serve_release("2.3.9", f.package(), f.key); }, UpdateState::idle},
      {"no entry for this platform",
       [](Fixture& f) {
         f.server.set("/updates/linux-x86_64.json", {200, R"({"version":"9.0.0","platforms":{"mac":{}}})"});
       },
       UpdateState::idle},
      {"server error",
       [](Fixture& f) {
         f.server.set("/updates/linux-x86_64.json", {500, "no"});
       },
       UpdateState::check_failed},
      {"redirect not followed",
       [](Fixture& f) {
         f.server.set("/updates/linux-x86_64.json", {302, ""});
       },
       UpdateState::check_failed},
      {"not JSON",
       [](Fixture& f) {
         f.server.set("/updates/linux-x86_64.json", {200, "<html>"});
       },
       UpdateState::check_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.serve(f);
    f.start();
    UpdateStatus after = update_check(*f.app, false);
    EXPECT_EQ(after.state, c.want);
    EXPECT_EQ(f.shell.states(), (std::vector<std::string>{"checking", std::string(state_word(c.want))}));
    Json record = Json::parse(read_text(f.data / "updates.json"));
    EXPECT_GT(record["asked"].get<std::int64_t>(), 0);
    // Only an answer moves "checked"; a failed attempt keeps the last answered time (none yet: 0).
    EXPECT_EQ(after.checked, c.want == UpdateState::idle ? record["good"].get<std::int64_t>() : 0);
    EXPECT_FALSE(fs::exists(f.cache / "updates" / "package"));
  }
}

TEST(UpdateFlow, RefusedReleasesKeepNothing) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> serve;
    UpdateState want;
    UpdateProblem problem;
  };
  const Case cases[] = {
      {"signed with another key",
       [](Fixture& f) {
         SigningKey stranger;
         f.serve_release("9.0.0", f.package(), stranger);
       },
       UpdateState::failed, UpdateProblem::not_tarnos},
      {"package outside the update folder",
       [](Fixture& f) { f.serve_release("9.0.0", f.package(), f.key, f.server.base() + "/elsewhere/p.tar.gz"); },
       UpdateState::failed, UpdateProblem::not_tarnos},
      {"folder cannot take the new copy",
       [](Fixture& f) {
         f.serve_release("9.0.0", f.package(), f.key);
         fs::create_directory(f.app_dir.parent_path() / ".tarnobooks-update-probe");  // the probe cannot be written
       },
       UpdateState::failed, UpdateProblem::cant_replace},
      {"package missing on the server",
       [](Fixture& f) {
         f.serve_release("9.0.0", f.package(), f.key);
         f.server.set("/updates/pkg/tarno.tar.gz", {404, ""});
       },
       UpdateState::check_failed, UpdateProblem::no_install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.serve(f);
    f.start();
    UpdateStatus after = update_check(*f.app, false);
    EXPECT_EQ(after.state, c.want);
    if (c.want == UpdateState::failed) {
      EXPECT_EQ(after.problem, c.problem);
      EXPECT_EQ(after.version, "9.0.0");
    }
    EXPECT_FALSE(fs::exists(f.cache / "updates" / "package"));
    EXPECT_FALSE(f.state().waiting_update.has_value());
    EXPECT_EQ(read_text(f.exe), "old exe");
  }
}

TEST(UpdateFlow, DownloadsKeepsRestoresAndInstallsAfterBackup) {
  Fixture f;
  const std::string pkg = f.package();
  f.serve_release("9.0.0", pkg, f.key);
  f.start();
  UpdateStatus after = update_check(*f.app, false);
  ASSERT_EQ(after.state, UpdateState::ready);
  EXPECT_EQ(after.version, "9.0.0");
  EXPECT_EQ(after.size, static_cast<std::int64_t>(pkg.size()));
  EXPECT_EQ(after.notes, (ReleaseNotes{{"en", {"first", "second"}}}));
  auto states = f.shell.states();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "checking");
  EXPECT_EQ(states[1], "downloading");
  EXPECT_EQ(states.back(), "ready");
  EXPECT_EQ(read_text(f.cache / "updates" / "package"), pkg);
  Json kept = Json::parse(read_text(f.cache / "updates" / "manifest.json"));
  EXPECT_EQ(kept["tarnobooksKeptSize"], pkg.size());
  // A ready update is not checked again.
  EXPECT_EQ(update_check(*f.app, true).state, UpdateState::ready);
  EXPECT_EQ(f.server.hits("/updates/linux-x86_64.json"), 1);

  // A new start restores the kept download without asking the server.
  f.make_app();
  f.start();
  ASSERT_EQ(update_status_get(*f.app).state, UpdateState::ready);
  EXPECT_EQ(f.server.hits("/updates/linux-x86_64.json"), 1);

  // Restart: the gate finds nothing, the status goes to installing, the install runs.
  ASSERT_TRUE(update_begin_install(*f.app));
  EXPECT_FALSE(update_begin_install(*f.app));  // no second installation
  install_waiting_update(*f.app, true);
  EXPECT_EQ(f.backups, 1);
  EXPECT_EQ(read_text(f.exe), "new exe");
  EXPECT_EQ(read_text(f.app_dir / "res.txt"), "new");
  for (const auto& e : fs::directory_iterator(f.app_dir.parent_path()))
    EXPECT_EQ(e.path().filename(), "Tarno");  // no staging or set-aside folder left
  EXPECT_TRUE(f.state().exit_allowed);
  EXPECT_EQ(f.shell.exit_codes(), std::vector<int>{kRestartExitCode});
}

TEST(UpdateFlow, KeptDownloadThatDoesNotRestoreIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& kept)> spoil;
  };
  const Case cases[] = {
      {"size differs", [](const fs::path& k) { std::ofstream(k / "package", std::ios::app) << "x"; }},
      {"manifest not an object", [](const fs::path& k) { std::ofstream(k / "manifest.json") << "[1]"; }},
      {"manifest missing", [](const fs::path& k) { fs::remove(k / "manifest.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.serve_release("9.0.0", f.package(), f.key);
    f.start();
    ASSERT_EQ(update_check(*f.app, false).state, UpdateState::ready);
    c.spoil(f.cache / "updates");
    f.make_app();
    f.start();
    EXPECT_EQ(update_status_get(*f.app).state, UpdateState::idle);
    EXPECT_FALSE(fs::exists(f.cache / "updates"));
  }
}

TEST(UpdateFlow, FailedInstallationsKeepTheAppRunningOrExit) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& kept)> spoil;
    bool for_quit;
    UpdateState want;
    UpdateProblem problem;
  };
  const Case cases[] = {
      {"manifest gone (restart)",
       [](const fs::path& k) { fs::remove(k / "manifest.json"); },
       false,
       UpdateState::idle,
       {}},
      {"package altered (restart)", [](const fs::path& k) { std::ofstream(k / "package", std::ios::app) << "x"; },
       false, UpdateState::failed, UpdateProblem::not_tarnos},
      {"package altered (quit)", [](const fs::path& k) { std::ofstream(k / "package", std::ios::app) << "x"; }, true,
       UpdateState::failed, UpdateProblem::not_tarnos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.serve_release("9.0.0", f.package(), f.key);
    f.start();
    ASSERT_EQ(update_check(*f.app, false).state, UpdateState::ready);
    c.spoil(f.cache / "updates");
    ASSERT_TRUE(update_install_begin(*f.app));
    update_install_waiting(*f.app, c.for_quit);
    UpdateStatus after = update_status_get(*f.app);
    EXPECT_EQ(after.state, c.want);
    if (c.want == UpdateState::failed) {
      EXPECT_EQ(after.problem, c.problem);
    }
    EXPECT_EQ(f.backups, 1);  // the backup comes before the kept files are read
    EXPECT_FALSE(fs::exists(f.cache / "updates"));
    EXPECT_EQ(read_text(f.exe), "old exe");
    EXPECT_EQ(f.shell.exit_codes(), c.for_quit ? std::vector<int>{0} : std::vector<int>{});
  }
}

TEST(UpdateFlow, HostileOrDamagedPackagesAreNoInstallAndLeaveTheOldFolder) {
  struct Case {
    const char* name;
    std::string package;
  };
  const Case cases[] = {
      {"not a tar.gz", "not a tar.gz at all"},
      {"member climbs out", make_tar_gz({{"tarnobooks", "x"}, {".tarnobooks-install", ""}, {"../escape", "x"}})},
      {"absolute member", make_tar_gz({{"tarnobooks", "x"}, {".tarnobooks-install", ""}, {"/tmp/tb-escape", "x"}})},
      {"no installed folder inside", make_tar_gz({{"readme.txt", "x"}})},
      {"truncated", make_tar_gz({{"tarnobooks", random_bytes(70000)}, {".tarnobooks-install", ""}}).substr(0, 30000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.serve_release("9.0.0", c.package, f.key);
    f.start();
    ASSERT_EQ(update_check(*f.app, false).state, UpdateState::ready);
    ASSERT_TRUE(update_begin_install(*f.app));
    install_waiting_update(*f.app, true);
    UpdateStatus after = update_status_get(*f.app);
    EXPECT_EQ(after.state, UpdateState::failed);
    EXPECT_EQ(after.problem, UpdateProblem::no_install);
    EXPECT_EQ(read_text(f.exe), "old exe");
    EXPECT_TRUE(f.shell.exit_codes().empty());  // a restart's failure keeps the application running
    for (const auto& e : fs::directory_iterator(f.app_dir.parent_path())) EXPECT_EQ(e.path().filename(), "Tarno");
    EXPECT_FALSE(fs::exists(f.app_dir.parent_path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/tb-escape"));
  }
}

// Waits (at most 10 s) until the installer thread has asked for its exit.
std::vector<int> exit_codes_after_install(Fixture& f) {
  for (int i = 0; i < 1000 && f.shell.exit_codes().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  update_install_settle(*f.app);
  return f.shell.exit_codes();
}

TEST(UpdateFlow, QuitWhileReadyHoldsTheExitUntilTheInstallEnds) {
  Fixture f;
  f.serve_release("9.0.0", f.package(), f.key);
  f.start();
  ASSERT_EQ(update_check(*f.app, false).state, UpdateState::ready);
  // The shell's exit-request handling begins the install on a thread of its own and holds the exit.
  EXPECT_TRUE(shell::on_exit_requested(*f.app, std::nullopt));
  EXPECT_EQ(exit_codes_after_install(f), std::vector<int>{0});
  EXPECT_TRUE(f.state().exit_allowed);
  EXPECT_EQ(read_text(f.exe), "new exe");
  EXPECT_EQ(f.backups, 1);
  // The installer's own exit request now goes through.
  EXPECT_FALSE(shell::on_exit_requested(*f.app, 0));
}

TEST(ExitRequested, HeldWhileAnUpdateInstallsExceptForTheRestartCode) {
  struct Step {
    std::optional<int> code;
    bool held;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool quit_marked;  // exit_after_install once the steps ran
  };
  const std::optional<int> quit;
  const Case cases[] = {
      {"quit while ready", {{quit, true}}, false},
      {"second quit while installing", {{quit, true}, {quit, true}}, true},
      {"app_quit, then a quit while installing", {{0, true}, {quit, true}}, true},
      {"restart code while ready", {{shell::kRestartExitCode, false}}, false},
      {"restart code while installing", {{quit, true}, {shell::kRestartExitCode, false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.serve_release("9.0.0", f.package(), f.key);
    f.start();
    ASSERT_EQ(update_check(*f.app, false).state, UpdateState::ready);
    // The installer waits in its backup step until the steps have run.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.state().backup_before_update = [released](ipc::App&) -> std::optional<std::string> {
      released.wait();
      return std::nullopt;
    };
    for (const Step& step : c.steps) {
      EXPECT_EQ(shell::on_exit_requested(*f.app, step.code), step.held);
      EXPECT_EQ(update_status_snapshot(*f.app), "installing");
    }
    EXPECT_EQ(f.state().exit_after_install.load(), c.quit_marked);
    EXPECT_FALSE(f.state().exit_allowed);
    release.set_value();
    // Every installation started for a quit ends the application with 0.
    EXPECT_EQ(exit_codes_after_install(f), std::vector<int>{0});
    EXPECT_EQ(read_text(f.exe), "new exe");
    EXPECT_FALSE(shell::on_exit_requested(*f.app, quit));
  }
}

TEST(UpdateCommands, WindowsWaitingUpdateAndRunningJobs) {
  Fixture f;
  f.serve_release("9.0.0", f.package(), f.key);
  f.start();
  struct Case {
    const char* command;
    const char* window;
    bool ok;
    const char* json;
  };
  const Case before[] = {
      {"settings_update_status", "main", false, R"({"code":"invalid_request","message":"settings window only"})"},
      {"update_status", "reader-0123", false, R"({"code":"invalid_request","message":"main window only"})"},
      {"update_status", "main", true, R"({"checked":0,"state":"idle"})"},
      {"update_restart", "main", false, R"({"code":"invalid_request","message":"no update is waiting"})"},
      {"settings_update_check", "main", false, R"({"code":"invalid_request","message":"settings window only"})"},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(fmt::format("{} from {}", c.command, c.window));
    auto [ok, value] = call(*f.app, c.command, c.window);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(value, Json::parse(c.json));
  }
  auto [ok, checked] = call(*f.app, "settings_update_check", "settings");
  ASSERT_TRUE(ok);
  EXPECT_EQ(checked["state"], "ready");

  // An import (a probe registered by its feature) holds the restart back.
  std::atomic<bool> importing{true};
  f.state().job_probes.push_back([&importing](ipc::App&) -> std::optional<RunningJob> {
    if (importing) return RunningJob{"import", std::nullopt};
    return std::nullopt;
  });
  auto held = call(*f.app, "settings_update_restart", "settings");
  EXPECT_TRUE(held.first);
  EXPECT_EQ(held.second, Json::parse(R"({"outcome":"job_running","job":{"kind":"import"}})"));
  EXPECT_EQ(update_status_get(*f.app).state, UpdateState::ready);
  EXPECT_EQ(f.backups, 0);

  importing = false;
  auto go = call(*f.app, "update_restart", "main");
  EXPECT_EQ(go.second, Json::parse(R"({"outcome":"restarting"})"));
  // The installation runs on its own thread; wait for its exit request.
  for (int i = 0; i < 500 && f.shell.exit_codes().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.shell.exit_codes(), std::vector<int>{kRestartExitCode});
  EXPECT_EQ(read_text(f.exe), "new exe");
  auto again = call(*f.app, "update_restart", "main");
  EXPECT_EQ(again.second, Json::parse(R"({"code":"invalid_request","message":"no update is waiting"})"));
}

}  // namespace
}  // namespace tarno::app::updates
