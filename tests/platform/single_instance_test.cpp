// A later start against a running program in each state it can be in: the
// running program is a process of its own (tests/platform/instance_holder.cpp).
#include <platform/single_instance.h>
#include <support/stop_process.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace quillow::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The holder, with its standard output read line by line.
class Holder {
 public:
  // Its main thread has `take_limit` to take a request.
  Holder(const fs::path& folder, std::chrono::milliseconds take_limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string limit = std::to_string(take_limit.count());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(QUILLOW_INSTANCE_HOLDER, QUILLOW_INSTANCE_HOLDER, folder.c_str(), limit.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line it writes, or nothing within `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 5s) {
    std::string text;
    pollfd ready{out_, POLLIN, 0};
    while (::poll(&ready, 1, static_cast<int>(timeout.count())) == 1) {
      char c = 0;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
    return std::nullopt;
  }
  void signal(int signo) { ::kill(pid_, signo); }
  bool stop() { return testing::stop_process(pid_); }
  // The main thread's id is the process's.
  bool hang_main_thread() { return testing::hold_thread(pid_); }
  void resume_main_thread() { testing::release_thread(pid_); }
  void end() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(SingleInstance, a_later_start_never_runs_beside_the_program_whatever_state_it_is_in) {
  struct Case {
    const char* state;
    std::function<void(Holder&, const fs::path& folder)> make;
    std::function<void(Holder&)> undo;
    InstanceRole expected;
    bool holder_asked;
    bool traced = false;            // needs ptrace
    std::size_t folder_length = 0;  // of the claimed folder's path; 0: the temporary folder itself
  };
  const auto nothing = [](Holder&) {};
  const auto lock_made_again = [](const fs::path& f) {
    for (int tries = 0; tries < 100; ++tries) {
      if (fs::exists(f / "instance.lock")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  const Case cases[] = {
      {"answering", [](Holder&, const fs::path&) {}, nothing, InstanceRole::handed_over, true},
      // Ctrl+Z, a debugger, a machine swapping: the lock is held, nobody answers.
      {"stopped", [](Holder& h, const fs::path&) { ASSERT_TRUE(h.stop()); }, [](Holder& h) { h.signal(SIGCONT); },
       InstanceRole::not_answering, false},
      // A busy loop or a deadlock: its serving thread still runs, but nothing
      // takes the request.
      {"main thread hangs", [](Holder& h, const fs::path&) { ASSERT_TRUE(h.hang_main_thread()); },
       [](Holder& h) { h.resume_main_thread(); }, InstanceRole::not_answering, false, true},
      // A clean-up of the folder: the program makes its socket again.
      {"socket removed", [](Holder&, const fs::path& f) { fs::remove(f / "instance.sock"); }, nothing,
       InstanceRole::handed_over, true},
      {"socket replaced by a file",
       [](Holder&, const fs::path& f) {
         fs::remove(f / "instance.sock");
         std::ofstream(f / "instance.sock") << "x";
       },
       nothing, InstanceRole::handed_over, true},
      {"directory at the socket path",
       [](Holder&, const fs::path& f) {
         fs::remove(f / "instance.sock");
         fs::create_directories(f / "instance.sock" / "inside");
       },
       nothing, InstanceRole::handed_over, true},
      // The new file is locked by whoever comes first: the program still answers there.
      {"lock file removed while running", [](Holder&, const fs::path& f) { fs::remove(f / "instance.lock"); }, nothing,
       InstanceRole::handed_over, true},
      {"lock file removed, then made again by the program",
       [&](Holder&, const fs::path& f) {
         fs::remove(f / "instance.lock");
         ASSERT_TRUE(lock_made_again(f));
       },
       nothing, InstanceRole::handed_over, true},
      // Too long for a socket file's address.
      {"state folder path of 120 characters", [](Holder&, const fs::path&) {}, nothing, InstanceRole::handed_over, true,
       false, 120},
      // Killed: the kernel released the claim.
      {"ended", [](Holder& h, const fs::path&) { h.end(); }, nothing, InstanceRole::first, false},
  };
  const bool may_trace = testing::tracing_permitted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    if (c.traced && !may_trace) {
      std::cerr << "skipped \"" << c.state << "\": ptrace is not permitted here\n";
      continue;
    }
    testing::TempDir dir;
    fs::path folder = dir.path();
    if (c.folder_length) {
      const std::size_t base = folder.string().size() + 1;
      ASSERT_LT(base, c.folder_length);
      folder /= std::string(c.folder_length - base, 'f');
      ASSERT_EQ(folder.string().size(), c.folder_length);
    }
    Holder holder(folder, 1s);
    ASSERT_EQ(holder.line(), "first");
    c.make(holder, folder);
    auto role = claim_single_instance(
        folder, [](InstanceRequestTaken) {}, 3s);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, c.expected);
    if (c.holder_asked) {
      EXPECT_EQ(holder.line(), "asked");
    }
    c.undo(holder);
    if (c.expected == InstanceRole::not_answering) {
      // Running again, it takes the request it was asked, and answers the next start.
      EXPECT_EQ(holder.line(), "asked");
      EXPECT_EQ(claim_single_instance(
                    folder, [](InstanceRequestTaken) {}, 3s),
                InstanceRole::handed_over);
      EXPECT_EQ(holder.line(), "asked");
    }
  }
}

// The thread that answers later starts carries a name of its own (the kernel
// keeps 15 bytes), so a look at the program's threads tells it apart.
TEST(SingleInstance, the_first_start_answers_on_a_thread_named_for_it) {
  testing::TempDir dir;
  auto role = claim_single_instance(
      dir.path(), [](InstanceRequestTaken) {}, 3s);
  ASSERT_TRUE(role) << role.error();
  ASSERT_EQ(*role, InstanceRole::first);
  bool named = false;
  for (int tries = 0; tries < 100 && !named; ++tries) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      named = named || name == "quillow-listen";
    }
    if (!named) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace quillow::platform
