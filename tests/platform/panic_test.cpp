/*
 * Lets child processes die in each way the panic hook handles, and reads the log they leave
 * behind. The parent sets HOME and APPDATA before the fork, the child installs the hook and fails,
 * and the parent then checks the signal, the empty standard error and the text of panic.log. The
 * temporary home is shared between both, so the log outlives the child.
 */
#include "platform/panic.h"

#include "platform/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Each panic runs in a child process (a death test): it must end that
// process by the expected signal and write nothing to standard error.
class Panic : public ::testing::Test {
 protected:
  // With APPDATA unset, the log goes below HOME, where log_path() looks for it.
  void SetUp() override {
    // Forked without a new start, so that the child finds the folders made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    env_.unset("APPDATA").set("HOME", home_.path().string());
  }
  fs::path log_path() const { return home_ / ".zemtalPhone" / "panic.log"; }
  std::string log_text() const { return read_file(log_path()).value().value_or("<none>"); }

  test::TempDir home_;
  test::ScopedEnv env_;
};

// Names the calling thread, as the program's own threads are named.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

[[noreturn]] void crash_by_segv() {
  // Address 16 lies in the lowest page, which is normally not mapped, and appears as 0x10 in the
  // log. Being volatile, it keeps the compiler from seeing a constant bad pointer and dropping the
  // write.
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  std::abort();  // not reached
}

TEST_F(Panic, FatalSignalWritesTheLogAndEndsByThatSignal) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        name_thread("sip-worker");
        crash_by_segv();
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EQ(log_text(), "thread 'sip-worker' panicked:\nfatal signal SIGSEGV at address 0x10\n");
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Panic, AbortAndAFailedAssertion) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        name_thread("main");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // Unlike a SIGSEGV, an abort has no faulting address, so the line ends after the signal's name.
  EXPECT_EQ(log_text(), "thread 'main' panicked:\nfatal signal SIGABRT\n");
}

TEST_F(Panic, UncaughtExceptionInAnyThread) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] {
          name_thread("recorder");
          // An exception that leaves a thread's function calls std::terminate, so the process ends
          // inside the thread and join() does not return.
          throw std::runtime_error("disk gone");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // The process still ends by SIGABRT, but that signal must not replace the record: the log names
  // the exception and its text, not the abort that follows.
  EXPECT_EQ(log_text(),
            "thread 'recorder' panicked:\nuncaught exception of type std::runtime_error: disk gone\n");
}

TEST_F(Panic, TerminateWithoutAnException) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        name_thread("tones");
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EQ(log_text(), "thread 'tones' panicked:\nstd::terminate was called\n");
}

// Holds the line of the panic() call just below, so the two must stay next to each other.
const int invariant_line = __LINE__ + 1;
[[noreturn]] void break_invariant() { panic("poisoned lock"); }

TEST_F(Panic, BrokenInvariantNamesItsLocation) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        name_thread("main");
        break_invariant();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // The location has the form file:line:column. The line is checked exactly, while any number
  // passes for the column, and the pattern has to match the whole log.
  EXPECT_THAT(log_text(), MatchesRegex("thread 'main' panicked at .*panic_test\\.cpp:" +
                                       std::to_string(invariant_line) + ":[0-9]+:\npoisoned lock\n"));
}

TEST_F(Panic, OnlyTheLastPanicRemains) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        panic("first, and a longer message than the second");
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // The second record is shorter than the first, so a log that was overwritten without being
  // truncated would still show the end of the old message.
  EXPECT_EXIT(
      {
        install_panic_hook();
        name_thread("main");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EQ(log_text(), "thread 'main' panicked:\nfatal signal SIGABRT\n");
}

TEST_F(Panic, AppDataWinsOverHome) {
  test::TempDir appdata;
  env_.set("APPDATA", appdata.path().string());
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // Below APPDATA the folder is named without the leading dot it has below HOME.
  EXPECT_TRUE(fs::exists(appdata / "zemtalPhone" / "panic.log"));
  EXPECT_FALSE(fs::exists(home_ / ".zemtalPhone"));
}

TEST_F(Panic, WithoutAppDataOrHomeNothingIsWritten) {
  env_.unset("HOME");
  // No folder means no log, but the hook must still let the process end by SIGABRT.
  EXPECT_EQ(panic_dir(), std::nullopt);
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

TEST_F(Panic, AThreadThatFailsAloneLetsTheProgramRunOn) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] {
          name_thread("sip-worker");
          // Writes the same kind of record as panic() but returns, so the thread ends normally and
          // join() comes back. Exit code 7 proves that the main thread got past it.
          record_thread_failure("building the asynchronous runtime failed");
        }).join();
        std::_Exit(7);  // still running
      },
      ::testing::ExitedWithCode(7), "^$");
  EXPECT_THAT(log_text(), MatchesRegex("thread 'sip-worker' panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\n"
                                       "building the asynchronous runtime failed\n"));
}

}  // namespace
}  // namespace zp::platform
