// The program's panic hook. A programming error in any thread (an uncaught
// exception, std::terminate, a broken invariant reported with panic(), a
// fatal signal such as SIGSEGV or SIGABRT) writes the file "panic.log" with
// the thread, the source location where known and the message, then ends the
// program; nothing goes to standard error. The log holds the last panic only.
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>

namespace zp::platform {

// Installs the hook for the whole run. The folder of panic.log is chosen here
// once (see panic_dir), so that the signal path needs no environment.
void install_panic_hook();

// The folder of panic.log: $APPDATA joined with zemtalPhone, else $HOME
// joined with .zemtalPhone; none when neither is set.
std::optional<std::filesystem::path> panic_dir();

// Writes panic.log for the calling thread: "thread '<name>' panicked at
// <file>:<line>:<column>:" (or "thread '<name>' panicked:" without a
// location), a line break, the message and a line break. Failures leave no
// trace.
void write_panic_log(std::string_view message, std::optional<std::source_location> where);

// A broken invariant: writes panic.log and ends the program.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// For a thread that cannot go on while the rest of the program can (the
// worker whose runtime cannot be built): records the failure in panic.log
// like a panic and returns; the caller then ends its thread.
void record_thread_failure(std::string_view message,
                           std::source_location where = std::source_location::current());

}  // namespace zp::platform
