/*
 * Tests the channels between coroutines and between threads, along with the Notify and Task they
 * are used with. The coroutine tests go through run(), which drives one coroutine on two threads,
 * so a wake-up may resume on another thread than the one that waited; the thread channel tests
 * block directly. A channel closes when its last sender goes, after which the receiver still
 * drains what was queued. Many tests therefore depend on how long a sender lives: one kept in
 * scope holds the channel open, one moved into a thread closes it when that thread ends.
 */
#include "util/channel.h"
#include "util/notify.h"
#include "util/task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zp::util {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a two-thread io_context until it finishes.
void run(asio::awaitable<void> body) {
  asio::io_context io;
  bool done = false;
  // Spawned before either thread calls io.run(), which returns at once when there is no work.
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  std::thread second([&] { io.run(); });
  io.run();
  // The join also orders the handler's write to the plain bool before the read below, whichever
  // thread ran the handler.
  second.join();
  EXPECT_TRUE(done);
}

TEST(AsyncChannel, DeliversInOrderAndClosesWithTheLastSender) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = async_channel<int>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    // The copy tx2 still holds the channel open, so both values arrive; only its own reset turns
    // the next receive into nullopt.
    tx.reset();
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_EQ(co_await rx.receive(), 2);
    tx2.reset();
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  }());
}

TEST(AsyncChannel, SendAfterReceiverGoneFails) {
  auto [tx, rx] = async_channel<int>();
  rx.close();
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST(AsyncChannel, WakesAWaitingReceiverFromAnotherThread) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = async_channel<int>();
    // The sleep lets the receiver start waiting first, so that the send has to wake it from a
    // thread outside the io_context.
    std::thread t([tx = std::move(tx)] {
      std::this_thread::sleep_for(20ms);
      tx.send(7);
    });
    auto v = co_await rx.receive();
    t.join();
    EXPECT_EQ(v, 7);
  }());
}

TEST(AsyncChannel, ReceiveUntilTimesOut) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = async_channel<int>();
    auto start = std::chrono::steady_clock::now();
    auto r = co_await rx.receive_until(start + 30ms);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error(), RecvStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(tx.send(1));  // the channel still works after a time-out
    EXPECT_EQ(*co_await rx.receive_until(std::chrono::steady_clock::now() + 1s), 1);
  }());
}

// A value sent right as the deadline fires is either received or still
// queued: it is never lost. Races the two many times.
TEST(AsyncChannel, ValueAtTheDeadlineIsNeverLost) {
  run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 300; ++i) {
      auto [tx, rx] = async_channel<int>();
      // Shared because the handler can outlast the round: the value may be received, and the round
      // left, before the handler has stored the flag. It holds its own copy of the sender for the
      // same reason.
      auto sent = std::make_shared<std::atomic<bool>>(false);
      auto deadline = std::chrono::steady_clock::now() + 1ms;
      asio::steady_timer t(ex, deadline);
      // The error code is ignored, so the value is sent even if the timer is cancelled. The flag
      // is set after the send; whoever sees it true knows that the send has returned.
      t.async_wait([tx = tx, sent](std::error_code) {
        tx.send(42);
        *sent = true;
      });
      auto r = co_await rx.receive_until(deadline);
      if (r) {
        EXPECT_EQ(*r, 42);
        continue;
      }
      // Timed out: once the sender has run, the value must be queued.
      asio::steady_timer settle(ex);
      // The handler may still be running on the other thread, so an empty queue proves nothing
      // until the flag is set.
      while (!*sent) {
        settle.expires_after(1ms);
        co_await settle.async_wait(asio::use_awaitable);
      }
      auto late = rx.try_receive();
      EXPECT_TRUE(late.has_value()) << "value lost in round " << i;
    }
  }());
}

TEST(Task, AbortReachesAChannelWait) {
  run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = async_channel<int>();
    std::atomic<bool> aborted{false};
    // Takes what it needs as parameters, which the coroutine frame keeps, instead of as captures,
    // which would live only as long as the lambda. The flag is a reference into the test's own
    // frame, so the task is joined before that frame ends.
    auto waiter = [](AsyncReceiver<int> rx, std::atomic<bool>& aborted) -> asio::awaitable<void> {
      try {
        co_await rx.receive();
      } catch (const asio::system_error& e) {
        if (e.code() == asio::error::operation_aborted) aborted = true;
        throw;
      }
    };
    // The sender stays in scope here; without it the receive would end through the close and not
    // through the abort.
    Task task = spawn(ex, waiter(std::move(rx), aborted));
    asio::steady_timer t(ex, 10ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_FALSE(task.finished());
    task.abort();
    co_await task.join();
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(aborted);
  }());
}

// Waits (without a fixed sleep, so that a loaded machine cannot fail it)
// until `done` holds, for at most 5 s.
asio::awaitable<bool> eventually(std::function<bool()> done) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // The condition is checked again after the last round, so one that comes true during the final
  // wait still counts.
  for (int i = 0; i < 5000 && !done(); ++i) {
    t.expires_after(1ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return done();
}

TEST(Task, DroppingTheHandleAbortsAndDetachKeepsRunning) {
  run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Notify never;
    std::atomic<int> ended{0};
    auto sleeper = [](Notify n, std::atomic<int>& ended) -> asio::awaitable<void> {
      // Counts in its destructor, so an end by abort is counted as well as a normal return.
      struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }
      } count{ended};
      co_await n.wait();
    };
    // Conditions are named first: g++ 12 mishandles lambdas inside co_await.
    std::function<bool()> first_ended = [&] { return ended == 1; };
    std::function<bool()> both_ended = [&] { return ended == 2; };
    { Task t = spawn(ex, sleeper(never, ended)); }
    // Nothing ever notifies `never`, so only the dropped handle can have ended the first sleeper.
    EXPECT_TRUE(co_await eventually(first_ended));
    Notify wake;
    Task kept = spawn(ex, sleeper(wake, ended));
    kept.detach();
    asio::steady_timer t(ex, 20ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_EQ(ended, 1);  // detached: still waiting
    wake.notify_one();
    // The detached sleeper refers to `ended` in this frame, so the test waits for it to finish
    // before returning.
    EXPECT_TRUE(co_await eventually(both_ended));
  }());
}

TEST(Notify, KeepsOnePermitWhenNobodyWaits) {
  run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Notify n;
    n.notify_one();
    n.notify_one();
    co_await n.wait();  // the kept permit
    std::atomic<bool> woke{false};
    auto second = [](Notify n, std::atomic<bool>& woke) -> asio::awaitable<void> {
      co_await n.wait();
      woke = true;
    };
    Task t = spawn(ex, second(n, woke));
    asio::steady_timer timer(ex, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    EXPECT_FALSE(woke);  // only one permit was kept
    n.notify_one();
    co_await t.join();
    EXPECT_TRUE(woke);
  }());
}

TEST(ThreadChannel, BlocksUntilValueOrClose) {
  auto [tx, rx] = thread_channel<std::string>();
  // The thread owns the only sender. Its end closes the channel, and that is what the receive
  // after the join reports as nullopt.
  std::thread t([tx = std::move(tx)]() mutable {
    tx.send("a");
    std::this_thread::sleep_for(10ms);
    tx.send("b");
  });
  EXPECT_EQ(rx.receive(), "a");
  EXPECT_EQ(rx.receive(), "b");
  t.join();
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_EQ(rx.try_receive().error(), RecvStatus::Closed);
}

TEST(ThreadChannel, ReceiveForTimesOut) {
  auto [tx, rx] = thread_channel<int>();
  EXPECT_EQ(rx.receive_for(10ms).error(), RecvStatus::TimedOut);
  // Empty, not Closed, because tx is still alive.
  EXPECT_EQ(rx.try_receive().error(), RecvStatus::Empty);
  rx.close();
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace zp::util

namespace zp::util {
namespace {

// A loop that serves several channels waits on one notification: each
// value and the close notify it, and a value already there notifies at once.
TEST(AsyncChannel, NotifiesItsListenerOfValuesAndOfTheClose) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = async_channel<int>();
    EXPECT_TRUE(tx.send(1));
    Notify ready;
    rx.notify_when_ready(ready);
    co_await ready.wait();  // the value already queued
    EXPECT_EQ(rx.try_receive(), 1);
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(tx.send(2));
      tx.reset();
    });
    co_await ready.wait();
    // After the join both the send and the reset have happened, so 2 is queued and, once it is
    // taken, the channel reports Closed and not Empty.
    sender.join();
    EXPECT_EQ(rx.try_receive(), 2);
    co_await ready.wait();  // the close, or the send's permit still kept
    EXPECT_EQ(rx.try_receive(), std::unexpected(RecvStatus::Closed));
  }());
}

}  // namespace
}  // namespace zp::util
