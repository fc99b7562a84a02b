// The calls that carry the worker's events and questions to a dialog's thread, as both dialogs
// use them, with this test's thread as the dialog's: it runs the queue when a wake asks for it,
// as a dialog's event loop would. Qt's binding has tests of its own (tests/ui).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialog/DialogCalls.h"

namespace irdload {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 60s;

// The dialog's side of a wake: counts them, and refuses them while `refuse` is set (no window).
struct Waker {
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  bool refuse = false;

  DialogCalls::Wake wake() {
    return [this] {
      std::lock_guard lk(mu);
      if (refuse) return false;
      ++wakes;
      cv.notify_all();
      return true;
    };
  }
  bool WaitForWakes(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kBound, [&] { return wakes >= n; });
  }
  int count() {
    std::lock_guard lk(mu);
    return wakes;
  }
};

// Waits, at most kBound, until `calls` holds `count` queued calls.
bool WaitForQueued(const DialogCalls& calls, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (calls.pending() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Posted from another thread, as the worker posts.
void PostFromWorker(DialogCalls& calls, int key, std::function<void()> call) {
  std::thread([&] { calls.Post(key, std::move(call)); }).join();
}

TEST(DialogCallsTest, CallsWaitForAWakeAndRunInOrderWithOneBatchEnd) {
  Waker waker;
  DialogCalls calls;  // no window yet: nothing to wake
  std::vector<std::string> ran;
  calls.SetAfterBatch([&] { ran.push_back("flush"); });
  PostFromWorker(calls, 1, [&] { ran.push_back("a"); });
  PostFromWorker(calls, 2, [&] { ran.push_back("b"); });
  EXPECT_EQ(calls.pending(), 2u);

  calls.SetWake(waker.wake());  // the window is there: one wake for what waits
  ASSERT_TRUE(waker.WaitForWakes(1));
  PostFromWorker(calls, 1, [&] { ran.push_back("c"); });
  EXPECT_EQ(waker.count(), 1) << "a wake is on its way already";
  calls.RunPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "flush"}));
  EXPECT_EQ(calls.pending(), 0u);

  // The next post after a run wakes again.
  PostFromWorker(calls, 3, [&] { ran.push_back("d"); });
  EXPECT_TRUE(waker.WaitForWakes(2));
}

TEST(DialogCallsTest, AWakeRefusedIsTriedAgainAndCallsGoWithTheWindow) {
  Waker waker;
  waker.refuse = true;
  DialogCalls calls(waker.wake());
  std::vector<int> ran;
  PostFromWorker(calls, 1, [&] { ran.push_back(1); });
  EXPECT_EQ(waker.count(), 0);
  {
    std::lock_guard lk(waker.mu);
    waker.refuse = false;
  }
  PostFromWorker(calls, 2, [&] { ran.push_back(2); });
  ASSERT_TRUE(waker.WaitForWakes(1));
  calls.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // The window goes: what was queued is dropped, and what comes later wakes nobody.
  PostFromWorker(calls, 3, [&] { ran.push_back(3); });
  EXPECT_EQ(waker.count(), 2);
  calls.SetWake({});
  calls.DropAll();
  EXPECT_EQ(calls.pending(), 0u);
  PostFromWorker(calls, 4, [&] { ran.push_back(4); });
  EXPECT_EQ(waker.count(), 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(DialogCallsTest, DirectWriteDropsQueuedWritesWithItsKey) {
  DialogCalls calls;
  std::vector<int> ran;
  PostFromWorker(calls, 1, [&] { ran.push_back(1); });
  PostFromWorker(calls, 2, [&] { ran.push_back(2); });
  PostFromWorker(calls, 1, [&] { ran.push_back(3); });
  calls.DropPending(1);
  calls.RunPending();
  EXPECT_EQ(ran, std::vector<int>{2});
}

// A question shows what its batch wrote before its box opens, and the calls behind it get a wake
// of their own: the box's event loop runs them while it is open.
TEST(DialogCallsTest, AQuestionEndsItsBatchAndWakesForTheCallsBehindIt) {
  Waker waker;
  DialogCalls calls(waker.wake());
  std::vector<std::string> ran;  // the dialog's thread only
  calls.SetAfterBatch([&] { ran.push_back("flush"); });
  std::stop_source stop;
  std::optional<int> answer;
  PostFromWorker(calls, 1, [&] { ran.push_back("before"); });
  std::thread worker([&] {
    answer = calls.CallAndWait<int>(stop.get_token(), [&] {
      ran.push_back("question");
      return 42;
    });
  });
  if (!WaitForQueued(calls, 2)) {
    stop.request_stop();
    worker.join();
    FAIL() << "the question was never queued";
  }
  PostFromWorker(calls, 2, [&] { ran.push_back("after"); });
  calls.RunPending();  // up to the question, which it answers
  worker.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 42);
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "flush", "question"}));
  EXPECT_TRUE(waker.WaitForWakes(2));
  calls.RunPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "flush", "question", "after", "flush"}));
}

TEST(DialogCallsTest, AStopReleasesTheWorkerAndSkipsTheQuestion) {
  const struct {
    const char* label;
    bool stopFirst;  // before the call, or while it is queued
  } cases[] = {{"stopped before the call", true}, {"stopped while queued", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DialogCalls calls;
    std::stop_source stop;
    if (c.stopFirst) stop.request_stop();
    std::atomic<bool> asked{false};
    std::optional<bool> answer = true;
    std::thread worker([&] {
      answer = calls.CallAndWait<bool>(stop.get_token(), [&] {
        asked = true;
        return true;
      });
    });
    if (!c.stopFirst) {
      if (!WaitForQueued(calls, 1)) stop.request_stop();
      EXPECT_EQ(calls.pending(), 1u);
      stop.request_stop();
    }
    worker.join();  // released by the stop although nothing answered
    calls.RunPending();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(answer.has_value());
  }
}

}  // namespace
}  // namespace irdload
