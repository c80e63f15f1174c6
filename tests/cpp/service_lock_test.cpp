// Operation locks on real files, held by this process and by another one.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "core/process.hpp"
#include "service/lock.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using bv::service::AcquireLock;
using namespace std::chrono_literals;

TEST(Lock, ExcludesOtherHoldersUntilReleased) {
  bvtest::TempDir dir;
  std::string path = dir.file("brimvale.lck");
  auto first = AcquireLock(path, 1s);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(std::filesystem::exists(path));

  // The second attempt comes from the same process and must still be shut out, so holding the lock
  // gives its owner no right to take it again.
  auto second = AcquireLock(path, 300ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), "timeout acquiring lock \"" + path + "\" after 300ms");

  first->release();
  EXPECT_FALSE(first->held());
  // A wait of 0ms still makes one attempt, which succeeds on a free lock.
  auto third = AcquireLock(path, 0ms);
  EXPECT_TRUE(third.ok()) << third.message();
  {
    // Ownership moves with the object. If the source kept a share, the last attempt after this
    // block would fail.
    bv::service::Lock moved = std::move(*third);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(AcquireLock(path, 0ms).ok());
  }  // released by going out of scope
  EXPECT_TRUE(AcquireLock(path, 0ms).ok());
}

TEST(Lock, WaiterGetsTheLockOnceTheHolderLetsGo) {
  bvtest::TempDir dir;
  std::string path = dir.file("brimvale_patch.lck");
  auto held = AcquireLock(path, 1s);
  ASSERT_TRUE(held.ok());
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    held->release();
  });
  // The holder lets go after about 300ms; the 30s limit is just headroom for a slow machine.
  auto waited = AcquireLock(path, 30s);
  releaser.join();
  EXPECT_TRUE(waited.ok()) << waited.message();
}

TEST(Lock, HeldByAnotherProcessAndFreedWhenItExits) {
  bvtest::TempDir dir;
  std::string path = dir.file("brimvale_update.lck");
  auto holder = bv::process::systemRunner().startDetached({.argv = {"flock", path, "sleep", "60"}});
  ASSERT_TRUE(holder.ok()) << holder.message();
  bool taken = false;
  // Waits up to 100 times 20ms for the other process to take the file. With -n flock does not wait
  // and exits with 1 if the lock is taken, so 1 is the sign looked for.
  for (int i = 0; i < 100 && !taken; ++i) {
    auto probe = bv::process::systemRunner().run({.argv = {"flock", "-n", path, "true"}});
    taken = probe.exitCode == 1;
    if (!taken) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(taken) << "flock never took the file";
  auto blocked = AcquireLock(path, 250ms);
  EXPECT_FALSE(blocked.ok());
  ::kill(-*holder, SIGKILL);  // flock and the sleep that inherited its descriptor
  auto freed = AcquireLock(path, 10s);
  EXPECT_TRUE(freed.ok()) << freed.message();
}

// A file that cannot be opened gives an error naming the path and the cause, not the timeout
// message.
TEST(Lock, UnopenableFileIsAnError) {
  auto r = AcquireLock("/nonexistent/bv-dir/x.lck", 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("lock \"/nonexistent/bv-dir/x.lck\": ", 0), 0u) << r.message();
}

}  // namespace
