/*
 * Checks how a recording's file name is built from a user string and a time, which characters the
 * name keeps, and which folder recordings go to. The results depend on state of the whole process:
 * the TZ, HOME and USERPROFILE variables. Tests that need a certain value set it through a scoped
 * guard, call the function under test, and let the guard put the old value back when its block
 * ends. The guard has to be alive at the moment of that call.
 */
#include "media/recorder/file_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zp::media::recorder {
namespace {

// Sets or clears an environment variable for one test and puts it back.
class ScopedEnv {
 public:
  // The old value is copied into a string, since setenv() and unsetenv() may invalidate the
  // pointer from getenv(). The name is kept as a bare pointer, so it must outlive the guard, as a
  // literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    env_.emplace("TZ", tz);
    ::tzset();
  }
  // The optional lets the variable go back before tzset() reads it. A plain member would be
  // destroyed only after this body, leaving the C library on the test's zone.
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

TEST(RecorderFileName, LocalTimeThenFilteredUser) {
  ScopedZone zone("UTC");
  const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* user;
    const char* name;
  } cases[] = {
      {"+49 (30) 12345", "2023-11-14_221320_+49__30__12345.wav"},
      {"müller", "2023-11-14_221320_m_ller.wav"},
      {"", "2023-11-14_221320_.wav"},
      {"alice", "2023-11-14_221320_alice.wav"},
      {"../etc/pass wd", "2023-11-14_221320____etc_pass_wd.wav"},
      {"\xF0\x9F\x93\x9E"
       "x",
       "2023-11-14_221320__x.wav"},                // one emoji, one character
      {"\xFF\xFEz", "2023-11-14_221320___z.wav"},  // broken UTF-8
      {"0123456789abcdefghijABCDEFGHIJ0123456789-this part is cut",
       "2023-11-14_221320_0123456789abcdefghijABCDEFGHIJ0123456789.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(file_name(c.user, t), c.name);
  }
  // 41 two-byte characters: 40 count, each becomes one "_".
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += "é";
  EXPECT_EQ(file_name(accents, t), "2023-11-14_221320_" + std::string(40, '_') + ".wav");
}

TEST(RecorderFileName, FollowsTheLocalZone) {
  ScopedZone zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC in November, so 22:13:20 becomes 23:13:20.
  EXPECT_EQ(file_name("bob", 1700000000), "2023-11-14_231320_bob.wav");
}

TEST(RecorderFileName, Filter) {
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'+', U'-'}) EXPECT_EQ(file_name_filter(c), c);
  for (char32_t c : {U' ', U'.', U'/', U'\\', U'_', U'@', U'\0', U'ü', U'\u00A0'})
    EXPECT_EQ(file_name_filter(c), U'_');
}

TEST(RecordingsDir, UserProfileThenHomeThenHere) {
  {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", "/Users/a");
    EXPECT_EQ(recordings_dir(), std::filesystem::path("/Users/a/Documents/zemtalPhone/Recordings"));
  }
  {
    ScopedEnv profile("USERPROFILE", "/profiles/b");
    ScopedEnv home("HOME", "/Users/a");
    EXPECT_EQ(recordings_dir(), std::filesystem::path("/profiles/b/Documents/zemtalPhone/Recordings"));
  }
  {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(recordings_dir(), std::filesystem::path("./Documents/zemtalPhone/Recordings"));
  }
}

}  // namespace
}  // namespace zp::media::recorder
