#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the listener hands over, taken at once, for the test thread to wait on.
class Mailbox {
 public:
  std::function<void(SecondStart, HandOverReceipt)> taker() {
    return [this](SecondStart start, HandOverReceipt receipt) {
      if (receipt.take()) put(std::move(start));
    };
  }
  void put(SecondStart start) {
    std::lock_guard lock(mutex_);
    starts_.push_back(std::move(start));
    changed_.notify_all();
  }
  std::vector<SecondStart> wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return starts_.size() >= count; });
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondStart> starts_;
};

fs::path private_dir() {
  const fs::path dir = test::make_temp_dir("instance");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

SecondStart start_with(std::string link) {
  return SecondStart{{"/usr/bin/velquist", std::move(link)}, "/home/u", "token-1"};
}

// A second start's hand-over from this process, which never wins the election while the test
// holds the lock: done once the running instance took it.
Result<void> hand_over(const fs::path& dir, const SecondStart& start,
                       std::chrono::milliseconds patience = 10s) {
  auto handed = become_primary_or_hand_over(dir, start, patience);
  if (!handed) return fail(handed.error());
  if (*handed) return fail("became the instance instead");
  return {};
}

// The message as the socket carries it: its length (4 bytes, big-endian), then the message.
std::string framed(const std::string& body) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xff);
  return bytes + body;
}

// Sends raw bytes to the socket as a misbehaving client would; the listener may hang up early.
void send_raw(const fs::path& dir, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(fd);
}

TEST(SecondStartMessage, RoundTripsAndRejectsOtherShapes) {
  const SecondStart start = start_with("velquist://pair?a=1&b=\xe3\x81\x82");
  EXPECT_EQ(decode_second_start(encode_second_start(start)), start);
  EXPECT_EQ(decode_second_start(R"({"argv":["x"],"cwd":"/"})"),
            (SecondStart{{"x"}, "/", ""}));
  for (const char* bad : {"", "[]", R"({"argv":["x"]})", R"({"argv":[1],"cwd":"/"})",
                          R"({"argv":"x","cwd":"/"})", R"({"argv":[],"cwd":"/","activation_token":5})",
                          R"({"argv":[],"cwd":"/"} trailing)"}) {
    EXPECT_FALSE(decode_second_start(bad)) << bad;
  }
}

TEST(SingleInstance, OnlyTheFirstBecomesPrimaryAndReceivesTheHandOver) {
  const fs::path dir = private_dir();
  auto primary = become_primary(dir);
  ASSERT_TRUE(primary && *primary);
  auto second = become_primary(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);

  Mailbox mailbox;
  (*primary)->listen(mailbox.taker());
  ASSERT_TRUE(hand_over(dir, start_with("velquist://pair?x=1")));
  ASSERT_TRUE(hand_over(dir, start_with("velquist://pair?x=2")));
  const auto received = mailbox.wait_for_count(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], start_with("velquist://pair?x=1"));
  EXPECT_EQ(received[1], start_with("velquist://pair?x=2"));
}

TEST(SingleInstance, DropsStrangersOversizedAndTruncatedMessages) {
  const fs::path dir = private_dir();
  auto primary = become_primary(dir);
  ASSERT_TRUE(primary && *primary);
  Mailbox mailbox;
  bool stranger = true;
  (*primary)->listen(
      mailbox.taker(),
      [&](int) -> std::optional<uid_t> {
        // The first connection claims another user's uid; later ones are the user's own.
        const bool first = std::exchange(stranger, false);
        return first ? ::geteuid() + 1 : ::geteuid();
      },
      200ms);
  // The stranger is cut off as soon as its uid is seen, so its own write may fail or not.
  send_raw(dir, framed(encode_second_start(start_with("velquist://from-stranger"))));
  // Announces 4 GiB: refused from the length alone, never allocated or waited for.
  send_raw(dir, std::string("\xff\xff\xff\xff", 4) + R"({"argv":[],"cwd":"/"})");
  send_raw(dir, std::string("\x00\x00\x00\x50", 4) + R"({"argv":[])");
  ASSERT_TRUE(hand_over(dir, start_with("velquist://own")));
  const auto received = mailbox.wait_for_count(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], start_with("velquist://own"));
}

// Silent peers, more than are read at once, each given far longer than the test waits: a real
// second start behind them is read all the same.
TEST(SingleInstance, SilentConnectionsHoldNoHandOverBack) {
  const fs::path dir = private_dir();
  auto primary = become_primary(dir);
  ASSERT_TRUE(primary && *primary);
  Mailbox mailbox;
  (*primary)->listen(mailbox.taker(), socket_peer_uid, 60s);
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Half of them start a message and stop.
    if (i % 2 == 1) {
      ASSERT_EQ(::send(fd, "\x00\x00\x00\x20{", 5, MSG_NOSIGNAL), 5);
    }
    silent.push_back(fd);
  }
  ASSERT_TRUE(hand_over(dir, start_with("velquist://behind-the-crowd")));
  const auto received = mailbox.wait_for_count(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], start_with("velquist://behind-the-crowd"));
  for (int fd : silent) ::close(fd);
}

TEST(SingleInstance, AStaleSocketFileDoesNotStopTheNextPrimary) {
  const fs::path dir = private_dir();
  std::ofstream(dir / "instance.sock") << "left by a crashed run";
  auto primary = become_primary(dir);
  ASSERT_TRUE(primary && *primary);
  Mailbox mailbox;
  (*primary)->listen(mailbox.taker());
  ASSERT_TRUE(hand_over(dir, start_with("velquist://after-crash")));
  EXPECT_EQ(mailbox.wait_for_count(1).size(), 1u);
}

// An instance that never takes the start: the sender gives up with an error, not as if it
// had been handed over; once that instance has stopped, the next start becomes the instance.
TEST(SingleInstance, AStartNoInstanceTakesFailsAndTheNextStartRunsOnceItStopped) {
  const fs::path dir = private_dir();
  auto silent = become_primary(dir);
  ASSERT_TRUE(silent && *silent);
  const auto handed = become_primary_or_hand_over(dir, start_with("velquist://x"), 300ms);
  ASSERT_FALSE(handed);
  EXPECT_TRUE(handed.error().full_text().starts_with(
      "cannot hand the start to the running instance: "))
      << handed.error().full_text();

  (*silent)->stop_taking();
  std::thread ends([&] {
    std::this_thread::sleep_for(200ms);
    silent->reset();
  });
  // Refused while the stopped instance still holds the lock, then elected.
  auto next = become_primary_or_hand_over(dir, start_with("velquist://y"), 10s);
  ends.join();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

// A quit and a start racing, as a person's click on "Quit" and a link opened at once: the
// quitting instance stops taking hand-overs before it releases the lock, so every start either
// is taken by the instance while it still runs or becomes the instance itself. The instance
// takes each start a little later than it reads it, as the program does where it handles it.
TEST(SingleInstance, AStartBesideAQuittingInstanceIsNeverLost) {
  const fs::path dir = private_dir();
  std::mt19937 random(61);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto elected = become_primary(dir);
    ASSERT_TRUE(elected && *elected);
    std::unique_ptr<InstancePrimary> running = std::move(*elected);
    const auto take_after = std::chrono::microseconds(random() % 300);
    std::atomic<int> taken = 0;
    running->listen([&](SecondStart, HandOverReceipt receipt) {
      std::this_thread::sleep_for(take_after);
      if (receipt.take()) ++taken;
    });
    const auto quit_after = std::chrono::microseconds(random() % 600);
    // The process then takes a moment to end, still holding the lock.
    const auto end_after = std::chrono::microseconds(random() % 300);
    std::thread quit([&] {
      std::this_thread::sleep_for(quit_after);
      running->stop_taking();
      std::this_thread::sleep_for(end_after);
      running.reset();
    });
    auto start = become_primary_or_hand_over(
        dir, start_with("velquist://pair?n=" + std::to_string(round)), 10s);
    quit.join();
    ASSERT_TRUE(start) << start.error().full_text();
    const bool became = *start != nullptr;
    EXPECT_EQ(taken + (became ? 1 : 0), 1) << "taken " << taken << ", became " << became;
  }
}

// Hands `path` to the unprivileged user "nobody"; only root can.
bool give_to_another_user(const fs::path& path) {
  return ::lchown(path.c_str(), 65534, 65534) == 0;
}

// A folder of this user's own is made private whatever rights it had; a link in its place, a
// file or another user's folder is refused and left as it was.
TEST(SingleInstance, TheFolderMustBeThisUsersOwnAndIsMadePrivate) {
  const auto with_mode = [](fs::perms mode) {
    const fs::path dir = test::make_temp_dir("own");
    fs::permissions(dir, mode, fs::perm_options::replace);
    return dir;
  };
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* what;
    fs::path dir;
    bool used;
  } cases[] = {
      {"fresh", test::make_temp_dir("fresh") / "made", true},
      {"already private", with_mode(fs::perms::owner_all), true},
      {"own, 0755", with_mode(open), true},
      {"own, 1777", with_mode(fs::perms::all | fs::perms::sticky_bit), true},
      {"own, 0500", with_mode(fs::perms::owner_read | fs::perms::owner_exec), true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ensure_private_dir(c.dir)) << c.what;
    EXPECT_EQ(fs::status(c.dir).permissions(), fs::perms::owner_all) << c.what;
  }

  const fs::path target = with_mode(open);
  const fs::path link = test::make_temp_dir("links") / "link";
  fs::create_directory_symlink(target, link);
  const fs::path file = test::make_temp_dir("files") / "file";
  std::ofstream(file) << "x";
  for (const fs::path& refused : {link, file}) {
    const auto made = ensure_private_dir(refused);
    ASSERT_FALSE(made) << refused;
    EXPECT_EQ(made.error().full_text(),
              "the folder " + refused.string() + " is not a private folder of this user");
  }
  EXPECT_EQ(fs::status(target).permissions(), open);

  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error().full_text();
  EXPECT_EQ(dir->parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));

  const fs::path theirs = with_mode(open);
  if (!give_to_another_user(theirs)) {
    GTEST_SKIP() << "cannot give a folder to another user without root: " << std::strerror(errno);
  }
  EXPECT_FALSE(ensure_private_dir(theirs));
  EXPECT_EQ(fs::status(theirs).permissions(), open);
}

// A folder that was open to others may hold a lock file someone else left: it is not this
// user's, so its holder could take the hand-over; the election refuses it.
TEST(SingleInstance, ALockFileOfAnotherUserIsRefused) {
  const fs::path dir = private_dir();
  std::ofstream(dir / "instance.lock") << "";
  if (!give_to_another_user(dir / "instance.lock")) {
    GTEST_SKIP() << "cannot give a file to another user without root: " << std::strerror(errno);
  }
  const auto primary = become_primary(dir);
  ASSERT_FALSE(primary);
  EXPECT_EQ(primary.error().full_text(), "the instance lock is not a file of this user");
}

// Sets an environment variable for one scope (nothing unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// No runtime folder: the user's state folder, never a shared one; missing parents are made
// private, and so is the product's folder there when it was not.
TEST(SingleInstance, WithoutARuntimeFolderTheInstanceFolderIsInTheStateFolder) {
  const fs::path state = test::make_temp_dir("state") / "deep" / "state";
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv state_home("XDG_STATE_HOME", state.c_str());
  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error().full_text();
  EXPECT_EQ(*dir, state / "jp.tennabrook.velquist");
  for (const fs::path& made : {state.parent_path(), state, *dir}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  {
    ScopedEnv relative("XDG_STATE_HOME", "relative");
    const fs::path home = test::make_temp_dir("home");
    ScopedEnv home_env("HOME", home.c_str());
    auto from_home = instance_dir();
    ASSERT_TRUE(from_home) << from_home.error().full_text();
    EXPECT_EQ(*from_home, home / ".local/state/jp.tennabrook.velquist");
  }
  // One that was opened up is this user's all the same: private again, it is used.
  fs::permissions(*dir, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  EXPECT_EQ(instance_dir().value_or(fs::path()), *dir);
  EXPECT_EQ(fs::status(*dir).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace velquist
