#pragma once

// A read-write lock that an audio thread may try. juce::ReadWriteLock keeps a list of its reading
// threads that grows on the heap once more than a few read at once, and workstations render the
// instances of one document on several threads: a try there could allocate. Here the readers are
// one count and the writer one flag, in a single atomic word: a try for reading and its release
// are each one or two atomic operations, never allocate and never make a system call.
//
// Writers come first: once a writer has raised its flag, new readers fail (a try) or wait (a
// blocking read) until it leaves; the writer waits only for the readers already inside. The thread
// that holds the write lock may also take it again and read; no other re-entry is allowed (a
// reader must not ask to write).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ara
{

class ReadWriteLock
{
public:
    ReadWriteLock() = default;
    ReadWriteLock (const ReadWriteLock&) = delete;
    ReadWriteLock& operator= (const ReadWriteLock&) = delete;

    // Never waits: false while a writer holds the lock or waits for it.
    bool tryEnterRead() const noexcept
    {
        // A writer waiting for the readers to leave is not held up by readers that only try.
        if ((state.load (std::memory_order_relaxed) & writerFlag) != 0 && ! isWritingThread())
            return false;
        const auto before = state.fetch_add (1, std::memory_order_acquire);
        if ((before & writerFlag) == 0 || isWritingThread())
            return true;
        state.fetch_sub (1, std::memory_order_release);
        return false;
    }

    void enterRead() const noexcept
    {
        for (int attempt = 0; ! tryEnterRead(); attempt = next (attempt))
            pause (attempt);
    }

    void exitRead() const noexcept { state.fetch_sub (1, std::memory_order_release); }

    // Waits for another writer to leave, then for the readers inside to leave.
    void enterWrite() const noexcept
    {
        const auto self = std::this_thread::get_id();
        if (writer.load (std::memory_order_relaxed) == self)
        {
            ++writeDepth;
            return;
        }

        for (int attempt = 0;; attempt = next (attempt))
        {
            auto current = state.load (std::memory_order_relaxed);
            if ((current & writerFlag) == 0
                && state.compare_exchange_weak (current, current | writerFlag, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            pause (attempt);
        }
        for (int attempt = 0; (state.load (std::memory_order_acquire) & ~writerFlag) != 0; attempt = next (attempt))
            pause (attempt);

        writer.store (self, std::memory_order_relaxed);
        writeDepth = 1;
    }

    void exitWrite() const noexcept
    {
        if (--writeDepth > 0)
            return;
        writer.store (std::thread::id(), std::memory_order_relaxed);
        state.fetch_and (~writerFlag, std::memory_order_release);
    }

private:
    bool isWritingThread() const noexcept { return writer.load (std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Spins briefly, then yields, then sleeps: only the waiting sides come here.
    static void pause (int attempt) noexcept
    {
        if (attempt < 64)
            return;
        if (attempt < 256)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    static int next (int attempt) noexcept { return attempt < 1000 ? attempt + 1 : attempt; }

    static constexpr uint32_t writerFlag = 0x80000000u;

    mutable std::atomic<uint32_t> state { 0 };            // readers inside (and trying) | writerFlag
    mutable std::atomic<std::thread::id> writer {};       // the writing thread, while it holds the lock
    mutable int writeDepth = 0;                           // the writing thread's re-entries

    static_assert (std::atomic<uint32_t>::is_always_lock_free && std::atomic<std::thread::id>::is_always_lock_free,
                   "the audio thread's side must not fall back to a hidden lock");
};

// Holds the lock for reading, waiting for it.
class ScopedReadLock
{
public:
    explicit ScopedReadLock (const ReadWriteLock& l) noexcept : lock (l) { lock.enterRead(); }
    ~ScopedReadLock() { lock.exitRead(); }
    ScopedReadLock (const ScopedReadLock&) = delete;
    ScopedReadLock& operator= (const ScopedReadLock&) = delete;

private:
    const ReadWriteLock& lock;
};

// Tries the lock for reading once; releases the hold, if taken, when it goes.
class ScopedTryReadLock
{
public:
    explicit ScopedTryReadLock (const ReadWriteLock& l) noexcept : lock (l), held (l.tryEnterRead()) {}
    ~ScopedTryReadLock()
    {
        if (held)
            lock.exitRead();
    }
    ScopedTryReadLock (const ScopedTryReadLock&) = delete;
    ScopedTryReadLock& operator= (const ScopedTryReadLock&) = delete;

    bool isLocked() const noexcept { return held; }

private:
    const ReadWriteLock& lock;
    const bool held;
};

// Holds the lock for writing, waiting for it.
class ScopedWriteLock
{
public:
    explicit ScopedWriteLock (const ReadWriteLock& l) noexcept : lock (l) { lock.enterWrite(); }
    ~ScopedWriteLock() { lock.exitWrite(); }
    ScopedWriteLock (const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator= (const ScopedWriteLock&) = delete;

private:
    const ReadWriteLock& lock;
};

} // namespace ara
