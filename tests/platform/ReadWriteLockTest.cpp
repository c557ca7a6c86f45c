// The read-write lock that audio threads try: readers exclude the writer and the writer everything
// else, a try never succeeds against a writer (holding or waiting), the writing thread may re-enter,
// and a writer gets through readers that keep trying.

#include <ara/ReadWriteLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Runs body on a thread; false when it has not finished within the time.
bool finishesWithin (std::chrono::milliseconds time, std::function<void()> body)
{
    auto done = std::async (std::launch::async, std::move (body));
    return done.wait_for (time) == std::future_status::ready;
}
} // namespace

TEST (ReadWriteLock, ReadersAndWritersExcludeEachOther)
{
    ara::ReadWriteLock lock;
    std::atomic<int> readersInside { 0 }, writersInside { 0 };
    std::atomic<bool> violated { false }, stop { false };
    long first = 0, second = 0;     // written only under the write lock, always equal outside it
    std::atomic<long> reads { 0 }, tries { 0 };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 500; ++i)
            {
                const ara::ScopedWriteLock hold (lock);
                if (writersInside.fetch_add (1) != 0 || readersInside.load() != 0)
                    violated = true;
                ++first;
                std::this_thread::yield();
                ++second;
                writersInside.fetch_sub (1);
            }
        });
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            while (! stop)
            {
                const bool blocking = t % 2 == 0;
                if (blocking)
                    lock.enterRead();
                else if (! lock.tryEnterRead())
                    continue;
                readersInside.fetch_add (1);
                if (writersInside.load() != 0 || first != second)
                    violated = true;
                readersInside.fetch_sub (1);
                lock.exitRead();
                (blocking ? reads : tries).fetch_add (1);
                std::this_thread::yield();   // busy, but leaves the machine to other suites too
            }
        });

    for (int t = 0; t < 4; ++t)
        threads[(size_t) t].join();
    stop = true;
    for (size_t t = 4; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_FALSE (violated);
    EXPECT_EQ (first, 2000);
    EXPECT_EQ (second, 2000);
    EXPECT_GT (reads.load(), 0);
    EXPECT_GT (tries.load(), 0);
}

TEST (ReadWriteLock, ATryForReadingFailsWhileAnotherThreadWritesOrWaitsToWrite)
{
    ara::ReadWriteLock lock;
    auto tryElsewhere = [&lock]
    {
        return std::async (std::launch::async, [&lock]
        {
            const ara::ScopedTryReadLock hold (lock);
            return hold.isLocked();
        }).get();
    };

    EXPECT_TRUE (tryElsewhere());

    // Held for writing: other threads' tries fail; the writing thread reads and writes again.
    lock.enterWrite();
    EXPECT_FALSE (tryElsewhere());
    {
        const ara::ScopedTryReadLock own (lock);
        EXPECT_TRUE (own.isLocked());
        const ara::ScopedWriteLock again (lock);
    }
    EXPECT_FALSE (tryElsewhere()) << "the re-entered write lock was let go too early";
    lock.exitWrite();
    EXPECT_TRUE (tryElsewhere());

    // A writer waiting for a reader already inside: new tries fail, and the writer gets in only
    // once that reader has left.
    lock.enterRead();
    std::atomic<bool> writing { false };
    std::thread writer ([&]
    {
        const ara::ScopedWriteLock hold (lock);
        writing = true;
    });
    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (writing) << "the writer got in beside a reader";
    EXPECT_FALSE (tryElsewhere()) << "a try got in ahead of a waiting writer";
    lock.exitRead();
    writer.join();
    EXPECT_TRUE (writing);
    EXPECT_TRUE (tryElsewhere());
}

TEST (ReadWriteLock, AWriterGetsThroughReadersThatKeepTryingAndWaitingReadersGetInAfterIt)
{
    ara::ReadWriteLock lock;
    std::atomic<bool> stop { false };
    std::atomic<long> readsAfterWrites { 0 };
    std::atomic<bool> writesDone { false };

    std::vector<std::thread> readers;
    for (int t = 0; t < 12; ++t)
        readers.emplace_back ([&, t]
        {
            while (! stop)
            {
                if (t < 8)
                {
                    const ara::ScopedTryReadLock hold (lock);
                    if (hold.isLocked() && writesDone)
                        readsAfterWrites.fetch_add (1);
                }
                else
                {
                    const ara::ScopedReadLock hold (lock);
                    if (writesDone)
                        readsAfterWrites.fetch_add (1);
                }
                std::this_thread::yield();
            }
        });

    const bool written = finishesWithin (20000ms, [&]
    {
        for (int i = 0; i < 500; ++i)
            const ara::ScopedWriteLock hold (lock);
        writesDone = true;
    });
    EXPECT_TRUE (written) << "the writer starved";

    const bool readAgain = finishesWithin (20000ms, [&]
    {
        while (readsAfterWrites.load() < 1000)
            std::this_thread::sleep_for (1ms);
    });
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_TRUE (readAgain) << "the readers never got in again after the writer";
}
